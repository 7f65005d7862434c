#!/usr/bin/env python3
"""Receives Sumrix crash reports: POST /exp_upd.md over HTTPS and plain HTTP.

Each report is a URL-encoded form with the fields fname, ver, code, osver, log (optional) and
data; log and data are base64url (no padding) of zlib streams: the crash log's tail and the
minidump. Every accepted report becomes a new folder under --dir holding fields.json (the short
fields and what was received), log.txt (the inflated log tail, when sent) and minidump.dmp (the
inflated minidump). A body over --max-body bytes, a form that is not exactly these fields, or a
field that does not decode is refused with 400 and nothing is stored.

Nothing a client sends names a file: folder and file names are made here, so no field can make
the receiver write outside --dir.

Usage:
  crash_receiver.py --dir DIR [--bind ADDR] [--http-port N] [--https-port N --cert FILE --key FILE]
                    [--max-body BYTES] [--max-inflated BYTES]

Python's standard library only. Ctrl-C or SIGTERM stops it.
"""
import argparse
import base64
import binascii
import datetime
import http.server
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import sys
import threading
import zlib

REPORT_PATH = "/exp_upd.md"
FORM_TYPE = "application/x-www-form-urlencoded"

# What each field may hold; the program sends them without percent-encoding.
FIELD_PATTERNS = {
    "fname": re.compile(r"[A-Za-z0-9._-]{1,255}"),
    "ver": re.compile(r"[A-Za-z0-9._+-]{1,64}"),
    "code": re.compile(r"[0-9a-f]{1,8}"),
    "osver": re.compile(r"[0-9a-f]{1,8}(/[0-9a-f]{1,8}){5}"),
    "log": re.compile(r"[A-Za-z0-9_-]+"),
    "data": re.compile(r"[A-Za-z0-9_-]+"),
}
REQUIRED = ("fname", "ver", "code", "osver", "data")

# A client that stops sending or reading is dropped after this long.
SOCKET_TIMEOUT = 60
# The most of a refused body that is read before the answer.
DISCARD_LIMIT = 1 << 20


class BadReport(Exception):
    """The request is refused with 400 and this text."""


def parse_form(body):
    """The form's fields as a dict of str; BadReport unless it is exactly a crash report."""
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        raise BadReport("the form is not ASCII") from None
    fields = {}
    for pair in text.split("&"):
        name, sep, value = pair.partition("=")
        if not sep:
            raise BadReport("a field without '='")
        if name not in FIELD_PATTERNS:
            raise BadReport(f"unknown field {name[:32]!r}")
        if name in fields:
            raise BadReport(f"field {name} given twice")
        if not FIELD_PATTERNS[name].fullmatch(value):
            raise BadReport(f"field {name} is malformed")
        fields[name] = value
    missing = [name for name in REQUIRED if name not in fields]
    if missing:
        raise BadReport("missing " + ", ".join(missing))
    return fields


def base64url_bytes(value, name):
    if len(value) % 4 == 1:
        raise BadReport(f"field {name} is not base64url")
    try:
        return base64.urlsafe_b64decode(value + "=" * (-len(value) % 4))
    except (binascii.Error, ValueError):
        raise BadReport(f"field {name} is not base64url") from None


def inflate_to(stream, path, limit, name):
    """Inflates the zlib `stream` into a new file at `path`; returns its size."""
    inflater = zlib.decompressobj()
    written = 0
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "wb") as out:
        pending = stream
        try:
            while pending:
                # At most one piece past the limit is ever held, however well the stream packs.
                chunk = inflater.decompress(pending, 1 << 20)
                pending = inflater.unconsumed_tail
                written += len(chunk)
                if written > limit:
                    raise BadReport(f"field {name} inflates to more than {limit} bytes")
                out.write(chunk)
                if not chunk and not pending:
                    break
        except zlib.error:
            raise BadReport(f"field {name} is not a zlib stream") from None
        if not inflater.eof or inflater.unused_data:
            raise BadReport(f"field {name} is not one whole zlib stream")
    return written


def write_new(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(data)


class Store:
    """The reports folder: each report is made in a hidden folder and renamed when complete."""

    def __init__(self, root, max_inflated):
        self.root = os.path.realpath(root)
        self.max_inflated = max_inflated
        self.lock = threading.Lock()
        self.count = 0
        os.makedirs(self.root, mode=0o700, exist_ok=True)

    def new_name(self):
        with self.lock:
            self.count += 1
            count = self.count
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
        return f"{stamp}-{os.getpid()}-{count:06d}-{secrets.token_hex(3)}"

    def save(self, fields, peer, scheme):
        name = self.new_name()
        work = os.path.join(self.root, "." + name + ".partial")
        os.mkdir(work, 0o700)
        try:
            record = {name_: fields[name_] for name_ in ("fname", "ver", "code", "osver")}
            record.update(received=datetime.datetime.now(datetime.timezone.utc).isoformat(),
                          peer=peer, scheme=scheme)
            if "log" in fields:
                stream = base64url_bytes(fields["log"], "log")
                record["log_bytes"] = inflate_to(stream, os.path.join(work, "log.txt"),
                                                 self.max_inflated, "log")
            data = base64url_bytes(fields["data"], "data")
            dump = os.path.join(work, "minidump.dmp")
            if data[:4] == b"MDMP":
                # A dump whose compression failed on the client lies there uncompressed.
                write_new(dump, data)
                record["dump_bytes"] = len(data)
                record["dump_sent_inflated"] = True
            else:
                record["dump_bytes"] = inflate_to(data, dump, self.max_inflated, "data")
            write_new(os.path.join(work, "fields.json"),
                      (json.dumps(record, indent=2, sort_keys=True) + "\n").encode())
            final = os.path.join(self.root, name)
            os.rename(work, final)
            return final, record
        except BaseException:
            shutil.rmtree(work, ignore_errors=True)
            raise


class ReportHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SumrixCrashReceiver/1"
    sys_version = ""

    def setup(self):
        self.request.settimeout(SOCKET_TIMEOUT)
        super().setup()

    def reply(self, status, text):
        body = (text + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if status == 405:
            self.send_header("Allow", "POST")
        if status >= 400:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        if self.path != REPORT_PATH:
            self.reply(404, "not found")
        else:
            self.reply(405, "crash reports are sent with POST")

    do_HEAD = do_GET

    def do_POST(self):
        if self.path != REPORT_PATH:
            self.reply(404, "not found")
            return
        try:
            body = self.read_body()
            fields = parse_form(body)
            folder, record = self.server.store.save(fields, self.client_address[0],
                                                     self.server.scheme)
        except BadReport as refused:
            self.log_message("refused: %s", refused)
            self.reply(400, str(refused))
            return
        self.log_message("stored %s (fname=%s ver=%s code=%s, log %s bytes, dump %s bytes)",
                         folder, record["fname"], record["ver"], record["code"],
                         record.get("log_bytes", "no"), record["dump_bytes"])
        self.reply(200, "stored " + os.path.basename(folder))

    def read_body(self):
        if self.headers.get("Transfer-Encoding"):
            raise BadReport("a body must come with Content-Length")
        media = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if media != FORM_TYPE:
            raise BadReport("the body must be " + FORM_TYPE)
        length = self.headers.get("Content-Length", "")
        if not length.isdigit():
            raise BadReport("a body must come with Content-Length")
        length = int(length)
        if length > self.server.max_body:
            # A little of it is read and dropped, so that the client, still sending, gets the
            # answer rather than a reset connection.
            self.discard(min(length, DISCARD_LIMIT))
            raise BadReport(f"the body is over {self.server.max_body} bytes")
        body = self.rfile.read(length)
        if len(body) != length:
            raise BadReport("the body ended early")
        return body

    def discard(self, count):
        while count > 0:
            piece = self.rfile.read(min(count, 1 << 16))
            if not piece:
                break
            count -= len(piece)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s %s\n" % (self.server.scheme, self.client_address[0], fmt % args))


class ReceiverServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scheme, store, max_body, tls=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, ReportHandler)
        self.scheme = scheme
        self.store = store
        self.max_body = max_body
        self.tls = tls

    def finish_request(self, request, client_address):
        # The TLS handshake happens on the connection's own thread, so that a client that never
        # finishes it holds up nobody else.
        if self.tls is None:
            super().finish_request(request, client_address)
            return
        request.settimeout(SOCKET_TIMEOUT)
        try:
            secure = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as failed:
            sys.stderr.write(f"https {client_address[0]} handshake failed: {failed}\n")
            return
        try:
            super().finish_request(secure, client_address)
        finally:
            secure.close()


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    # The handler speaks HTTP/1.1 only; a client offering HTTP/2 settles on it.
    context.set_alpn_protocols(["http/1.1"])
    return context


def main(argv=None):
    parser = argparse.ArgumentParser(description="Receives Sumrix crash reports.")
    parser.add_argument("--dir", required=True, help="folder that receives one folder per report")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    parser.add_argument("--http-port", type=int, default=80, help="plain HTTP port (80); 0: none")
    parser.add_argument("--https-port", type=int, default=443, help="HTTPS port (443)")
    parser.add_argument("--cert", help="PEM certificate chain for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--max-body", type=int, default=128 << 20,
                        help="largest body accepted, in bytes (128 MiB)")
    parser.add_argument("--max-inflated", type=int, default=1 << 30,
                        help="largest inflated log or minidump, in bytes (1 GiB)")
    args = parser.parse_args(argv)
    if (args.cert is None) != (args.key is None):
        parser.error("--cert and --key go together")
    if args.cert is None and args.http_port == 0:
        parser.error("nothing to serve: give --http-port, or --cert and --key for HTTPS")

    store = Store(args.dir, args.max_inflated)
    servers = []
    if args.cert is not None:
        servers.append(ReceiverServer((args.bind, args.https_port), "https", store, args.max_body,
                                      tls_context(args.cert, args.key)))
    if args.http_port != 0:
        servers.append(ReceiverServer((args.bind, args.http_port), "http", store, args.max_body))

    def stop(*_):
        for server in servers:
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threads = [threading.Thread(target=server.serve_forever, daemon=True) for server in servers]
    for server, thread in zip(servers, threads):
        thread.start()
        host, port = server.server_address[:2]
        print(f"listening {server.scheme} {host}:{port} -> {store.root}", flush=True)
    for thread in threads:
        while thread.is_alive():
            thread.join(0.5)
    for server in servers:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
