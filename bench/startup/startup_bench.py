#!/usr/bin/env python3
"""Start-up benchmark: from process start to the first committed page of the window, and the
resident memory of the program's own process once the page has loaded, for Brimvale desktop and
for a minimal WebKitGTK program that opens the same page in a window of the same size. Both run
alternately in one run, on one virtual display, against one demo service.

    startup_bench.py BIN_DIR DEMO_DIR [RUNS]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
os.environ.setdefault("BRIMVALE_DEMO_DIR", sys.argv[2] if len(sys.argv) > 2 else "")
from harness import App, DemoService, Display, Home  # noqa: E402

PORT = 47420
URL = "https://127.0.0.1:%d/" % PORT


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one(cmd, env):
    start = time.monotonic_ns()
    with App(cmd[0], env, args=cmd[1:]) as app:
        committed = app.err.wait_for(r"^page committed https://127\.0\.0\.1:%d/ \d+$" % PORT)
        app.err.wait_for(r"^page finished https://127\.0\.0\.1:%d/ \d+$" % PORT)
        elapsed = int(committed.rsplit(" ", 1)[1]) - start
        time.sleep(0.5)  # let the page settle before reading memory
        return elapsed / 1e6, rss_kib(app.proc.pid)


def main():
    bin_dir, demo, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 7
    ours, minimal = [], []
    with Display() as display, DemoService(PORT):
        for i in range(runs):
            for name, cmd, out in [("brimvale", [os.path.join(bin_dir, "brimvale-bench")], ours),
                                   ("minimal", [os.path.join(bin_dir, "minimal_webview"), URL, os.path.join(demo, "ca.pem")], minimal)]:
                with Home() as home:
                    out.append(one(cmd, home.env(display.env)))
    ms = lambda rows: statistics.median(r[0] for r in rows)
    mb = lambda rows: statistics.median(r[1] for r in rows) / 1024
    print("start-up to first committed page (median of %d):" % runs)
    print("  brimvale  %8.1f ms   rss %6.1f MB" % (ms(ours), mb(ours)))
    print("  minimal   %8.1f ms   rss %6.1f MB" % (ms(minimal), mb(minimal)))
    print("  ratio     %8.2fx        +%5.1f MB  (aim: <= 1.10x, <= +10 MB)" % (ms(ours) / ms(minimal), mb(ours) - mb(minimal)))


if __name__ == "__main__":
    main()
