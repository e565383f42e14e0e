#!/usr/bin/env python3
"""Update-flow benchmarks, one run each, against the demo service on 127.0.0.1:

1. Idle: the program in its 6-hour pause after a check that found no update; the voluntary
   context switches (wake-ups) of its runtime's worker threads over 30 s.
2. Install: from the answer "Update now" (Enter on the offer dialog) to the start of a 100 MB
   signed installer, against `curl` downloading the same file followed by `minisign -V` on it,
   median of paired runs (7 by default); the minor page faults of the program's process from
   "Update now" to the installer's start (first touches of fresh memory, which cost dearly on
   some virtual machines); and the peak resident memory that the download adds, against the
   installer's size.

    update_bench.py BIN_DIR DEMO_DIR [IDLE_SECONDS] [INSTALL_RUNS]   (0 leaves that one out)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
os.environ.setdefault("BRIMVALE_DEMO_DIR", sys.argv[2] if len(sys.argv) > 2 else "")
from demo_service import sign  # noqa: E402
from harness import App, DemoService, Display, Home  # noqa: E402

PORT = 47420  # the brimvale-bench variant's origin
ORIGIN = "https://127.0.0.1:%d" % PORT
INSTALLER_SIZE = 100 * 1000 * 1000


def threads(pid):
    """{tid: (name, voluntary context switches)} of the process's threads."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "status")) as f:
                fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            out[int(tid)] = (fields["Name"], int(fields["voluntary_ctxt_switches"]))
        except (OSError, KeyError, ValueError):
            pass
    return out


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def minor_faults(pid):
    """The process's minor page faults so far, all its threads, gone ones included (also once it
    has ended and not yet been waited for)."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    return int(stat[stat.rindex(")") + 2:].split()[7])  # field 10, minflt


def idle(bin_dir, seconds):
    with Display() as display, DemoService(PORT) as service, Home() as home, \
            App(os.path.join(bin_dir, "brimvale-bench"), home.env(display.env)) as app:
        display.wait_window("^Brimvale$")
        service.log.wait_for(r"^GET /downloads/desktop-latest\.json$")  # the first check (204)
        time.sleep(2)  # let the check's answer be handled and the page settle
        name = threads(app.proc.pid)[app.proc.pid][0]
        before = threads(app.proc.pid)
        time.sleep(seconds)
        after = threads(app.proc.pid)
        # The runtime's workers are the unnamed threads (they carry the program's name); the main
        # thread has the process id; GLib and WebKit name their own threads.
        workers = [t for t in after if t != app.proc.pid and after[t][0] == name and t in before]
        woke = {t: after[t][1] - before[t][1] for t in workers}
        others = sorted(((after[t][0], after[t][1] - before[t][1]) for t in after
                         if t in before and t not in workers), key=lambda x: -x[1])
        print("idle %ds in the 6-hour pause: %d unnamed threads (the runtime's workers among them), "
              "%d wake-ups in all (per thread: %s)"
              % (seconds, len(workers), sum(woke.values()), sorted(woke.values())))
        print("  other threads, most wake-ups first: %s" % others[:6])


def reference_run(demo, downloads, installer):
    """curl to a file with the same TLS settings, then minisign on it: seconds."""
    target = os.path.join(downloads, "reference.exe")
    start = time.monotonic()
    subprocess.run(["curl", "-s", "--http1.1", "--tlsv1.2", "--cacert", os.path.join(demo, "ca.pem"),
                    "-o", target, ORIGIN + "/downloads/installer.exe"], check=True)
    subprocess.run(["minisign", "-V", "-q", "-p", os.path.join(demo, "minisign.pub"), "-m", target,
                    "-x", installer + ".minisig"], check=True)
    elapsed = time.monotonic() - start
    os.remove(target)
    return elapsed


def program_run(bin_dir, display, marker):
    """From "Update now" to the installer's start: seconds, the minor page faults, and the peak
    resident memory (KiB) that the download added."""
    if os.path.exists(marker):
        os.remove(marker)
    with Home() as home:
        app = App(os.path.join(bin_dir, "brimvale-bench"), dict(home.env(display.env), TMPDIR=home.root))
        app.err.wait_for(r'^dialog shown .*"title":"New version of Brimvale"')
        dialog = display.wait_window("^New version of Brimvale$")
        display.run("xdotool", "windowactivate", "--sync", str(dialog))
        time.sleep(0.5)  # let the page settle before reading the baseline memory
        baseline = status_kib(app.proc.pid, "VmRSS")
        peak = baseline
        faults = minor_faults(app.proc.pid)
        subprocess.run(["xdotool", "key", "Return"], env=display.env, check=True)
        start = time.monotonic()
        while not os.path.exists(marker):
            try:
                peak = max(peak, status_kib(app.proc.pid, "VmRSS"))
            except (OSError, ProcessLookupError):
                pass
            if time.monotonic() - start > 120:
                raise AssertionError("the installer did not start: %s" % app.err.lines[-10:])
            time.sleep(0.001)
        elapsed = time.monotonic() - start
        # The installer is started just before the process ends, and the process is not waited
        # for yet: its counts are still there, and the exit adds next to none.
        faults = minor_faults(app.proc.pid) - faults
        app.wait()
        app.stop()
    return elapsed, faults, peak - baseline


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def install(bin_dir, demo, runs):
    with tempfile.TemporaryDirectory(prefix="brimvale-bench-") as downloads:
        marker = os.path.join(downloads, "installer-started")
        installer = os.path.join(downloads, "installer.exe")
        with open(installer, "wb") as f:
            script = ("MZ=bench-installer\n: > %s\nexit 0\n" % marker).encode()
            f.write(script)
            f.write(os.urandom(INSTALLER_SIZE - len(script)))
        signature = sign(demo, installer, "1.0.3")
        feed = {"version": "1.0.3",
                "platforms": {"windows-x86_64": {"url": ORIGIN + "/downloads/installer.exe", "signature": signature}}}
        with open(os.path.join(downloads, "desktop-latest.json"), "w") as f:
            json.dump(feed, f)

        programs, references, ratios, faults, added = [], [], [], [], []
        with Display() as display, DemoService(PORT, downloads):
            # Paired runs: the reference right before each run of the program, so that both meet
            # the same state of the machine.
            for _ in range(runs):
                reference = reference_run(demo, downloads, installer)
                program, touched, memory = program_run(bin_dir, display, marker)
                references.append(reference)
                programs.append(program)
                ratios.append(program / reference)
                faults.append(touched)
                added.append(memory)
        print("install of a %d MB signed installer, median of %d paired runs: Update now -> installer start "
              "%.0f ms; curl + minisign -V %.0f ms; ratio %.2fx (each: %s)"
              % (INSTALLER_SIZE // 1000000, runs, median(programs) * 1000, median(references) * 1000,
                 median(ratios), " ".join("%.2f" % r for r in ratios)))
        print("  minor page faults of the program from Update now to the installer start: median %d (each: %s)"
              % (median(faults), " ".join("%d" % f for f in faults)))
        print("  peak resident memory added by the download: %.0f MB at most (installer %.0f MB; %.2fx)"
              % (max(added) / 1024, INSTALLER_SIZE / 1e6, max(added) * 1024 / INSTALLER_SIZE))


def main():
    bin_dir, demo = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    if runs > 0:
        install(bin_dir, demo, runs)
    if seconds > 0:
        idle(bin_dir, seconds)


if __name__ == "__main__":
    main()
