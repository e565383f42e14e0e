"""Shared pieces of the integration and end-to-end tests: a virtual display with a window
manager, the demo service, the program in a fresh home, and bounded waits on real events."""
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Every wait is bounded; these are generous so that a loaded machine does not fail a test.
WINDOW_TIMEOUT = 60
EVENT_TIMEOUT = 60


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))
        time.sleep(interval)


class LineLog:
    """Collects the lines of a stream on a thread; tests wait for a line matching a pattern."""

    def __init__(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def wait_for(self, pattern, timeout=EVENT_TIMEOUT, count=1):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [l for l in self.lines if rx.search(l)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError("no line matching %r (seen: %r)" % (pattern, self.lines[-20:]))
                self._cond.wait(left)

    def matching(self, pattern):
        rx = re.compile(pattern)
        with self._cond:
            return [l for l in self.lines if rx.search(l)]

    def close(self, timeout=10):
        self._thread.join(timeout)


class Display:
    """Xvfb on a display number of its own, with openbox as the window manager."""

    def __init__(self, size="1920x1080", wm=True):
        self.size = size
        self.wm = wm

    def __enter__(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size + "x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.openbox = None
        if self.wm:
            self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: b"window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                capture_output=True).stdout, 30, "the window manager")
        return self

    def __exit__(self, *exc):
        for p in (self.openbox, self.xvfb):
            if p is not None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def find_windows(self, name):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name).stdout.split()
        return [int(w) for w in out]

    def wait_window(self, name, timeout=WINDOW_TIMEOUT):
        return wait_until(lambda: self.find_windows(name), timeout, "a window named %r" % name)[0]

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window)).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
                "width": get("Width"), "height": get("Height")}

    def normal_hints(self, window):
        return self.run("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout


class DemoService:
    """The demo service on 127.0.0.1:port; `log` has one line per request ("GET /path")."""

    def __init__(self, port, downloads=None):
        self.port = port
        self.downloads = downloads

    def __enter__(self):
        cmd = [sys.executable, os.path.join(HERE, "demo_service.py"), "--dir", demo_dir(), "--port", str(self.port),
               "--stdin-lifetime"]
        if self.downloads:
            cmd += ["--downloads", self.downloads]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.log = LineLog(self.proc.stdout)
        try:
            self.log.wait_for(r"^listening \d+$", timeout=30)
        except AssertionError:
            raise AssertionError("the demo service did not start: " + self.proc.stderr.read().decode())
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        self.log.close()
        self.proc.stdout.close()
        self.proc.stderr.close()


def demo_dir():
    return os.environ["BRIMVALE_DEMO_DIR"]


class Home:
    """A fresh home with its own XDG folders, removed afterwards."""

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="brimvale-test-")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        return self

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env.update(HOME=self.root, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"), XDG_RUNTIME_DIR=self.runtime,
                   NO_AT_BRIDGE="1", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return env

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """The program (or a variant) as a real process; `err` collects its error stream."""

    def __init__(self, exe, env, args=(), cwd=None):
        self.proc = subprocess.Popen([exe, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.err = LineLog(self.proc.stderr)

    def wait(self, timeout=EVENT_TIMEOUT):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.err.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def program(name):
    """The path of a built program: BRIMVALE_BIN_DIR/name."""
    return os.path.join(os.environ["BRIMVALE_BIN_DIR"], name)
