#!/usr/bin/env python3
"""The demo Brimvale service: a small web application, the update feed and downloads over HTTPS
on 127.0.0.1, with the certificate made by make-demo-keys.

    demo_service.py --dir DIR [--port PORT] [--downloads FOLDER] [--demo-update PROGRAM]

Prints "listening PORT" once it accepts connections, then one line "GET /path" per request, so
that tests can wait on what it was asked. Ends on SIGTERM or when its standard input closes
(with --stdin-lifetime).

With --demo-update the feed offers Brimvale 1.0.3: a demo installer signed with the demo key
(DIR/minisign.key). The installer is a shell script that begins with "MZ": it records its command
line in DIR/demo-update/installer-command-line.txt, tells this service that it ran (POST
/demo/installed; from then on the feed answers 204), waits for the program that started it to end
and starts PROGRAM again with the arguments after "/ARGS", writing its process id to
DIR/demo-update/relaunched.pid.
"""
import argparse
import base64
import http.server
import json
import os
import shlex
import signal
import ssl
import subprocess
import sys
import threading
import time

DEMO_VERSION = "1.0.3"
DEMO_INSTALLER = "Brimvale-%s-installer.exe" % DEMO_VERSION

# "MZ=..." is the file's first line: the leading bytes of a Windows executable, and a harmless
# assignment for the shell that runs it.
INSTALLER = """MZ=brimvale-demo-installer
# The Brimvale @VERSION@ demo installer: installs nothing, records how it was started, tells the
# demo service, and starts the program again with the arguments after /ARGS.
folder=@FOLDER@
program=@PROGRAM@
printf '%s\n' "$0" "$@" > "$folder/installer-command-line.txt"
curl -s --max-time 10 --cacert @CA@ -X POST -d '' https://127.0.0.1:@PORT@/demo/installed >/dev/null || true
# A real installer replaces the program once it has ended: wait for it (at most 10 s).
i=0
while kill -0 "$PPID" 2>/dev/null && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
after=0
for a do
  shift
  if [ "$after" = 1 ]; then set -- "$@" "$a"; fi
  if [ "$a" = /ARGS ]; then after=1; fi
done
setsid "$program" "$@" </dev/null >/dev/null 2>&1 &
echo $! > "$folder/relaunched.pid"
"""


def make_demo_update(demo, port, program):
    """Writes the signed demo installer and the feed that offers it; returns their folder."""
    folder = os.path.join(demo, "demo-update")
    os.makedirs(folder, exist_ok=True)
    for stale in ("installer-command-line.txt", "relaunched.pid"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    installer = os.path.join(folder, DEMO_INSTALLER)
    text = (INSTALLER.replace("@VERSION@", DEMO_VERSION).replace("@FOLDER@", shlex.quote(folder))
            .replace("@PROGRAM@", shlex.quote(os.path.abspath(program)))
            .replace("@CA@", shlex.quote(os.path.join(demo, "ca.pem"))).replace("@PORT@", str(port)))
    with open(installer, "w") as f:
        f.write(text)
    signature = sign(demo, installer, DEMO_VERSION)
    feed = {"version": DEMO_VERSION, "notes": "The demo update.",
            "platforms": {"windows-x86_64": {"url": "https://127.0.0.1:%d/downloads/%s" % (port, DEMO_INSTALLER),
                                             "signature": signature}}}
    with open(os.path.join(folder, "desktop-latest.json"), "w") as f:
        json.dump(feed, f)
    return folder


def sign(demo, file, version):
    """The base64 form of the file's minisign signature by the demo key, as the feed carries it.
    Its trusted comment names the version it is signed for, as a release's should: an installer
    signed for one version then passes under no other."""
    comment = "timestamp:%d\tfile:%s\tversion:%s" % (int(time.time()), os.path.basename(file), version)
    subprocess.run(["minisign", "-S", "-s", os.path.join(demo, "minisign.key"), "-m", file, "-x", file + ".minisig",
                    "-t", comment], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(file + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()

PAGE = b"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brimvale demo service</title>
<style>
html, body { margin: 0; height: 100%; background: #0f1420; color: #e6e9f2;
  font: 15px system-ui, sans-serif; display: flex; align-items: center; justify-content: center; }
main { text-align: center; }
h1 { color: #6ea8fe; font-weight: 600; }
</style>
</head>
<body>
<main>
<h1 id="heading">Brimvale</h1>
<p id="status">Welcome to the Brimvale demo service.</p>
</main>
<script>document.getElementById('status').dataset.ready = 'yes';</script>
</body>
</html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    downloads = None
    installed = False  # the demo installer ran: the feed answers 204 from then on

    def log_message(self, fmt, *args):
        pass

    def _record(self):
        sys.stdout.write("%s %s\n" % (self.command, self.path))
        sys.stdout.flush()

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self._record()
        path = self.path.split("?", 1)[0]
        if path in ("/", "/index.html"):
            return self._send(200, PAGE, "text/html; charset=utf-8")
        if path == "/downloads/desktop-latest.json":
            feed = os.path.join(self.downloads, "desktop-latest.json") if self.downloads and not Handler.installed else None
            if feed and os.path.isfile(feed):
                with open(feed, "rb") as f:
                    return self._send(200, f.read(), "application/json")
            return self._send(204)
        if path.startswith("/downloads/") and self.downloads:
            name = os.path.basename(path)
            file = os.path.join(self.downloads, name)
            if name and os.path.isfile(file):
                with open(file, "rb") as f:
                    return self._send(200, f.read(), "application/octet-stream")
        return self._send(404, b"Not Found")

    do_HEAD = do_GET

    def do_POST(self):
        self._record()
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path == "/demo/installed":
            Handler.installed = True
            return self._send(204)
        return self._send(404, b"Not Found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="folder with server.pem and server.key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--downloads", default=None)
    parser.add_argument("--demo-update", metavar="PROGRAM", default=None,
                        help="offer the signed demo update, whose installer starts PROGRAM again")
    parser.add_argument("--stdin-lifetime", action="store_true", help="end when standard input closes")
    args = parser.parse_args()

    Handler.downloads = args.downloads
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.demo_update:
        Handler.downloads = make_demo_update(args.dir, server.server_address[1], args.demo_update)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    if args.stdin_lifetime:
        def watch():
            sys.stdin.read()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    sys.stdout.write("listening %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
