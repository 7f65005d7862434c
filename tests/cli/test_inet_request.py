"""The crash report's HTTP client, TInetRequest, against real servers on loopback: libcurl on
Linux, WinINet under Wine. The test tool built beside the program (upload_tool) makes one request
and prints its status, error text and reply; the servers are the report receiver, a TLS port that
breaks every handshake, and a server that replies with a body of a chosen size."""

import os
import re
import subprocess
import time
from dataclasses import dataclass

import pytest

from report_servers import (LOOPBACK, Receiver, form_fields, free_port, make_certificates,
                            program_ports, sized_reply_server, tls_breaker)
from sumrix_cli import built_beside

FORM, HTTPS, GET = 0x20, 0x04, 0x02
REPLY_MAXIMUM = 20 * 1024 * 1024
REPLY_STEP = 32 * 1024
BODY = b"fname=sumrix_exception.dmp&ver=1.2.3&code=c0000005&osver=06/01/00/00/00/00&data=eJwrSS0uAQAEXQHB"


@dataclass
class Outcome:
    status: int
    error: str
    used: int
    size: int
    reply: bytes
    stderr: str
    seconds: float


class UploadTool:
    def __init__(self, path, target):
        self.path = path
        self.target = target

    def request(self, tmp_path, host, path, options, body=BODY, trust=None, timeout=180):
        """Runs one TInetRequest. Trace lines come on standard error: through the system log's
        copy there on Linux, as Wine's debug-string warnings under Wine."""
        body_file = tmp_path / "body"
        body_file.write_bytes(body)
        reply_file = tmp_path / "reply"
        args = ["request"]
        if trust is not None:
            args += ["--trust", self.target.arg(trust)]
        args += [host, path, "%x" % options, self.target.arg(body_file) if body else "-",
                 self.target.arg(reply_file)]
        started = time.monotonic()
        run = subprocess.run(self.target.command(self.path) + args, capture_output=True,
                             timeout=timeout, stdin=subprocess.DEVNULL,
                             env={**os.environ, "SUMRIX_WINEDEBUG": "-all,warn+debugstr"})
        seconds = time.monotonic() - started
        out = run.stdout.decode("utf-8", "replace")
        assert run.returncode == 0, (run.returncode, out, run.stderr)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        used, size = (int(n) for n in values["reply"].split("/"))
        error = values["error"].replace("\\n", "\n").replace("\\\\", "\\")
        return Outcome(int(values["status"]), error, used, size, reply_file.read_bytes(),
                       run.stderr.decode("utf-8", "replace"), seconds)


@pytest.fixture(scope="session")
def tool(sumrix, target):
    return UploadTool(built_beside(sumrix, "upload_tool"), target)


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def receiver(tmp_path):
    with Receiver(tmp_path / "reports", http_port=Receiver.FREE) as r:
        yield r


def native_only(target, why):
    if not target.native_posix:
        pytest.skip(why)


# The number a TLS handshake failure carries: WinINet's own, or libcurl's CURLcode for it.
def channel_error(target):
    return 35 if target.native_posix else 12157


def test_url_host_with_port_posts_the_form(tool, receiver, tmp_path):
    url = f"http://{LOOPBACK}:{receiver.port}/exp_upd.md"
    out = tool.request(tmp_path, url, "/ignored/because/the/url/has/a/path", FORM)
    assert (out.status, out.error) == (200, "")
    assert out.reply.startswith(b"stored ") and out.used == len(out.reply)
    assert out.size == out.used + 1
    [(fields, log, dump)] = receiver.reports()
    assert fields["fname"] == "sumrix_exception.dmp" and fields["code"] == "c0000005"
    assert fields["scheme"] == "http" and log is None and dump == b"test"


def test_get_is_sent_as_get(tool, receiver, tmp_path):
    url = f"http://{LOOPBACK}:{receiver.port}/exp_upd.md"
    out = tool.request(tmp_path, url, "/", FORM | GET, body=b"")
    assert out.status == 405
    assert out.reply == b"crash reports are sent with POST\n"
    assert out.error == "" and receiver.reports() == []


def test_json_content_type_is_refused_by_the_receiver(tool, receiver, tmp_path):
    # Options 0 name no form: the body goes as JSON, which the receiver does not take.
    out = tool.request(tmp_path, f"http://{LOOPBACK}:{receiver.port}/exp_upd.md", "/", 0)
    assert out.status == 400
    assert b"application/x-www-form-urlencoded" in out.reply


def test_ftp_url_is_refused_before_anything_is_sent(tool, tmp_path, target):
    out = tool.request(tmp_path, f"ftp://{LOOPBACK}/exp_upd.md", "/", FORM)
    assert out.status == 0 and out.used == 0
    assert re.fullmatch(r"URL parse err -?\d+\n", out.error), out.error
    assert "Scheme not http/https" in out.stderr


def test_no_server_fails_at_once(tool, tmp_path, target):
    port = free_port()
    out = tool.request(tmp_path, f"http://{LOOPBACK}:{port}/exp_upd.md", "/", FORM, timeout=60)
    assert out.status == 0
    # Connection refused: libcurl's CURLE_COULDNT_CONNECT (7), WinINet's 12029.
    assert out.error == "HttpSendRequest err %d\n" % (7 if target.native_posix else 12029)
    assert out.seconds < 30


@pytest.mark.parametrize("extra", [0, 1])
def test_reply_limit_is_twenty_mebibytes_less_one_step(tool, tmp_path, extra):
    size = REPLY_MAXIMUM - REPLY_STEP + extra
    with sized_reply_server(size) as server:
        out = tool.request(tmp_path, f"http://{LOOPBACK}:{server.port}/big", "/", FORM)
    assert out.status == 200
    if extra == 0:
        assert out.error == "" and out.used == size and out.size == size + 1
        assert out.reply == (bytes(range(256)) * (size // 256 + 1))[:size]
    else:
        assert re.fullmatch(r"vbuf grow err -?\d+\n", out.error), out.error
        assert out.used == 0 and out.reply == b""


def test_https_with_a_trusted_certificate(tool, tmp_path, certs, target):
    native_only(target, "WinINet trusts the system's store only: Wine's is the host's, which the "
                        "test CA is not in")
    with Receiver(tmp_path / "reports", https_port=Receiver.FREE, cert=certs["server.pem"],
                  key=certs["server.key"]) as r:
        out = tool.request(tmp_path, f"https://{LOOPBACK}:{r.port}/exp_upd.md", "/", FORM,
                           trust=certs["ca.pem"])
        assert (out.status, out.error) == (200, "")
        [(fields, _, _)] = r.reports()
        assert fields["scheme"] == "https"


def test_failed_handshake_is_retried_once_over_plain_http(tool, tmp_path, target):
    with program_ports(), tls_breaker(443) as breaker, \
            Receiver(tmp_path / "reports", http_port=80) as r:
        out = tool.request(tmp_path, LOOPBACK, "/exp_upd.md", FORM | HTTPS)
        assert out.status == 200
        assert out.error == "HttpSendRequest err %d\n" % channel_error(target)
        # The handshake was tried on 443 (WinINet tries twice itself, a second time with older
        # protocol versions), then one report came over HTTP, with the body sent.
        assert breaker.received[0][:1] == b"\x16"
        assert breaker.connections == (1 if target.native_posix else 2)
        [(fields, _, dump)] = r.reports()
        assert fields["scheme"] == "http" and dump == b"test"
        assert fields == {**fields, **{k: v for k, v in form_fields(BODY).items()
                                       if k in ("fname", "ver", "code", "osver")}}


def test_refused_certificate_is_not_retried(tool, tmp_path, certs, target):
    with program_ports(), \
            Receiver(tmp_path / "tls", https_port=443, cert=certs["rogue.pem"],
                     key=certs["rogue.key"]) as tls, \
            Receiver(tmp_path / "plain", http_port=80) as plain:
        out = tool.request(tmp_path, LOOPBACK, "/exp_upd.md", FORM | HTTPS,
                           trust=certs["ca.pem"])
        assert out.status == 0
        m = re.fullmatch(r"HttpSendRequest err (-?\d+)\n", out.error)
        assert m, out.error
        assert int(m[1]) != channel_error(target)
        if target.native_posix:
            assert int(m[1]) == 60  # CURLE_PEER_FAILED_VERIFICATION
        assert tls.reports() == [] and plain.reports() == []


@pytest.mark.parametrize("length", [100, 5000])
def test_request_trace_shows_at_most_300_bytes_of_the_body(tool, tmp_path, target, length):
    body = bytes(b"abcdefghij"[i % 10] for i in range(length))
    with sized_reply_server(0) as server:
        out = tool.request(tmp_path, f"http://{LOOPBACK}:{server.port}/exp_upd.md", "/", FORM,
                           body=body)
        assert out.status == 200 and server.received[0].endswith(b"\r\n\r\n" + body)
    line = f"host={LOOPBACK} path=/exp_upd.md data_len={length} data="
    assert line in out.stderr
    if target.native_posix:
        # Wine shortens long debug strings itself; the system log's copy is whole.
        assert line + body[:300].decode() + "\n" in out.stderr
