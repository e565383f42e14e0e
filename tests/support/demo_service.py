#!/usr/bin/env python3
"""The demo Brimvale service: a small web application, the update feed and downloads over HTTPS
on 127.0.0.1, with the certificate made by make-demo-keys.

    demo_service.py --dir DIR [--port PORT] [--downloads FOLDER]

Prints "listening PORT" once it accepts connections, then one line "GET /path" per request, so
that tests can wait on what it was asked. Ends on SIGTERM or when its standard input closes
(with --stdin-lifetime).
"""
import argparse
import http.server
import os
import signal
import ssl
import sys
import threading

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
            feed = os.path.join(self.downloads, "desktop-latest.json") if self.downloads else None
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="folder with server.pem and server.key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--downloads", default=None)
    parser.add_argument("--stdin-lifetime", action="store_true", help="end when standard input closes")
    args = parser.parse_args()

    Handler.downloads = args.downloads
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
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
