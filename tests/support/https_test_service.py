#!/usr/bin/env python3
"""A scripted HTTPS service on 127.0.0.1 for the update client's tests.

    https_test_service.py --certs DIR      (DIR made by make-test-ca)

It listens on five ports and prints one line "ports MAIN WRONG ROGUE PLAIN SILENT": MAIN shows the
certificate for 127.0.0.1 signed by the test authority, WRONG one for another host name, ROGUE a
self-signed one, PLAIN speaks HTTP without TLS, SILENT accepts connections and never says a word
(no TLS answer, nothing). The first four serve the same script; a request in plain HTTP on one of
the TLS ports is answered in plain HTTP too, and recorded with "tls": null.

It is driven over its standard input, one JSON object a line, and answers each with one line:
  {"op": "script", "path": "/feed", "answer": {...}}   -> ok
  {"op": "requests"}                                   -> a JSON list of what was received
  {"op": "clear"}                                      -> ok
  {"op": "release"}                                    -> ok (answers that "hold" go on)
It ends when its standard input closes.

An answer: "status" (200), "body" (text) or "body_size" (that many bytes), "headers" (object),
"delay" (seconds before the head), "hold" (no head until
the "release" command), "cut_after" (close the connection after that many body bytes,
the full length announced), "stall_after" (send that many body bytes, then wait up to "stall"
seconds for the client to close the connection; the request's record then holds "client_went":
whether it did),
"endless" (a body without end and without a length, until the client goes), "trickle" (the answer
a few bytes at a time: {"every": seconds between pieces, "bytes": piece size (1), "from": "head"
(the whole answer, the default) or "body" (the head at once)}), "gzip" (the body compressed:
"content" sends it with "Content-Encoding: gzip" and its compressed length, "transfer" with
"Transfer-Encoding: gzip, chunked", in chunks of 64 KiB).
A path without a script answers 404. Each received request is recorded as {"port": "main",
"request_line": ..., "headers": [[name, value], ...], "alpn": [protocols offered in the TLS
handshake], "tls": the TLS version}.
"""
import argparse
import gzip
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

lock = threading.Lock()
released = threading.Event()
script = {}
received = []


def offered_alpn(conn):
    """The ALPN protocols of the client's TLS ClientHello, read without consuming it."""
    conn.settimeout(10)
    data = b""
    need = 5
    while len(data) < need:
        data = conn.recv(need, socket.MSG_PEEK)
        if not data:
            return None
        if len(data) >= 5:
            need = 5 + struct.unpack(">H", data[3:5])[0]
        if len(data) < need:
            time.sleep(0.001)
    try:
        body = data[5:]
        if data[0] != 22 or body[0] != 1:
            return None
        p = 4 + 2 + 32
        p += 1 + body[p]                                    # session id
        p += 2 + struct.unpack(">H", body[p:p + 2])[0]      # cipher suites
        p += 1 + body[p]                                    # compression methods
        end = p + 2 + struct.unpack(">H", body[p:p + 2])[0]
        p += 2
        while p + 4 <= end:
            kind, length = struct.unpack(">HH", body[p:p + 4])
            ext = body[p + 4:p + 4 + length]
            p += 4 + length
            if kind == 16:
                names, q = [], 2
                while q < len(ext):
                    n = ext[q]
                    names.append(ext[q + 1:q + 1 + n].decode("ascii", "replace"))
                    q += 1 + n
                return names
        return []
    except (IndexError, struct.error):
        return None


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    return lines[0], headers


REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect", 404: "Not Found",
           500: "Internal Server Error"}


def client_went(conn, within):
    """Whether the client closes the connection within `within` seconds, sending nothing more."""
    conn.settimeout(within)
    try:
        return conn.recv(1) == b""
    except socket.timeout:
        return False
    except (OSError, ssl.SSLError):
        return True


def answer(conn, request_line, answer_spec, record):
    a = answer_spec or {"status": 404, "body": "Not Found"}
    if a.get("delay"):
        time.sleep(a["delay"])
    if a.get("hold"):
        released.wait(60)
    status = a.get("status", 200)
    if a.get("endless"):
        conn.sendall(("HTTP/1.1 %d %s\r\nConnection: close\r\n\r\n" % (status, REASONS.get(status, "Status")))
                     .encode("latin-1"))
        piece = b"x" * (1 << 16)
        while True:
            conn.sendall(piece)  # ends with an OSError once the client has gone
    if "body_size" in a:
        body = b"x" * a["body_size"]
    else:
        body = a.get("body", "").encode("utf-8")
    head = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))
    headers = dict(a.get("headers", {}))
    if a.get("gzip") == "content":
        body = gzip.compress(body)
        headers["Content-Encoding"] = "gzip"
    elif a.get("gzip") == "transfer":
        packed = gzip.compress(body)
        body = b"".join(b"%x\r\n%s\r\n" % (len(packed[i:i + 65536]), packed[i:i + 65536])
                        for i in range(0, len(packed), 65536)) + b"0\r\n\r\n"
        headers["Transfer-Encoding"] = "gzip, chunked"
    if status != 204 and status >= 200 and "Content-Length" not in headers and "Transfer-Encoding" not in headers:
        headers["Content-Length"] = str(len(body))
    headers.setdefault("Connection", "close")
    for k, v in headers.items():
        head += "%s: %s\r\n" % (k, v)
    head = (head + "\r\n").encode("latin-1")
    if "trickle" in a:
        t = a["trickle"]
        every, size = t.get("every", 1.0), t.get("bytes", 1)
        whole = head + (b"" if status == 204 else body)
        start = 0
        if t.get("from") == "body":
            conn.sendall(head)
            start = len(head)
        for i in range(start, len(whole), size):
            time.sleep(every)
            conn.sendall(whole[i:i + size])
        return
    conn.sendall(head)
    if status == 204 or request_line.startswith("HEAD "):
        return
    if "cut_after" in a:
        conn.sendall(body[:a["cut_after"]])
        return
    if "stall_after" in a:
        conn.sendall(body[:a["stall_after"]])
        went = client_went(conn, a.get("stall", 30))
        with lock:
            record["client_went"] = went
        return
    view = memoryview(body)
    for i in range(0, len(body), 1 << 16):
        conn.sendall(view[i:i + (1 << 16)])


def starts_plain(conn):
    """Whether the connection opens with something other than a TLS handshake record."""
    conn.settimeout(10)
    first = conn.recv(1, socket.MSG_PEEK)
    return bool(first) and first[0] != 22


def serve(conn, port_name, context):
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # trickled pieces go out as sent
        alpn = tls_version = None
        if context is not None and not starts_plain(conn):
            alpn = offered_alpn(conn)
            conn = context.wrap_socket(conn, server_side=True)
            tls_version = conn.version()
        conn.settimeout(60)
        got = read_head(conn)
        if got is None:
            return
        request_line, headers = got
        path = request_line.split(" ")[1] if " " in request_line else ""
        record = {"port": port_name, "request_line": request_line, "headers": headers, "alpn": alpn,
                  "tls": tls_version}
        with lock:
            received.append(record)
            spec = script.get(path.split("?", 1)[0], script.get(path))
        answer(conn, request_line, spec, record)
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def stay_silent(conn):
    """Holds the connection without a word until the client closes it."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def listen(port_name, context, handler=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)

    def loop():
        while True:
            conn, _ = s.accept()
            args = (conn,) if handler else (conn, port_name, context)
            threading.Thread(target=handler or serve, args=args, daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return s.getsockname()[1]


def tls(certs, name):
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    c.set_alpn_protocols(["http/1.1"])
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--certs", required=True)
    args = ap.parse_args()
    ports = [listen("main", tls(args.certs, "server")), listen("wrong", tls(args.certs, "wrong")),
             listen("rogue", tls(args.certs, "rogue")), listen("plain", None), listen("silent", None, stay_silent)]
    print("ports %d %d %d %d %d" % tuple(ports), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        op = cmd.get("op")
        with lock:
            if op == "script":
                script[cmd["path"]] = cmd["answer"]
                reply = "ok"
            elif op == "requests":
                reply = json.dumps(received)
            elif op == "release":
                released.set()
                reply = "ok"
            elif op == "clear":
                received.clear()
                reply = "ok"
            else:
                reply = "error unknown op"
        print(reply, flush=True)


if __name__ == "__main__":
    main()
