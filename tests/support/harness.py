"""Shared pieces of the integration and end-to-end tests: a virtual display with a window
manager, the demo service, the program in a fresh home, and bounded waits on real events."""
import os
import queue
import re
import select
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


# The programs under test that are running now: a wait that runs out shows what they wrote to
# their error streams, since that is where a start that went wrong says why.
_running_apps = []


def error_streams(skip=None):
    """The last lines of the error stream of each running program (but `skip`'s), as text."""
    parts = []
    for app in list(_running_apps):
        if app.err is not skip:
            parts.append("\n--- error stream of %s (pid %d, %s):\n%s" % (
                os.path.basename(app.exe), app.proc.pid,
                "running" if app.proc.poll() is None else "exit %s" % app.proc.returncode,
                "\n".join(app.err.tail(40)) or "(empty)"))
    return "".join(parts)


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %ss waiting for %s%s" % (timeout, what, error_streams()))
        time.sleep(interval)


def read_line(fd, timeout):
    """The first line written to pipe `fd` within `timeout` seconds (empty if none); closes `fd`."""
    data = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(fd, "rb", buffering=0) as f:
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([f], [], [], left)[0]:
                break
            chunk = f.read(256)
            if not chunk:
                break
            data += chunk
    return data.split(b"\n")[0].decode().strip() if b"\n" in data else ""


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
                    raise AssertionError("no line matching %r (seen: %r)%s" % (
                        pattern, self.lines[-20:], error_streams(skip=self)))
                self._cond.wait(left)

    def tail(self, n):
        with self._cond:
            return self.lines[-n:]

    def matching(self, pattern):
        rx = re.compile(pattern)
        with self._cond:
            return [l for l in self.lines if rx.search(l)]

    def close(self, timeout=10):
        self._thread.join(timeout)


def no_session_bus(folder):
    """A session bus address where no bus listens. The programs under test use no bus of their
    own; without an address, each toolkit process on a display would launch a session bus through
    the X server, and the accessibility bus behind it: daemons that outlive the test, race with
    the programs that start beside them, and hold file watches of the user's until the limit is
    reached."""
    return "unix:path=" + os.path.join(folder, "no-session-bus")


class Display:
    """Xvfb on a display number of its own, with openbox as the window manager and no session
    bus. Both run in a home of their own, so that nothing of one test's display is shared with
    another's; what they write to their error streams is kept for a failure to show."""

    def __init__(self, size="1920x1080", wm=True):
        self.size = size
        self.wm = wm

    def __enter__(self):
        self.home = Home().__enter__()
        self.xvfb_err = open(os.path.join(self.home.root, "xvfb.err"), "w+b")
        self.openbox = None
        self.xvfb = None
        # Xvfb picks a free display number itself, but two servers starting at once can still meet
        # on one (the one that finds the number's socket taken gives up): a few tries, each on a
        # number that is free then.
        number = ""
        for _ in range(3):
            if self.xvfb is not None:
                self.xvfb.kill()
                self.xvfb.wait(10)
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size + "x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=self.xvfb_err, env=self.home.env())
            os.close(w)
            number = read_line(r, 30)
            if number:
                break
        if not number:
            self.__exit__()
            raise AssertionError("Xvfb did not start:\n" + self.errors())
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = no_session_bus(self.home.runtime)
        if self.wm:
            self.openbox_err = open(os.path.join(self.home.root, "openbox.err"), "w+b")
            self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.home.env(self.env),
                                            stdout=subprocess.DEVNULL, stderr=self.openbox_err)
            try:
                wait_until(lambda: b"window id" in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                    capture_output=True).stdout, 30, "the window manager")
            except AssertionError as e:
                self.__exit__()
                raise AssertionError("%s\n%s" % (e, self.errors()))
        return self

    def errors(self):
        """What Xvfb and openbox wrote to their error streams so far."""
        text = []
        for name in ("xvfb", "openbox"):
            f = getattr(self, name + "_err", None)
            if f is not None and not f.closed:
                f.seek(0)
                text.append("--- %s:\n%s" % (name, f.read().decode("utf-8", "replace")))
        return "\n".join(text)

    def __exit__(self, *exc):
        for p in (self.openbox, self.xvfb):
            if p is not None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(10)
        for name in ("xvfb_err", "openbox_err"):
            if hasattr(self, name):
                getattr(self, name).close()
        self.home.__exit__()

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
        self.exe = exe
        self.proc = subprocess.Popen([exe, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.err = LineLog(self.proc.stderr)
        _running_apps.append(self)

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
        if self in _running_apps:
            _running_apps.remove(self)
        self.err.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def program(name):
    """The path of a built program: BRIMVALE_BIN_DIR/name."""
    return os.path.join(os.environ["BRIMVALE_BIN_DIR"], name)
