"""The maintainers' report receiver, scripts/crash_receiver.py: what it stores, what it refuses,
and that nothing a client sends makes it write outside its folder. It depends on no build, so
only the main Linux build's run tests it."""

import base64
import concurrent.futures
import contextlib
import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import time
import zlib

import pytest

from report_servers import LOOPBACK, RECEIVER, Receiver, make_certificates
from sumrix_cli import sanitized


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def form(log=b"crash log\r\n", dump=b"MDMP minidump", **fields):
    values = {"fname": "sumrix_exception.dmp", "ver": "1.2.3", "code": "c0000005",
              "osver": "0a/00/4aa5/00/00/100"}
    if log is not None:
        values["log"] = b64url(zlib.compress(log))
    values["data"] = b64url(zlib.compress(dump))
    values.update(fields)
    return "&".join(f"{k}={v}" for k, v in values.items() if v is not None).encode()


def post(port, body, context=None, headers=None, path="/exp_upd.md", method="POST"):
    if context is None:
        conn = http.client.HTTPConnection(LOOPBACK, port, timeout=30)
    else:
        conn = http.client.HTTPSConnection(LOOPBACK, port, timeout=30, context=context)
    with contextlib.closing(conn):
        conn.request(method, path, body=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", **(headers or {})})
        response = conn.getresponse()
        return response.status, response.read()


@pytest.fixture(autouse=True)
def main_build_only(sumrix, target):
    if not target.native_posix or sanitized(sumrix.binary):
        pytest.skip("the receiver is a script: the main Linux build's run tests it")


@pytest.fixture
def receiver(tmp_path):
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE,
                  extra=["--max-body", "100000", "--max-inflated", "50000"]) as r:
        yield r


def test_report_over_http_and_https_is_stored_whole(tmp_path):
    certs = make_certificates(tmp_path / "certs")
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE, https_port=Receiver.FREE,
                  cert=certs["server.pem"], key=certs["server.key"]) as r:
        http_port, https_port = r.http_port, r.https_port
        context = ssl.create_default_context(cafile=str(certs["ca.pem"]))
        status, reply = post(https_port, form(log=b"tail\r\n", dump=b"MDMP" + bytes(300)), context)
        assert status == 200 and reply.startswith(b"stored ")
        status, _ = post(http_port, form(log=None, code="80000003"))
        assert status == 200
        first, second = r.reports()
    fields, log, dump = first
    assert (fields["fname"], fields["ver"], fields["code"], fields["osver"], fields["scheme"]) == (
        "sumrix_exception.dmp", "1.2.3", "c0000005", "0a/00/4aa5/00/00/100", "https")
    assert log == b"tail\r\n" and dump == b"MDMP" + bytes(300)
    assert fields["log_bytes"] == 6 and fields["dump_bytes"] == 304
    assert second[0]["code"] == "80000003" and second[1] is None
    folder = sorted(p for p in (tmp_path / "reports").iterdir())[0]
    assert sorted(p.name for p in folder.iterdir()) == ["fields.json", "log.txt", "minidump.dmp"]


def test_form_built_by_the_program_carries_the_log_tail(receiver, tmp_path, sumrix):
    """The program's own form builder (through the test tool) and the receiver agree: a log of
    2,000,000 bytes arrives as its last 524,288."""
    log = bytes((i * 7 + i // 1000) % 251 for i in range(2_000_000))
    dump = zlib.compress(b"MDMP" + os.urandom(20_000))
    (tmp_path / "log").write_bytes(log)
    (tmp_path / "dump").write_bytes(dump)
    tool = sumrix.binary.parent / "upload_tool"
    run = subprocess.run([str(tool), "form", str(tmp_path / "log"), str(tmp_path / "dump"),
                          "c0000005", str(tmp_path / "body")], capture_output=True, check=True)
    body = (tmp_path / "body").read_bytes()
    assert run.stdout.decode().strip() == f"length={len(body)}"
    with Receiver(tmp_path / "big", http_port=Receiver.FREE) as r:
        assert post(r.port, body)[0] == 200
        [(fields, stored_log, stored_dump)] = r.reports()
    assert stored_log == log[-524_288:]
    assert stored_dump == zlib.decompress(dump)


def test_oversized_body_is_refused_unread(receiver):
    status, reply = post(receiver.port, b"x" * 100_001)
    assert status == 400 and b"over 100000 bytes" in reply
    assert receiver.reports() == []


@pytest.mark.parametrize("body, why", [
    (form(data=None), b"missing data"),
    (form(extra="1"), b"unknown field"),
    (form() + b"&ver=1", b"given twice"),
    (form() + b"&novalue", b"without '='"),
    (form(code="C0000005"), b"code is malformed"),
    (form(fname="../../etc/passwd"), b"fname is malformed"),
    (form(fname="a%2F..%2Fb"), b"fname is malformed"),
    (form(data="AAAAA"), b"not base64url"),
    (form(data=b64url(b"not zlib at all")), b"not a zlib stream"),
    (form(log=None) + b"&log=" + b64url(zlib.compress(b"x"))[:-2].encode(), b"log"),
    (form(data=b64url(zlib.compress(b"z" * 60_000))), b"more than 50000 bytes"),
    ("fname=é".encode(), b"not ASCII"),
], ids=lambda value: value.decode() if isinstance(value, bytes) and len(value) < 40 else None)
def test_malformed_forms_are_refused_and_nothing_is_kept(receiver, body, why):
    status, reply = post(receiver.port, body)
    assert status == 400 and why in reply, reply
    # No report, and no half-made one.
    assert list(receiver.folder.iterdir()) == []


def test_other_requests(receiver):
    assert post(receiver.port, form(), path="/other")[0] == 404
    assert post(receiver.port, None, method="GET")[0] == 405
    assert post(receiver.port, form(), headers={"Content-Type": "application/json"})[0] == 400
    # A chunked body, sent in one piece: the receiver answers and closes after the headers, and
    # a client that sent the chunks one by one could find the connection closed mid-way.
    body = form()
    request = (b"POST /exp_upd.md HTTP/1.1\r\nHost: %s\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n"
               b"\r\n%x\r\n%s\r\n0\r\n\r\n") % (LOOPBACK.encode(), len(body), body)
    with socket.create_connection((LOOPBACK, receiver.port), timeout=30) as conn:
        conn.sendall(request)
        status_line = conn.makefile("rb").readline()
    assert status_line.split()[1] == b"400", status_line
    assert receiver.reports() == []


def test_fields_never_name_a_file(receiver, tmp_path):
    """Names that would lead elsewhere as paths are only text in fields.json."""
    before = sorted(p.name for p in tmp_path.iterdir())
    for name in ("..", ".", "-", "fields.json"):
        assert post(receiver.port, form(fname=name, ver=".."))[0] == 200
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    reports = receiver.reports()
    assert [fields["fname"] for fields, _, _ in reports] == ["..", ".", "-", "fields.json"]
    for folder in receiver.folder.iterdir():
        assert sorted(p.name for p in folder.iterdir()) == ["fields.json", "log.txt",
                                                            "minidump.dmp"]
        assert json.loads((folder / "fields.json").read_text())["ver"] == ".."


def zlib_of_zeros(size):
    """A zlib stream of `size` zero bytes, made a piece at a time."""
    packer = zlib.compressobj(9)
    piece = bytes(1 << 20)
    parts = []
    for at in range(0, size, len(piece)):
        parts.append(packer.compress(piece[:min(len(piece), size - at)]))
    parts.append(packer.flush())
    return b"".join(parts)


def test_whole_report_inflating_past_the_default_bound_is_refused(tmp_path):
    """Log and dump each well under the bound, together over it: 257 MiB from about 260 KB."""
    log, dump = zlib_of_zeros(128 << 20), zlib_of_zeros(129 << 20)
    body = form(log=None, data=b64url(dump)) + b"&log=" + b64url(log).encode()
    assert len(body) < 400_000
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE) as r:
        status, reply = post(r.port, body)
        assert status == 400 and b"more than 268435456 bytes" in reply, reply
        assert list(r.folder.iterdir()) == []


@pytest.mark.parametrize("log_size, dump_size, stored", [
    (30_000, 20_000, True),
    (30_000, 20_001, False),
    (None, 50_001, False),
    (50_001, 10, False),
])
def test_inflated_bound_covers_log_and_dump_together(receiver, log_size, dump_size, stored):
    dump = b"MDMP" + bytes(dump_size - 4)
    body = form(log=None if log_size is None else bytes(log_size), dump=dump)
    status, reply = post(receiver.port, body)
    if stored:
        assert status == 200, reply
        [(fields, log, kept)] = receiver.reports()
        assert (fields["log_bytes"], fields["dump_bytes"]) == (log_size, dump_size)
    else:
        assert status == 400 and b"inflates to more than 50000 bytes" in reply, reply
        assert list(receiver.folder.iterdir()) == []


def test_an_uncompressed_dump_counts_against_the_bound(receiver):
    dump = b"MDMP" + bytes(40_000)
    status, reply = post(receiver.port, form(log=bytes(20_000), data=b64url(dump)))
    assert status == 400 and b"more than 50000 bytes" in reply, reply


def peak_memory(pid):
    """The process's peak resident memory (VmHWM) in bytes."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


@pytest.fixture(scope="module")
def big_report():
    """A valid report of nearly 128 MiB: an incompressible dump of 92 MiB."""
    dump = b"MDMP" + os.urandom((92 << 20) - 4)
    body = form(log=b"x" * 1000, data=b64url(zlib.compress(dump, 1)))
    assert 120 << 20 < len(body) <= 128 << 20
    return body, hashlib.sha256(dump).hexdigest()


@pytest.mark.parametrize("clients", [1, 4])
def test_bodies_are_streamed_with_little_memory(tmp_path, big_report, clients):
    body, digest = big_report
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE) as r:
        # One small report first, so that the baseline holds what serving a request loads.
        assert post(r.port, form())[0] == 200
        before = peak_memory(r.process.pid)
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            results = list(pool.map(lambda _: post(r.port, body), range(clients)))
        grown = peak_memory(r.process.pid) - before
        assert [status for status, _ in results] == [200] * clients, results
        stored = [hashlib.sha256(dump).hexdigest() for _, _, dump in r.reports()[1:]]
    assert stored == [digest] * clients
    assert grown < clients * (64 << 20), f"{grown >> 20} MiB for {clients} bodies"


def start_post(port, body_length):
    """A POST whose headers are sent and whose body is not: the receiver waits for it."""
    conn = socket.create_connection((LOOPBACK, port), timeout=30)
    conn.sendall(b"POST /exp_upd.md HTTP/1.1\r\nHost: x\r\n"
                 b"Content-Type: application/x-www-form-urlencoded\r\n"
                 b"Content-Length: %d\r\n\r\n" % body_length)
    return conn


def status_of(conn):
    with conn, conn.makefile("rb") as reply:
        return int(reply.readline().split()[1])


def test_requests_past_the_bound_are_answered_503(tmp_path):
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE,
                  extra=["--max-requests", "2"]) as r:
        body = form()
        waiting = [start_post(r.port, len(body)) for _ in range(2)]
        # Both hold their slots once a third request is turned away; until then (each is taken
        # up by a thread of its own) a malformed one gets a slot and 400, and nothing is stored.
        # A loaded machine may take long to start those threads: the wait is bounded generously.
        deadline = time.monotonic() + 120
        while True:
            status, reply = post(r.port, b"x")
            if status == 503 or time.monotonic() > deadline:
                break
            assert status == 400
            time.sleep(0.1)
        assert status == 503 and b"busy" in reply, (status, reply)
        for conn in waiting:
            conn.sendall(body)
        assert [status_of(conn) for conn in waiting] == [200, 200]
        # The slots are free again, also after a refused request.
        assert post(r.port, b"x")[0] == 400
        assert post(r.port, body)[0] == 200
        assert len(r.reports()) == 3


@pytest.mark.parametrize("value", [b"\xb2", b"\xb9\xb2", b"+5", b"-1", b"0x10", b"1 2"])
def test_content_length_of_anything_but_ascii_digits_is_refused(receiver, value):
    with socket.create_connection((LOOPBACK, receiver.port), timeout=30) as conn:
        conn.sendall(b"POST /exp_upd.md HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: " + value + b"\r\n\r\n" + form())
        assert status_of(conn) == 400
    assert "Traceback" not in receiver.stop()


def test_log_holds_no_control_character_of_a_request(tmp_path):
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE) as r:
        with socket.create_connection((LOOPBACK, r.port), timeout=30) as conn:
            conn.sendall(b"GET /\x1b[2J\x07fake\x9b1m\x7f HTTP/1.1\r\nHost: x\r\n\r\n")
            assert status_of(conn) == 404
        with socket.create_connection((LOOPBACK, r.port), timeout=30) as conn:
            # A CR inside the line (it ends at LF) and a method made of controls.
            conn.sendall(b"\x1b]0;title\x07\r / HTTP/1.1\r\n\r\n")
            assert status_of(conn) in (400, 501)
        log = r.stop()
    assert [c for c in log.replace("\n", "") if not " " <= c <= "~"] == [], log
    assert "/\\x1b[2J\\x07fake\\x9b1m\\x7f" in log and "\\x1b]0;title\\x07\\x0d" in log, log


@pytest.mark.parametrize("args, says", [
    (["--cert", "missing.pem", "--key", "missing.key"], "cannot use --cert missing.pem"),
    (["--cert", "server.pem"], "--cert and --key go together"),
    (["--http-port", "0"], "nothing to serve"),
    (["--http-port", "65536"], "not a number from 0 to 65535"),
    (["--max-requests", "0"], "not a number from 1"),
    (["--max-inflated", "-5"], "not a number from 1"),
    (["--http-port", "busy"], "cannot listen on 127.0.0.1 port"),
])
def test_arguments_are_checked_before_the_folder_is_made(tmp_path, args, says):
    with socket.socket() as busy:
        busy.bind((LOOPBACK, 0))
        busy.listen()
        args = [str(busy.getsockname()[1]) if a == "busy" else a for a in args]
        run = subprocess.run([sys.executable, str(RECEIVER), "--dir", str(tmp_path / "reports"),
                              "--bind", LOOPBACK, *args], cwd=tmp_path, capture_output=True,
                             text=True, timeout=30)
    assert run.returncode != 0 and says in run.stderr, run.stderr
    assert "Traceback" not in run.stderr
    assert not (tmp_path / "reports").exists()
