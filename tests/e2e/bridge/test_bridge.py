"""The page-script bridge on a real window against the demo service, in one run of a variant whose
probe (probe.js) drives the pages: the remote page of the window "main", then the local page on
transom://localhost with a cross-origin frame in it, then a navigation that never completes.
Each test waits for its own part of that run."""
import contextlib
import json
import os
import re
import socket
import sys
import threading
import unittest
import urllib.parse

from harness import App, DemoService, Display, Home, program, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "desktop", "icons"))
import make_icons  # noqa: E402

SERVICE_PORT = 47421
SLOW_PORT = 47429
SERVICE = "https://127.0.0.1:%d" % SERVICE_PORT
LOCAL_PAGE = "transom://localhost/bridge-test"
SLOW = "http://127.0.0.1:%d/slow" % SLOW_PORT  # where the probe's "/redirect" is sent on to


class SlowServer:
    """Accepts connections and never answers, so that a navigation to it stays provisional."""

    def __enter__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", SLOW_PORT))
        self.sock.listen(8)
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()
        return self

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        # "/redirect" is sent on to "/slow"; "/slow" is never answered.
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        if data.startswith(b"GET /redirect "):
            conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /slow\r\nContent-Length: 0\r\n\r\n")

    def __exit__(self, *exc):
        self.sock.close()
        for c in self.held:
            c.close()


def trace_call(command, document, view=None):
    """A pattern for the TRACE line of one answered call."""
    view_part = re.escape(json.dumps(view)) if view else r'"[^"]*"'
    return (r"^bridge call " + re.escape(json.dumps(command)) + r" (?P<args>\{.*\}) document " +
            re.escape(json.dumps(document)) + r" view " + view_part + r" -> (?P<answer>.*)$")


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = contextlib.ExitStack()
        try:
            cls.display = cls.stack.enter_context(Display())
            cls.service = cls.stack.enter_context(DemoService(SERVICE_PORT))
            cls.stack.enter_context(SlowServer())
            cls.home = cls.stack.enter_context(Home())
            # A smaller stack than the usual 8 MiB: deep page data must not reach anything recursive.
            cls.app = cls.stack.enter_context(App("prlimit", cls.home.env(cls.display.env),
                                                  args=("--stack=4194304", program("brimvale-e2e-bridge"))))
            cls.window = cls.display.wait_window("^Brimvale$")
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def report(self, name, match=None):
        """The probe's report `name` (the first one for which `match` holds)."""
        prefix = "GET /__probe/%s?" % name

        def find():
            for line in self.service.log.matching("^" + re.escape(prefix)):
                value = json.loads(urllib.parse.unquote(line[len(prefix):]))
                if match is None or match(value):
                    return value
            return None
        return wait_until(find, 60, "the probe's report %r" % name)

    def test_remote_page_is_refused_every_command_but_the_channel_fetch(self):
        r = self.report("remote")
        self.assertEqual(r["version"], {"error": "Command plugin:app|version not allowed by ACL"})
        self.assertEqual(r["own"], {"error": "Command app_version not allowed by ACL"})
        # The channel fetch passes the gate on every page; the id is simply unknown.
        self.assertEqual(r["channel"], {"error": "channel 00 not found"})
        # alert and confirm returned at once; confirm said no.
        self.assertEqual(r["alert"], "undefined")
        self.assertIs(r["confirm"], False)
        # Both went to "plugin:dialog|message", which was refused, so no dialog opened.
        refusals = [self.app.err.wait_for(trace_call("plugin:dialog|message", SERVICE + "/"), count=n) for n in (1, 2)]
        for line in refusals:
            self.assertTrue(line.endswith('-> error "Command plugin:dialog|message not allowed by ACL"'), line)
        windows = self.display.run("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()
        self.assertEqual([int(w) for w in windows], [self.window])

    def test_local_page_runs_granted_commands_and_is_refused_the_others(self):
        r = self.report("local")
        answers = [a.get("ok", a.get("error")) for a in r["answers"]]
        self.assertEqual(answers, [
            "Brimvale",
            "Command plugin:window|set_title not allowed by ACL",
            "plugin tray not found",
            "Command internal_toggle_devtools not found",
            "Command activity_name not found",
            "Command app_version not found",
            "1.0.2", "Brimvale", "us.quorrindel.calderwisp", "0.1.0", "nsis", True,
            {"width": 1200, "height": 820},
            True,
            ["main"],
            [{"label": "main", "windowLabel": "main"}],
            "a/c",
            os.path.join(self.home.config, "us.quorrindel.calderwisp", "x.json"),
            'dirname: the argument "path" must be a text',
        ])
        self.assertEqual([("ok" in a) for a in r["answers"]][:2], [True, False])
        self.assertIs(r["confirm"], False)

    def test_a_cross_origin_frame_in_the_local_page_is_dropped_unanswered(self):
        r = self.report("frame")
        self.assertIs(r["frameSettled"], False)
        line = self.app.err.wait_for(r"^transom: dropped a page call without the bridge key: ")
        self.assertEqual(line, 'transom: dropped a page call without the bridge key: "plugin:window|title" '
                               "from a frame's document " + SERVICE + "/?frame")
        self.assertEqual(self.app.err.matching(r"^bridge call .* document " + re.escape(json.dumps(SERVICE + "/?frame"))), [])
        # The page's own call after it was decided after the frame's.
        lines = self.app.err.lines
        dropped_at = lines.index(line)
        self.assertTrue(any(re.match(trace_call("plugin:window|title", LOCAL_PAGE), l) for l in lines[dropped_at:]))

    def test_calls_over_a_bound_are_refused_at_once_and_calls_after_document_open_settle(self):
        r = self.report("hostile")
        too_large = {"error": "the call is larger than 262144 bytes"}
        too_deep = {"error": "the call's arguments nest deeper than 127 levels"}
        too_many = "more than 64 calls waiting for an answer"
        # By the page API (150,000 characters, 300,000 bytes of UTF-8), and by the bridge world for a
        # call sent past it.
        self.assertEqual(r["tooLarge"], too_large)
        self.assertEqual(r["tooLargeRaw"], too_large)
        # 127 levels of arguments pass; 25,000 are refused before anything reads them.
        self.assertEqual(r["deepest"], {"ok": "Brimvale"})
        self.assertEqual(r["tooDeepRaw"], too_deep)
        # 100 calls at once: 64 wait for their answer, the rest are refused at once.
        self.assertEqual(r["waiting"], {"Brimvale": 64, too_many: 36})
        self.assertEqual(r["waitingRaw"], {"Brimvale": 64, too_many: 36})
        # After the page rewrote its document, its calls are still answered.
        self.assertEqual(r["rewritten"], "Rewritten by the page.")
        self.assertEqual(r["afterOpen"], {"ok": "Brimvale"})
        self.assertIsNone(self.app.proc.poll(), "the program ended: %r" % self.app.err.lines[-20:])

    def test_a_flood_of_dropped_calls_writes_a_few_escaped_lines_and_their_count(self):
        r = self.report("frame")
        # Every call that reached the shell is shown or counted: the frame's first one and the
        # flood's that were not refused in the frame.
        expected = 1 + r["flooded"] - r["refused"]
        self.assertGreater(r["refused"], 0)
        dropped = r"^transom: dropped a page call without the bridge key: "
        held = r"^transom: (\d+) more dropped page calls of the web view main were not shown$"

        def told():
            counted = sum(int(re.match(held, l).group(1)) for l in self.app.err.matching(held))
            return len(self.app.err.matching(dropped)) + counted == expected
        wait_until(told, 60, "%d dropped calls shown or counted (seen: %r)" % (expected, self.app.err.lines[-20:]))
        lines = self.app.err.matching(dropped)
        # Five a second: the first call's second, and the one or two the flood takes.
        self.assertLessEqual(len(lines), 15)
        flood_line = ('transom: dropped a page call without the bridge key: "xy\\u0085\\u009b[31m\\u2028\\u202e\\u2066' +
                      "\u00e9" * 90 + '..." from a frame\'s document ' + SERVICE + "/?frame")
        self.assertEqual(lines[1:], [flood_line] * (len(lines) - 1))
        self.assertTrue(all("\ufffd" not in l for l in self.app.err.lines))

    def test_calls_of_the_old_page_during_a_navigation_are_judged_by_its_own_address(self):
        # The web view already shows the address the navigation was sent on to, while the calling
        # document is still the local page: its calls are still local, and the page gets the
        # answers (each call carries the answer to the one before it).
        pattern = trace_call("plugin:window|title", LOCAL_PAGE, view=SLOW)
        first = re.match(pattern, self.app.err.wait_for(pattern))
        second = re.match(pattern, self.app.err.wait_for(pattern, count=2))
        for m in (first, second):
            self.assertEqual(m.group("answer"), 'ok "Brimvale"')
        args = json.loads(second.group("args"))
        self.assertEqual(args["n"], json.loads(first.group("args"))["n"] + 1)
        self.assertEqual(args["previous"], {"ok": "Brimvale"})
        self.assertEqual(self.app.err.matching(r"^page committed " + re.escape(SLOW)), [])

    def test_the_window_shows_the_default_icon(self):
        def icon():
            out = self.display.run("xprop", "-notype", "-id", str(self.window), "-f", "_NET_WM_ICON", "32c",
                                   "_NET_WM_ICON").stdout
            numbers = re.findall(r"\d+", out.partition("=")[2])
            return [int(v) for v in numbers] if numbers else None
        values = wait_until(icon, 30, "the window's icon")
        width, height, pixels = values[0], values[1], values[2:]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(len(pixels), 32 * 32)
        for y in range(32):
            for x in range(32):
                argb = pixels[y * 32 + x]
                r, g, b, a = make_icons.pixel(32, x, y)
                shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
                self.assertEqual(shown if a else shown[3], (r, g, b, a) if a else 0, (x, y))


if __name__ == "__main__":
    unittest.main()
