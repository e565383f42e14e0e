"""The update round on a real display, against a scripted HTTPS service on the variant's origin:
the offer dialog 4 s after start and its answers, the install (download, signature check,
installer started with its command line, exit code 0) and the failure dialog; and the update
component (bin/libbrimvale-update.so): not mapped by a launch, loaded by the first check, and a
component that cannot be loaded."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import https_test_service as svc
from demo_service import sign
from harness import EVENT_TIMEOUT, App, Display, Home, demo_dir, program, wait_until

PORT = 47440
ORIGIN = "https://127.0.0.1:%d" % PORT
FEED = "/downloads/desktop-latest.json"
INSTALLER = "/downloads/Brimvale-1.0.3-installer.exe"
OFFER_MESSAGE = ("Brimvale 1.0.3 is ready (you have 1.0.2).\n\n"
                 "Update now? It takes a few seconds and Brimvale opens again by itself.")


def theme_image(icon):
    """What the dialog trace shows for the icon theme's image `icon` at dialog size."""
    return {"icon": icon, "size": 48, "visible": True, "pixbuf": {"width": 48, "height": 48, "blank": False}}


LONG_ADDRESS = "https://127.0.0.1:9/downloads/" + "x" * 1000000


def failure_message(text):
    return "The update did not install (%s). Download Brimvale again from 127.0.0.1/download." % text


def dialog_text(text, bound=2048):
    """What a dialog shows of a message: at most `bound` characters, the last of them an ellipsis
    where the text was cut."""
    return text if len(text) <= bound else text[:bound - 1] + "\u2026"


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


# The feed's bound on its body, as the check keeps it.
FEED_BOUND = 4 << 20


def fake_installer(record):
    # Begins with "MZ" (an NSIS installer by its leading bytes) and runs as a shell script. A
    # comment makes it longer than a feed may be: the download keeps a bound of its own.
    return ("MZ=fake-installer\nprintf '%%s\\n' \"$@\" > %s.part && mv %s.part %s\n#%s\n"
            % (record, record, record, "x" * FEED_BOUND))


def signature_of(text, version="1.0.3"):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "file")
        with open(path, "w") as f:
            f.write(text)
        return sign(demo_dir(), path, version)


def offer_feed(service, signature, path=INSTALLER):
    """The feed offers 1.0.3 with the download at `path` on the service, or at the address `path`."""
    url = path if "://" in path else ORIGIN + path
    feed = {"version": "1.0.3", "platforms": {"windows-x86_64": {"url": url, "signature": signature}}}
    service.script(FEED, body=json.dumps(feed), headers={"Content-Type": "application/json"})


def shown(app, title, count=1):
    line = app.err.wait_for(r"^dialog shown .*\"title\":%s" % json.dumps(title), count=count)
    return json.loads(line[len("dialog shown "):])


def press(display, title, *keys):
    dialog = display.wait_window("^%s$" % title)
    display.run("xdotool", "windowactivate", "--sync", str(dialog))
    display.run("xdotool", "key", "--clearmodifiers", *keys)


class Update(unittest.TestCase):
    def start(self, display, home, args=(), tmpdir=None):
        # The update folders go to the home's temporary folder, removed with it.
        return App(program("brimvale-e2e-update"), dict(home.env(display.env), TMPDIR=tmpdir or home.root), args=args)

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

    def test_the_check_takes_a_feed_up_to_its_bound(self):
        # A feed of exactly the bound is offered. One byte more, and the check gives up on it at
        # that byte, not waiting for the rest that the service announces but holds back.
        feed = json.dumps({"version": "1.0.3", "platforms": {"windows-x86_64": {
            "url": ORIGIN + INSTALLER, "signature": signature_of("never downloaded")}}})
        cases = [
            ("exactly the bound", dict(body=feed.ljust(FEED_BOUND)), True),
            ("one byte over the bound", dict(body=feed.ljust(FEED_BOUND + 2), stall_after=FEED_BOUND + 1, stall=30),
             False),
        ]
        with Display() as display, Service() as service:
            for name, answer, offered in cases:
                with self.subTest(name), Home() as home:
                    service.script(FEED, **answer)
                    with self.start(display, home) as app:
                        if offered:
                            shown(app, "New version of Brimvale")
                            continue
                        went = wait_until(lambda: [r["client_went"] for r in service.requests_for(FEED)
                                                   if "client_went" in r], EVENT_TIMEOUT, "the end of the feed request")
                        self.assertEqual(went, [True], "the check waited for more of a feed over its bound")
                        self.assertEqual(app.err.matching(r"^dialog shown "), [])
                        self.assertIsNone(app.proc.poll(), app.err.lines)

    def test_a_failed_install_shows_its_error_and_the_program_runs_on(self):
        installer = "MZ=never-started\n"
        cases = [
            ("404", "/downloads/missing.exe", None,
             failure_message("`Download request failed with status: 404 Not Found`"), "1.0.3", None),
            ("bad signature", "/downloads/tampered.exe", dict(body=installer + "# changed\n"),
             failure_message("The signature verification failed"), "1.0.3", None),
            ("cut mid-body", "/downloads/cut.exe", dict(body_size=1 << 20, cut_after=1 << 16), None, "1.0.3", None),
            # The address is the feed's, and the error names it: the dialog shows its beginning, at once.
            # (Nothing listens on port 9.)
            ("download address of 1 MB", LONG_ADDRESS, None,
             dialog_text(failure_message("error sending request for url (%s)" % LONG_ADDRESS)), "1.0.3", None),
            # An old release's installer, really signed, offered as the new one.
            ("signed for another version", "/downloads/old.exe", dict(body=installer),
             failure_message("The update was signed for version 1.0.1 but the update endpoint announced version "
                             "1.0.3. The endpoint response may have been tampered with to force installing a "
                             "different release."), "1.0.1", None),
            # A temporary folder in which other users could rename what the hand-off puts there: the
            # install fails before its download, which is never asked for.
            ("temporary folder open to others", "/downloads/never.exe", dict(body=installer),
             failure_message('other users may write in the temporary folder, which lacks the sticky bit at path '
                             '"{tmp}"'), "1.0.3", 0o777),
        ]
        with Display() as display, Service() as service:
            for name, path, answer, message, signed, tmp_mode in cases:
                with self.subTest(name), Home() as home:
                    if answer:
                        service.script(path, **answer)
                    offer_feed(service, signature_of(installer, signed), path)
                    tmpdir = None
                    if tmp_mode is not None:
                        tmpdir = os.path.join(home.root, "shared-tmp")
                        os.mkdir(tmpdir)
                        os.chmod(tmpdir, tmp_mode)
                        message = message.replace("{tmp}", tmpdir)
                    with self.start(display, home, tmpdir=tmpdir) as app:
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
                        if tmp_mode is not None:
                            self.assertEqual(service.requests_for(path), [])
                            self.assertEqual([n for n in os.listdir(tmpdir) if n.startswith("Brimvale-")], [])
                        # The program runs on: its window is still there and answers the window manager.
                        press(display, "Update failed", "Return")
                        app.err.wait_for(r'^dialog answered "Update failed" ok$')
                        self.assertIsNone(app.proc.poll())
                        display.wait_window("^Brimvale$")


# What only an update uses: the component and the libraries that it alone links.
UPDATE_LIBRARIES = re.compile(r"^(libbrimvale-update\.so|libcurl\.so|libcurl-gnutls\.so|libzip\.so|libsodium\.so)")


def mapped_update_libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        names = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    return sorted(n for n in names if UPDATE_LIBRARIES.match(n))


def copies_beside(folder, names, component):
    """Copies of the programs `names` in `folder` (hard links where the file system allows it),
    with the window backend beside them and, for the update component, `component`: None
    (missing), the bytes of a file, or the path of a file to copy. Their paths, in order."""
    os.symlink(program("libtransom-gtk.so"), os.path.join(folder, "libtransom-gtk.so"))
    target = os.path.join(folder, "libbrimvale-update.so")
    if isinstance(component, bytes):
        with open(target, "wb") as f:
            f.write(component)
    elif component is not None:
        shutil.copy2(component, target)
    paths = []
    for name in names:
        paths.append(os.path.join(folder, name))
        try:
            os.link(program(name), paths[-1])
        except OSError:
            shutil.copy2(program(name), paths[-1])
    return paths


class Component(unittest.TestCase):
    def test_a_hand_off_maps_no_update_library_and_the_first_check_loads_them(self):
        with Display() as display, Service() as service, Home() as home:
            service.script(FEED, status=204)
            env = dict(home.env(display.env), TMPDIR=home.root)
            with App(program("brimvale-e2e-update"), env) as first:
                first.err.wait_for(r"^setup hook: ")
                self.assertEqual(mapped_update_libraries(first.proc.pid), [])  # the check is 4 s away
                # A second launch hands over and ends; the loader lists every object it maps.
                second = subprocess.run([program("brimvale-e2e-update"), "--later"], env=dict(env, LD_DEBUG="libs"),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        timeout=EVENT_TIMEOUT)
                self.assertEqual(second.returncode, 0, second.stderr[-2000:])
                loaded = {os.path.basename(f) for f in re.findall(rb"(?:find library=|calling init: )(\S+)", second.stderr)}
                self.assertIn(b"libglib-2.0.so.0", loaded)
                self.assertEqual(sorted(n for n in loaded if UPDATE_LIBRARIES.match(n.decode())), [])
                # The first check needs the component: it is loaded then, with its libraries.
                wait_until(lambda: service.requests_for(FEED), EVENT_TIMEOUT, "the first check's feed request")
                mapped = mapped_update_libraries(first.proc.pid)
                self.assertIn("libbrimvale-update.so", mapped)
                self.assertTrue(any(n.startswith("libcurl") for n in mapped), mapped)
                self.assertIsNone(first.proc.poll())

    def test_a_component_that_cannot_be_loaded_ends_the_check_silently_and_fails_the_install(self):
        cases = [
            ("missing", None, r"cannot open shared object file: No such file or directory"),
            ("not a library", b"MZ, not a shared library\n", r"(invalid ELF header|file too short)"),
            # The loader itself refuses it: it wants the token symbol of its own build.
            ("of another build", os.environ["BRIMVALE_OTHER_BUILD_COMPONENT"],
             r"libbrimvale-update\.so is of another build \(.*undefined symbol: brimvale_update_build_0123456789abcdef"),
            ("of another table", os.environ["BRIMVALE_OTHER_TABLE_COMPONENT"], r"libbrimvale-update\.so is of another build$"),
        ]
        with Display() as display, Service() as service:
            for name, component, reason in cases:
                with self.subTest(name), Home() as home:
                    folder = os.path.join(home.root, "bin")
                    os.mkdir(folder)
                    env = dict(home.env(display.env), TMPDIR=home.root)
                    cannot_load = (r"^diagnostic brimvale::update: (the update component could not be loaded: .*%s.*)$"
                                   % reason)
                    # The program: its check ends without a word, and it runs on.
                    offer_feed(service, signature_of("never offered"))
                    exe, host = copies_beside(folder, ["brimvale-e2e-update", "brimvale_install_host"], component)
                    with App(exe, env) as app:
                        app.err.wait_for(cannot_load)
                        self.assertEqual(service.requests_for(FEED), [])
                        self.assertEqual(app.err.matching(r"^dialog shown "), [])
                        # A refused table stays mapped, unused; nothing that any refused component links is.
                        self.assertEqual([n for n in mapped_update_libraries(app.proc.pid)
                                          if n != "libbrimvale-update.so"], [])
                        main = display.wait_window("^Brimvale$")
                        display.run("wmctrl", "-i", "-c", hex(main))
                        self.assertEqual(app.wait(), 0, app.err.lines)
                    # The install task: its failure dialog says why.
                    with App(host, env) as app:
                        text = re.match(cannot_load, app.err.wait_for(cannot_load)).group(1)
                        self.assertTrue(text.startswith("the update component could not be loaded: " +
                                                        (folder if not name.startswith("of another") else "")), text)
                        dialog = shown(app, "Update failed")
                        self.assertEqual(dialog["message"], failure_message(text))
                        self.assertEqual(dialog["kind"], "warning")
                        press(display, "Update failed", "Return")
                        app.err.wait_for(r'^dialog answered "Update failed" ok$')
                        self.assertIsNone(app.proc.poll())
                        app.proc.terminate()
                        self.assertEqual(app.wait(), 0, app.err.lines)


if __name__ == "__main__":
    unittest.main()
