"""Servers the crash report tests talk to on loopback: the project's report receiver
(scripts/crash_receiver.py), a TLS port that breaks every handshake, and a server that answers
with a body of a given size; certificates made with the openssl tool for them.

The ports the program itself uses, 443 and 80 on 127.0.0.1, are taken under a lock that every
test run on this machine shares, so that two runs never fight over them."""

import contextlib
import fcntl
import json
import socket
import subprocess
import sys
import threading
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RECEIVER = REPO / "scripts" / "crash_receiver.py"
RECORDING_RECEIVER = Path(__file__).resolve().parent / "recording_receiver.py"
LOOPBACK = "127.0.0.1"
PORT_LOCK = Path("/tmp/sumrix-loopback-443-80.lock")

# A TLS alert record: fatal handshake_failure.
HANDSHAKE_FAILURE_ALERT = bytes([0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x28])


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def program_ports():
    """Holds 127.0.0.1:443 and :80 for this test alone, across all test runs on the machine."""
    with open(PORT_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 signed by it, and a self-signed
    certificate for 127.0.0.1 that no CA vouches for. Returns a dict of their paths."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Sumrix test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    (folder / "server.ext").write_text(
        "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1",
             cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
             cwd=folder)
    _openssl("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", cwd=folder)
    return {name: folder / name for name in
            ("ca.pem", "server.pem", "server.key", "rogue.pem", "rogue.key")}


class Receiver:
    """scripts/crash_receiver.py as a child process, storing into `folder`. A port of FREE is
    any free one (self.port names it); should another process take it first, the receiver is
    started again on another. With `record`, every request it is sent is noted beside `folder`,
    for requests() (tests/cli/recording_receiver.py runs it)."""

    FREE = "free"

    def __init__(self, folder, http_port=None, https_port=None, cert=None, key=None,
                 extra=(), record=False):
        self.folder = Path(folder)
        self.record = self.folder.with_name(self.folder.name + ".requests.jsonl")
        program = [str(RECORDING_RECEIVER), str(self.record)] if record else [str(RECEIVER)]
        for attempt in range(5):
            http = free_port() if http_port == self.FREE else http_port
            https = free_port() if https_port == self.FREE else https_port
            args = [sys.executable, *program, "--dir", str(self.folder), "--bind", LOOPBACK,
                    "--http-port", str(http or 0), *extra]
            if https is not None:
                args += ["--https-port", str(https), "--cert", str(cert), "--key", str(key)]
            self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True)
            expected = (http is not None) + (https is not None)
            self.listening = [self.process.stdout.readline() for _ in range(expected)]
            if all(line.startswith("listening ") for line in self.listening):
                break
            self.process.wait(10)
            error = self.process.stderr.read()
            self.process.stderr.close()
            self.process.stdout.close()
            assert "Address already in use" in error and attempt < 4, error
        self.port = https if https is not None else http
        self.http_port, self.https_port = http, https

    def reports(self):
        """Each stored report as (fields, log bytes or None, minidump bytes), oldest first."""
        found = []
        for folder in sorted(p for p in self.folder.iterdir() if not p.name.startswith(".")):
            log = folder / "log.txt"
            found.append((json.loads((folder / "fields.json").read_text()),
                          log.read_bytes() if log.exists() else None,
                          (folder / "minidump.dmp").read_bytes()))
        return found

    def requests(self):
        """Each request received (with `record`), oldest first, as a dict: "line" (the request line), "headers"
        (a list of [name, value] as they came) and "body" (the bytes the receiver read)."""
        if not self.record.exists():
            return []
        found = []
        for line in self.record.read_text(encoding="utf-8").splitlines():
            request = json.loads(line)
            request["body"] = request["body"].encode("latin-1")
            found.append(request)
        return found

    def stop(self):
        self.process.terminate()
        try:
            _, err = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        return err

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class _ThreadServer:
    """A listening socket on 127.0.0.1 whose connections a thread serves with `serve`."""

    def __init__(self, port, serve):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((LOOPBACK, port))
        self.socket.listen(8)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.received = []
        self._serve = serve
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            self.connections += 1
            with conn:
                conn.settimeout(10)
                try:
                    self._serve(self, conn)
                except OSError:
                    pass

    def close(self):
        # A thread blocked in accept() keeps the port listening past close(); shutdown wakes it.
        with contextlib.suppress(OSError):
            self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def tls_breaker(port):
    """Answers every TLS ClientHello with a fatal handshake_failure alert and hangs up; keeps
    what each connection sent first."""

    def serve(server, conn):
        server.received.append(conn.recv(65536))
        conn.sendall(HANDSHAKE_FAILURE_ALERT)

    return _ThreadServer(port, serve)


def sized_reply_server(size):
    """Plain HTTP on a free port: any request gets 200 and a body of `size` bytes."""
    chunk = bytes(range(256)) * 256

    def serve(server, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return
            data += piece
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(rest) < length:
            piece = conn.recv(65536)
            if not piece:
                return
            rest += piece
        server.received.append(head + b"\r\n\r\n" + rest)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
        left = size
        while left:
            piece = chunk[:min(left, len(chunk))]
            conn.sendall(piece)
            left -= len(piece)

    return _ThreadServer(0, serve)


def form_fields(body):
    """The fields of a report form body as a dict of str."""
    return dict(pair.split("=", 1) for pair in body.decode("ascii").split("&"))
