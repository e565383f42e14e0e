"""The update round on a real display, against a scripted HTTPS service on the variant's origin:
the offer dialog 4 s after start and its answers, the install (download, signature check,
installer started with its command line, exit code 0) and the failure dialog."""
import json
import os
import socket
import tempfile
import threading
import time
import unittest

import https_test_service as svc
from demo_service import sign
from harness import App, Display, Home, demo_dir, program, wait_until

PORT = 47440
ORIGIN = "https://127.0.0.1:%d" % PORT
FEED = "/downloads/desktop-latest.json"
INSTALLER = "/downloads/Brimvale-1.0.3-installer.exe"
OFFER_MESSAGE = ("Brimvale 1.0.3 is ready (you have 1.0.2).\n\n"
                 "Update now? It takes a few seconds and Brimvale opens again by itself.")


def theme_image(icon):
    """What the dialog trace shows for the icon theme's image `icon` at dialog size."""
    return {"icon": icon, "size": 48, "visible": True, "pixbuf": {"width": 48, "height": 48, "blank": False}}


def failure_message(text):
    return "The update did not install (%s). Download Brimvale again from 127.0.0.1/download." % text


class Service:
    """The scripted test service's request handler on the variant's fixed port, with the demo
    certificate that the variant trusts."""

    def __enter__(self):
        svc.script.clear()
        svc.received.clear()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", PORT))
        self.sock.listen(64)
        context = svc.tls(demo_dir(), "server")

        def loop():
            while True:
                try:
                    conn, _ = self.sock.accept()
                except OSError:
                    return
                threading.Thread(target=svc.serve, args=(conn, "main", context), daemon=True).start()

        threading.Thread(target=loop, daemon=True).start()
        return self

    def __exit__(self, *exc):
        # Wakes the accepting thread, so that the port is free for the next test at once.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def script(self, path, **answer):
        with svc.lock:
            svc.script[path] = answer

    def request_lines(self):
        with svc.lock:
            return [r["request_line"] for r in svc.received]

    def requests_for(self, path):
        with svc.lock:
            return [r for r in svc.received if r["request_line"].split(" ")[1] == path]


def fake_installer(record):
    # Begins with "MZ" (an NSIS installer by its leading bytes) and runs as a shell script.
    return "MZ=fake-installer\nprintf '%%s\\n' \"$@\" > %s.part && mv %s.part %s\n" % (record, record, record)


def signature_of(text, version="1.0.3"):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "file")
        with open(path, "w") as f:
            f.write(text)
        return sign(demo_dir(), path, version)


def offer_feed(service, signature, path=INSTALLER):
    feed = {"version": "1.0.3", "platforms": {"windows-x86_64": {"url": ORIGIN + path, "signature": signature}}}
    service.script(FEED, body=json.dumps(feed), headers={"Content-Type": "application/json"})


def shown(app, title, count=1):
    line = app.err.wait_for(r"^dialog shown .*\"title\":%s" % json.dumps(title), count=count)
    return json.loads(line[len("dialog shown "):])


def press(display, title, *keys):
    dialog = display.wait_window("^%s$" % title)
    display.run("xdotool", "windowactivate", "--sync", str(dialog))
    display.run("xdotool", "key", "--clearmodifiers", *keys)


class Update(unittest.TestCase):
    def start(self, display, home, args=()):
        # The update folders go to the home's temporary folder, removed with it.
        return App(program("brimvale-e2e-update"), dict(home.env(display.env), TMPDIR=home.root), args=args)

    def test_offer_dialog_and_the_answers_that_decline(self):
        with Display() as display, Service() as service:
            offer_feed(service, signature_of("never downloaded"))
            for keys, answer in [(["Escape"], "closed"), (["Tab", "space"], "cancel")]:
                with self.subTest(keys=keys), Home() as home, self.start(display, home) as app:
                    app.err.wait_for(r"^setup hook: ")
                    set_up = time.monotonic()
                    dialog = shown(app, "New version of Brimvale")
                    waited = time.monotonic() - set_up
                    self.assertEqual(dialog, {"title": "New version of Brimvale", "message": OFFER_MESSAGE,
                                              "kind": "info", "image": theme_image("dialog-information"),
                                              "buttons": ["Update now", "Later"],
                                              "default": "Update now", "owner": False, "modal": False})
                    self.assertGreaterEqual(waited, 3.9)
                    self.assertLess(waited, 30)

                    press(display, "New version of Brimvale", *keys)
                    app.err.wait_for(r'^dialog answered "New version of Brimvale" %s$' % answer)
                    # Nothing else: the window closes normally, and no installer was asked for.
                    main = display.wait_window("^Brimvale$")
                    display.run("wmctrl", "-i", "-c", hex(main))
                    self.assertEqual(app.wait(), 0, app.err.lines)
                    self.assertEqual(service.requests_for(INSTALLER), [])
                    self.assertEqual(len(app.err.matching(r"^dialog shown ")), 1)

    def test_update_now_downloads_verifies_and_starts_the_installer(self):
        with Display() as display, Service() as service, Home() as home:
            record = os.path.join(home.root, "installer-args.txt")
            installer = fake_installer(record)
            service.script(INSTALLER, body=installer)
            offer_feed(service, signature_of(installer))
            placement = os.path.join(home.config, "us.quorrindel.calderwisp", ".window-state.json")
            with self.start(display, home, args=["alpha", "two words"]) as app:
                shown(app, "New version of Brimvale")
                press(display, "New version of Brimvale", "Return")
                app.err.wait_for(r'^dialog answered "New version of Brimvale" ok$')
                self.assertEqual(app.wait(), 0, app.err.lines)
                wait_until(lambda: os.path.exists(record), 30, "the installer's record")
                with open(record) as f:
                    self.assertEqual(f.read().splitlines(), ["/P", "/UPDATE", "/R", "/ARGS", "alpha", "two words"])
                download = service.requests_for(INSTALLER)
                self.assertEqual(len(download), 1)
                self.assertIn(["Accept", "application/octet-stream"], download[0]["headers"])
                # The hand-off skips the end-of-loop work: no placement file was written.
                self.assertFalse(os.path.exists(placement))
                self.assertEqual(app.err.matching(r"^dialog shown .*Update failed"), [])

    def test_a_failed_install_shows_its_error_and_the_program_runs_on(self):
        installer = "MZ=never-started\n"
        cases = [
            ("404", "/downloads/missing.exe", None,
             failure_message("`Download request failed with status: 404 Not Found`"), "1.0.3"),
            ("bad signature", "/downloads/tampered.exe", dict(body=installer + "# changed\n"),
             failure_message("The signature verification failed"), "1.0.3"),
            ("cut mid-body", "/downloads/cut.exe", dict(body_size=1 << 20, cut_after=1 << 16), None, "1.0.3"),
            # An old release's installer, really signed, offered as the new one.
            ("signed for another version", "/downloads/old.exe", dict(body=installer),
             failure_message("The update was signed for version 1.0.1 but the update endpoint announced version "
                             "1.0.3. The endpoint response may have been tampered with to force installing a "
                             "different release."), "1.0.1"),
        ]
        with Display() as display, Service() as service:
            for name, path, answer, message, signed in cases:
                with self.subTest(name), Home() as home:
                    if answer:
                        service.script(path, **answer)
                    offer_feed(service, signature_of(installer, signed), path)
                    with self.start(display, home) as app:
                        shown(app, "New version of Brimvale")
                        press(display, "New version of Brimvale", "Return")
                        dialog = shown(app, "Update failed")
                        self.assertEqual(dialog["kind"], "warning")
                        self.assertEqual(dialog["image"], theme_image("dialog-warning"))
                        self.assertEqual(dialog["buttons"], ["OK"])
                        self.assertFalse(dialog["owner"])
                        if message:
                            self.assertEqual(dialog["message"], message)
                        else:
                            self.assertTrue(dialog["message"].startswith(failure_message(
                                "request or response body error for url (%s%s)" % (ORIGIN, path))[:-len(
                                    "). Download Brimvale again from 127.0.0.1/download.")]), dialog["message"])
                            self.assertTrue(dialog["message"].endswith(
                                "). Download Brimvale again from 127.0.0.1/download."), dialog["message"])
                        # The program runs on: its window is still there and answers the window manager.
                        press(display, "Update failed", "Return")
                        app.err.wait_for(r'^dialog answered "Update failed" ok$')
                        self.assertIsNone(app.proc.poll())
                        display.wait_window("^Brimvale$")


if __name__ == "__main__":
    unittest.main()
