"""The demo round that make run starts (scripts/run-demo), on a display that has no session bus,
as a bare X session or ssh -X gives: once the window is closed, the round ends and leaves nothing
of its own running on that display."""
import os
import subprocess
import unittest

from harness import EVENT_TIMEOUT, Display, Home, LineLog, wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.path.dirname(os.environ["BRIMVALE_BIN_DIR"])


def processes_on(display, but):
    """The processes whose environment names `display`, other than those of `but`."""
    found = []
    needle = b"DISPLAY=" + display.encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in but:
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle in f.read() + b"\0":
                    with open("/proc/%s/cmdline" % pid, "rb") as c:
                        found.append("%s %s" % (pid, c.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass  # gone meanwhile, or a zombie
    return found


class DemoRound(unittest.TestCase):
    def test_a_display_without_a_session_bus_keeps_nothing_after_the_round(self):
        with Display() as display, Home() as home:
            env = home.env(display.env)
            # What a bare X session gives: a display, no bus, accessibility on.
            env.pop("DBUS_SESSION_BUS_ADDRESS")
            env.pop("NO_AT_BRIDGE")
            demo = subprocess.Popen([os.path.join(SOURCE, "scripts", "run-demo"), BUILD], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, start_new_session=True)
            err = LineLog(demo.stderr)
            try:
                try:
                    window = display.wait_window("^Brimvale$")
                except AssertionError as e:
                    raise AssertionError("%s\n--- run-demo:\n%s" % (e, "\n".join(err.tail(40))))
                display.run("wmctrl", "-i", "-c", hex(window))
                self.assertEqual(demo.wait(EVENT_TIMEOUT), 0, "\n".join(err.tail(40)))
                mine = {display.openbox.pid, display.xvfb.pid}
                try:
                    wait_until(lambda: not processes_on(display.name, mine), 30, "the round's processes to end",
                               interval=0.2)
                except AssertionError as e:
                    raise AssertionError("%s; still running:\n%s\n--- run-demo:\n%s" % (
                        e, "\n".join(processes_on(display.name, mine)), "\n".join(err.tail(40))))
            finally:
                if demo.poll() is None:
                    os.killpg(demo.pid, 15)
                    demo.wait(10)
                for p in processes_on(display.name, {display.openbox.pid, display.xvfb.pid}):
                    try:
                        os.kill(int(p.split()[0]), 9)
                    except OSError:
                        pass
                err.close()
                demo.stderr.close()


if __name__ == "__main__":
    unittest.main()
