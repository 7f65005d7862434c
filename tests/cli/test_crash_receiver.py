"""The maintainers' report receiver, scripts/crash_receiver.py: what it stores, what it refuses,
and that nothing a client sends makes it write outside its folder. It depends on no build, so
only the main Linux build's run tests it."""

import base64
import contextlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import zlib

import pytest

from report_servers import LOOPBACK, Receiver, make_certificates
from sumrix_cli import sanitized


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def form(log=b"crash log\r\n", dump=b"MDMP minidump", **fields):
    values = {"fname": "sumrix_exception.dmp", "ver": "5.7.14", "code": "c0000005",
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
        "sumrix_exception.dmp", "5.7.14", "c0000005", "0a/00/4aa5/00/00/100", "https")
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
