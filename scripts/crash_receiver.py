#!/usr/bin/env python3
"""Receives Sumrix crash reports: POST /exp_upd.md over HTTPS and plain HTTP.

Each report is a URL-encoded form with the fields fname, ver, code, osver, log (optional) and
data; log and data are base64url (no padding) of zlib streams: the crash log's tail and the
minidump. Every accepted report becomes a new folder under --dir holding fields.json (the short
fields and what was received), log.txt (the inflated log tail, when sent) and minidump.dmp (the
inflated minidump). A body over --max-body bytes, a report whose log and minidump together
inflate past --max-inflated bytes, a form that is not exactly these fields, or a field that does
not decode is refused with 400 and nothing is stored.

A body is never held whole: it is decoded and inflated into the report's files a piece at a
time as it arrives, so a request costs a few MiB of memory however large it is, and the
inflated bytes are counted before they are written. At most --max-requests reports are taken in
at once; a request beyond them is answered 503.

Nothing a client sends names a file: folder and file names are made here, so no field can make
the receiver write outside --dir. Whatever of a request reaches the log on standard error is
escaped: every character outside printable ASCII, and the backslash, appears as \\xHH (or
\\uHHHH, \\\\).

Usage:
  crash_receiver.py --dir DIR [--bind ADDR] [--http-port N] [--https-port N --cert FILE --key FILE]
                    [--max-body BYTES] [--max-inflated BYTES] [--max-requests N]

The arguments are checked, the certificate loaded and the ports bound before --dir is made.
Python's standard library only. Ctrl-C or SIGTERM stops it.
"""
import argparse
import base64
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
import time
import traceback
import zlib

REPORT_PATH = "/exp_upd.md"
FORM_TYPE = "application/x-www-form-urlencoded"

# What each field may hold; the program sends them without percent-encoding.
FIELD_PATTERNS = {
    "fname": re.compile(r"[A-Za-z0-9._-]{1,255}"),
    "ver": re.compile(r"[A-Za-z0-9._+-]{1,64}"),
    "code": re.compile(r"[0-9a-f]{1,8}"),
    "osver": re.compile(r"[0-9a-f]{1,8}(/[0-9a-f]{1,8}){5}"),
}
# The fields that carry a file, base64url of a zlib stream, and the file each becomes.
STREAMED = {"log": "log.txt", "data": "minidump.dmp"}
BASE64URL = re.compile(rb"[A-Za-z0-9_-]*")
REQUIRED = ("fname", "ver", "code", "osver", "data")
# No short field is longer than this; a longer one is refused before it is read whole.
SHORT_FIELD_LIMIT = 256

# A client that stops sending or reading is dropped after this long.
SOCKET_TIMEOUT = 60
# A body still arriving after this long is refused: the program gives up on its upload after
# 120 s, so a slower one holds a report slot for nobody's benefit.
BODY_TIME = 300
# The most of a refused body that is read before the answer.
DISCARD_LIMIT = 1 << 20
# The body is read, and each field inflated, in pieces of at most these sizes.
READ_PIECE = 1 << 16
INFLATE_PIECE = 1 << 20


class BadReport(Exception):
    """The request is refused with 400 and this text."""


class ClientGone(Exception):
    """The client stopped sending: the connection is dropped without an answer."""


def escaped(text):
    """`text` with every character outside printable ASCII, and the backslash, escaped: one log
    line per message, whatever a client put into it."""

    def escape(match):
        c = match[0]
        if c == "\\":
            return "\\\\"
        return f"\\x{ord(c):02x}" if ord(c) < 0x100 else f"\\u{ord(c):04x}"

    return re.sub(r"[^\x20-\x5b\x5d-\x7e]", escape, str(text))


def create_new(path):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    return os.fdopen(fd, "wb")


class StreamedField:
    """One field that carries a file: its base64url text, as it arrives, decoded and inflated into
    the file. A minidump may come uncompressed (it starts with MDMP): it is written as it is."""

    def __init__(self, name, path, report):
        self.name = name
        self.report = report
        self.out = create_new(path)
        self.text_length = 0
        self.carry = b""  # base64url characters short of a whole group of four
        self.head = b""  # the first decoded bytes, until they say how the field is packed
        self.raw = None  # None until known; then True (as it is) or False (a zlib stream)
        self.inflater = zlib.decompressobj()
        self.size = 0

    def feed(self, text):
        if not BASE64URL.fullmatch(text):
            raise BadReport(f"field {self.name} is malformed")
        self.text_length += len(text)
        text = self.carry + text
        whole = len(text) - len(text) % 4
        self.carry = text[whole:]
        if whole:
            self._decoded(base64.urlsafe_b64decode(text[:whole]))

    def finish(self):
        """Ends the field; its size inflated."""
        if self.text_length == 0:
            raise BadReport(f"field {self.name} is malformed")
        if len(self.carry) == 1:
            raise BadReport(f"field {self.name} is not base64url")
        if self.carry:
            self._decoded(base64.urlsafe_b64decode(self.carry + b"=" * (-len(self.carry) % 4)))
        if self.raw is None:
            self._decide(final=True)
        if not self.raw:
            self._inflate(b"")
            if not self.inflater.eof:
                raise BadReport(f"field {self.name} is not one whole zlib stream")
        self.out.close()
        return self.size

    def close(self):
        self.out.close()

    def _decoded(self, data):
        if self.raw is None:
            self.head += data
            self._decide(final=False)
        elif self.raw:
            self._write(data)
        else:
            self._inflate(data)

    def _decide(self, final):
        if len(self.head) < 4 and not final:
            return
        head, self.head = self.head, b""
        self.raw = self.name == "data" and head[:4] == b"MDMP"
        self._decoded(head)

    def _inflate(self, data):
        pending = data
        while True:
            if self.inflater.eof:
                if pending or self.inflater.unused_data:
                    raise BadReport(f"field {self.name} is not one whole zlib stream")
                return
            try:
                # At most one piece of output at a time, however well the stream packs.
                piece = self.inflater.decompress(pending, INFLATE_PIECE)
            except zlib.error:
                raise BadReport(f"field {self.name} is not a zlib stream") from None
            self._write(piece)
            pending = self.inflater.unconsumed_tail
            # Input used up and the output not cut at the piece's size: nothing is held back.
            if not pending and len(piece) < INFLATE_PIECE:
                if self.inflater.eof and self.inflater.unused_data:
                    raise BadReport(f"field {self.name} is not one whole zlib stream")
                return

    def _write(self, data):
        self.report.count_inflated(len(data))
        self.out.write(data)
        self.size += len(data)


class Report:
    """One report as its form arrives, made in a hidden work folder. The form is parsed as a
    stream: short fields are gathered, the fields that carry a file are written as they come."""

    def __init__(self, work, max_inflated):
        self.work = work
        self.max_inflated = max_inflated
        self.inflated = 0
        self.fields = {}
        self.sizes = {}
        self.raw_dump = False
        self.name = b""  # the field name being read
        self.field = None  # the field whose value is being read
        self.value = b""  # a short field's value so far
        self.streamed = None  # the StreamedField being written

    def count_inflated(self, count):
        # Counted before the bytes are written: the folder never holds more than the bound.
        self.inflated += count
        if self.inflated > self.max_inflated:
            raise BadReport(f"the report inflates to more than {self.max_inflated} bytes")

    def feed(self, data):
        if not data.isascii():
            raise BadReport("the form is not ASCII")
        at = 0
        while at < len(data):
            if self.field is None:
                ends = [i for i in (data.find(b"=", at), data.find(b"&", at)) if i >= 0]
                end = min(ends) if ends else len(data)
                self.name += data[at:end]
                if len(self.name) > 32:
                    raise BadReport(f"unknown field {self.name[:32].decode()!r}")
                if end == len(data):
                    return
                if data[end] != ord("="):
                    raise BadReport("a field without '='")
                self._start(self.name.decode())
                at = end + 1
            else:
                end = data.find(b"&", at)
                piece = data[at:] if end < 0 else data[at:end]
                if self.streamed is not None:
                    self.streamed.feed(piece)
                else:
                    self.value += piece
                    if len(self.value) > SHORT_FIELD_LIMIT:
                        raise BadReport(f"field {self.field} is malformed")
                if end < 0:
                    return
                self._end()
                at = end + 1

    def finish(self):
        """Ends the form; the record for fields.json."""
        if self.field is None:
            raise BadReport("a field without '='")
        self._end()
        missing = [name for name in REQUIRED if name not in self.fields and name not in self.sizes]
        if missing:
            raise BadReport("missing " + ", ".join(missing))
        record = dict(self.fields)
        if "log" in self.sizes:
            record["log_bytes"] = self.sizes["log"]
        record["dump_bytes"] = self.sizes["data"]
        if self.raw_dump:
            # A dump whose compression failed on the client came uncompressed.
            record["dump_sent_inflated"] = True
        return record

    def close(self):
        if self.streamed is not None:
            self.streamed.close()

    def _start(self, name):
        if name not in FIELD_PATTERNS and name not in STREAMED:
            raise BadReport(f"unknown field {name[:32]!r}")
        if name in self.fields or name in self.sizes:
            raise BadReport(f"field {name} given twice")
        self.field, self.name = name, b""
        if name in STREAMED:
            self.streamed = StreamedField(name, os.path.join(self.work, STREAMED[name]), self)

    def _end(self):
        name, self.field = self.field, None
        if self.streamed is not None:
            streamed, self.streamed = self.streamed, None
            self.sizes[name] = streamed.finish()
            self.raw_dump = self.raw_dump or bool(streamed.raw)
            return
        value, self.value = self.value.decode(), b""
        if not FIELD_PATTERNS[name].fullmatch(value):
            raise BadReport(f"field {name} is malformed")
        self.fields[name] = value


class Store:
    """The reports folder: each report is made in a hidden folder and renamed when complete."""

    def __init__(self, root, max_inflated):
        self.root = os.path.realpath(root)
        self.max_inflated = max_inflated
        self.lock = threading.Lock()
        self.count = 0

    def create(self):
        os.makedirs(self.root, mode=0o700, exist_ok=True)

    def new_name(self):
        with self.lock:
            self.count += 1
            count = self.count
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
        return f"{stamp}-{os.getpid()}-{count:06d}-{secrets.token_hex(3)}"

    def save(self, read_piece, peer, scheme):
        """Takes in one report from `read_piece` (bytes, b"" at the end of the body); its folder
        and record. Nothing is left behind when it is refused."""
        name = self.new_name()
        work = os.path.join(self.root, "." + name + ".partial")
        os.mkdir(work, 0o700)
        report = Report(work, self.max_inflated)
        try:
            while piece := read_piece():
                report.feed(piece)
            record = report.finish()
            record.update(received=datetime.datetime.now(datetime.timezone.utc).isoformat(),
                          peer=peer, scheme=scheme)
            with create_new(os.path.join(work, "fields.json")) as out:
                out.write((json.dumps(record, indent=2, sort_keys=True) + "\n").encode())
            final = os.path.join(self.root, name)
            os.rename(work, final)
            return final, record
        except BaseException:
            report.close()
            shutil.rmtree(work, ignore_errors=True)
            raise


class BodyReader:
    """A request's body of `length` bytes, read a piece at a time within BODY_TIME."""

    def __init__(self, rfile, connection, length):
        self.rfile = rfile
        self.connection = connection
        self.left = length
        self.deadline = time.monotonic() + BODY_TIME

    def read(self):
        """The body's next piece; b"" at its end."""
        if self.left == 0:
            return b""
        time_left = self.deadline - time.monotonic()
        if time_left <= 0:
            raise BadReport(f"the body took more than {BODY_TIME} s")
        try:
            self.connection.settimeout(min(SOCKET_TIMEOUT, time_left))
            # read1 returns after one receive at most, so the deadline holds against a client
            # that trickles its bytes.
            piece = self.rfile.read1(min(self.left, READ_PIECE))
        except OSError as failed:
            raise ClientGone(failed) from None
        if not piece:
            raise BadReport("the body ended early")
        self.left -= len(piece)
        return piece


def discard(rfile, count):
    while count > 0:
        piece = rfile.read(min(count, 1 << 16))
        if not piece:
            break
        count -= len(piece)


class ReportHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SumrixCrashReceiver/1"
    sys_version = ""

    def setup(self):
        self.request.settimeout(SOCKET_TIMEOUT)
        super().setup()

    def reply(self, status, text, headers=()):
        body = (text + "\n").encode()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            if status >= 400:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except OSError as failed:
            # The client left before its answer: nothing to do but drop the connection.
            self.log_message("answer %d not delivered: %s", status, failed)
            self.close_connection = True

    def do_GET(self):
        if self.path != REPORT_PATH:
            self.reply(404, "not found")
        else:
            self.reply(405, "crash reports are sent with POST", [("Allow", "POST")])

    do_HEAD = do_GET

    def do_POST(self):
        if self.path != REPORT_PATH:
            self.reply(404, "not found")
            return
        if not self.server.slots.acquire(blocking=False):
            self.log_message("refused: busy")
            self.reply_refused(503, "busy, send the report later",
                               min(self.body_length(0), DISCARD_LIMIT), [("Retry-After", "60")])
            return
        body = None
        try:
            length = self.check_headers()
            body = BodyReader(self.rfile, self.connection, length)
            folder, record = self.server.store.save(body.read, self.client_address[0],
                                                     self.server.scheme)
        except BadReport as refused:
            self.log_message("refused: %s", refused)
            # The rest of the body, up to a limit, is read and dropped, so that the client,
            # still sending, gets the answer rather than a reset connection.
            self.reply_refused(400, str(refused), 0 if body is None else body.left)
            return
        except ClientGone as gone:
            self.log_message("dropped: %s", gone)
            self.close_connection = True
            return
        except OSError as failed:
            self.log_message("not stored: %s", failed)
            self.reply(500, "the report could not be stored")
            return
        finally:
            self.server.slots.release()
        self.log_message("stored %s (fname=%s ver=%s code=%s, log %s bytes, dump %s bytes)",
                         folder, record["fname"], record["ver"], record["code"],
                         record.get("log_bytes", "no"), record["dump_bytes"])
        self.reply(200, "stored " + os.path.basename(folder))

    def reply_refused(self, status, text, unread, headers=()):
        try:
            discard(self.rfile, min(unread, DISCARD_LIMIT))
        except OSError:
            self.close_connection = True
            return
        self.reply(status, text, headers)

    def body_length(self, otherwise):
        """The Content-Length given once as plain ASCII digits, else `otherwise`."""
        lengths = self.headers.get_all("Content-Length") or []
        if len(lengths) != 1 or not re.fullmatch(r"[0-9]{1,20}", lengths[0].strip()):
            return otherwise
        return int(lengths[0])

    def check_headers(self):
        """The body's length, when the headers announce a report that may be read."""
        if self.headers.get("Transfer-Encoding"):
            raise BadReport("a body must come with Content-Length")
        media = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if media != FORM_TYPE:
            raise BadReport("the body must be " + FORM_TYPE)
        length = self.body_length(None)
        if length is None:
            raise BadReport("a body must come with one Content-Length of ASCII digits")
        if length > self.server.max_body:
            try:
                discard(self.rfile, min(length, DISCARD_LIMIT))
            except OSError:
                pass
            raise BadReport(f"the body is over {self.server.max_body} bytes")
        return length

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s %s\n" % (self.server.scheme, escaped(self.client_address[0]),
                                         escaped(fmt % args)))


class ReceiverServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scheme, store, max_body, slots, tls=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, ReportHandler)
        self.scheme = scheme
        self.store = store
        self.max_body = max_body
        self.slots = slots
        self.tls = tls

    def handle_error(self, request, client_address):
        # A fault of the receiver itself: the traceback on one escaped line.
        sys.stderr.write(f"{self.scheme} {escaped(client_address[0])} internal error: "
                         f"{escaped(traceback.format_exc())}\n")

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
            sys.stderr.write(f"https {escaped(client_address[0])} handshake failed: "
                             f"{escaped(failed)}\n")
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


def number(low, high=None):
    """An argparse type: a whole number from `low` to `high` (no upper bound when None)."""

    def parse(text):
        if not re.fullmatch(r"[0-9]+", text, re.ASCII) or int(text) < low or (
                high is not None and int(text) > high):
            upper = "" if high is None else f" to {high}"
            raise argparse.ArgumentTypeError(f"{text!r} is not a number from {low}{upper}")
        return int(text)

    return parse


def main(argv=None):
    parser = argparse.ArgumentParser(description="Receives Sumrix crash reports.")
    parser.add_argument("--dir", required=True, help="folder that receives one folder per report")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    parser.add_argument("--http-port", type=number(0, 65535), default=80,
                        help="plain HTTP port (80); 0: none")
    parser.add_argument("--https-port", type=number(0, 65535), default=443,
                        help="HTTPS port (443), served when --cert and --key are given")
    parser.add_argument("--cert", help="PEM certificate chain for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--max-body", type=number(1), default=128 << 20,
                        help="largest body accepted, in bytes (128 MiB)")
    parser.add_argument("--max-inflated", type=number(1), default=256 << 20,
                        help="largest inflated report, log and minidump together, in bytes "
                             "(256 MiB)")
    parser.add_argument("--max-requests", type=number(1), default=4,
                        help="reports taken in at once; more are answered 503 (4)")
    args = parser.parse_args(argv)
    if (args.cert is None) != (args.key is None):
        parser.error("--cert and --key go together")
    if args.cert is None and args.http_port == 0:
        parser.error("nothing to serve: give --http-port, or --cert and --key for HTTPS")
    if os.path.lexists(args.dir) and not os.path.isdir(args.dir):
        parser.error(f"--dir {args.dir} is not a folder")

    # Everything that can fail is tried before the folder is made.
    tls = None
    if args.cert is not None:
        try:
            tls = tls_context(args.cert, args.key)
        except (OSError, ssl.SSLError) as failed:
            parser.error(f"cannot use --cert {args.cert} with --key {args.key}: "
                         f"{failed.strerror or failed}")
    store = Store(args.dir, args.max_inflated)
    slots = threading.BoundedSemaphore(args.max_requests)
    wanted = []
    if tls is not None:
        wanted.append(("https", args.https_port, tls))
    if args.http_port != 0:
        wanted.append(("http", args.http_port, None))
    servers = []
    for scheme, port, context in wanted:
        try:
            servers.append(ReceiverServer((args.bind, port), scheme, store, args.max_body, slots,
                                          context))
        except OSError as failed:
            for server in servers:
                server.server_close()
            parser.exit(1, f"{parser.prog}: error: cannot listen on {args.bind} port {port} "
                           f"({scheme}): {failed.strerror or failed}\n")
    try:
        store.create()
    except OSError as failed:
        for server in servers:
            server.server_close()
        parser.exit(1, f"{parser.prog}: error: cannot make --dir {args.dir}: "
                       f"{failed.strerror or failed}\n")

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
