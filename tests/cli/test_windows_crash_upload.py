"""The crash report of the Windows build under Wine. The crash path never offers the upload under
Wine, so a crash of the report probe (crash_report_probe.exe, whose report server is 127.0.0.1)
only shows the crash folder, which the probe prints instead of opening a window; the probe's
upload command then sends the files of that crash through UploadCrashReport, as Yes would.

Wine's WinINet checks a server's certificate against the host's trust store, which the tests' CA
is not in: the report reaches the receiver through the single retry over plain HTTP, after a TLS
port that breaks every handshake. Runs go through the probe's --temp launcher, which points TMP
and TEMP at the test's folder (see test_windows_crash_capture.py)."""

import base64
import re
import subprocess
import time
import zlib

import pytest

from crash_log import DUMP_NAME, LOG_NAME, LOG_TAIL
from report_servers import Receiver, form_fields, program_ports, tls_breaker
from sumrix_cli import built_beside
from wine_private import private_wine_prefix


@pytest.fixture(scope="module", autouse=True)
def own_wine_prefix(target, tmp_path_factory):
    """The module's programs run in a Wine prefix of their own, whose every process (the desktop
    process among them) is ended when the module is done."""
    if target.native_posix:
        yield None
        return
    yield from private_wine_prefix(target, tmp_path_factory)


@pytest.fixture(scope="module")
def report_probe(sumrix, target):
    if target.native_posix:
        pytest.skip("Windows builds only")
    return built_beside(sumrix, "crash_report_probe")


class WineRun:
    def __init__(self, target, probe):
        self.target = target
        self.probe = probe

    def __call__(self, folder, *args, timeout=150):
        """The probe's exit code, the folder views it printed, and the seconds it took."""
        command = self.target.command(self.probe) + ["--temp", self.target.arg(folder), *args]
        started = time.monotonic()
        run = subprocess.run(command, capture_output=True, timeout=timeout,
                             stdin=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        m = re.search(rb"probe exit=([0-9A-F]{8})", run.stdout)
        assert m, f"the launcher said {run.stdout!r}, stderr {run.stderr!r}"
        views = [line[len("folder view: "):].split("|")
                 for line in run.stdout.decode("utf-8").splitlines()
                 if line.startswith("folder view: ")]
        return int(m[1], 16), views, seconds


@pytest.fixture
def run(target, report_probe):
    return WineRun(target, report_probe)


@pytest.fixture
def servers(tmp_path):
    """A TLS port on 443 that breaks every handshake, and the receiver on 80."""
    with program_ports(), tls_breaker(443) as breaker, \
            Receiver(tmp_path / "reports", http_port=80, record=True) as receiver:
        receiver.breaker = breaker
        yield receiver


def windows_folder(target, folder):
    return target.arg(folder).rstrip("\\")


def test_a_crash_asks_nothing_sends_nothing_and_shows_both_files(run, servers, target, tmp_path):
    code, views, _ = run(tmp_path, "null-write")
    assert code == 0xC0000005
    folder = windows_folder(target, tmp_path)
    assert views == [[folder, folder + "\\" + LOG_NAME, folder + "\\" + DUMP_NAME]]
    assert servers.reports() == [] and servers.breaker.connections == 0


def test_upload_sends_the_log_tail_and_the_dump(run, servers, target, facts, tmp_path):
    # An earlier log of 2,000,000 bytes: only the last 524,288 of the whole log travel.
    (tmp_path / LOG_NAME).write_bytes(bytes(b"earlier entries "[i % 16] for i in range(2_000_000)))
    assert run(tmp_path, "null-write")[0] == 0xC0000005
    code, views, _ = run(tmp_path, "upload", "c0000005")
    assert code == 0 and views == []
    [(fields, log, dump)] = servers.reports()
    assert (fields["fname"], fields["ver"], fields["code"]) == (DUMP_NAME, facts.version, "c0000005")
    assert re.fullmatch(r"[0-9a-f]{2,}(/[0-9a-f]{2,}){5}", fields["osver"])
    assert fields["scheme"] == "http" and servers.breaker.connections >= 1
    assert log == (tmp_path / LOG_NAME).read_bytes()[-LOG_TAIL:]
    assert dump == zlib.decompress((tmp_path / DUMP_NAME).read_bytes())
    assert dump[:4] == b"MDMP"


def test_the_report_request_is_the_form_with_only_the_headers_it_needs(run, servers, tmp_path):
    assert run(tmp_path, "null-write")[0] == 0xC0000005
    assert run(tmp_path, "upload", "c0000005")[0] == 0
    # The TLS attempt broke at its handshake: the receiver saw the retry over plain HTTP only.
    [request] = servers.requests()
    body = request["body"]
    assert request["line"] == "POST /exp_upd.md HTTP/1.1"
    # Exactly these, each once: the program's user agent, which is empty; WinINet's
    # "Cache-Control" for a request that must not be answered from a cache; nothing of the
    # user's.
    assert len({name.lower() for name, _ in request["headers"]}) == len(request["headers"])
    assert dict(request["headers"]) == {
        "Host": "127.0.0.1",
        "Content-Length": str(len(body)),
        "User-Agent": "",
        "Cache-Control": "no-cache",
        "Content-Type": "application/x-www-form-urlencoded",
    }
    # The length covers the whole form: its last field is the whole dump file.
    fields = form_fields(body)
    assert list(fields) == ["fname", "ver", "code", "osver", "log", "data"]
    dump = (tmp_path / DUMP_NAME).read_bytes()
    assert fields["data"] == base64.urlsafe_b64encode(dump).rstrip(b"=").decode()


def test_upload_without_a_dump_sends_nothing(run, servers, tmp_path):
    (tmp_path / LOG_NAME).write_bytes(b"a log without its dump\r\n")
    assert run(tmp_path, "upload", "80000003")[0] == 0
    assert servers.reports() == [] and servers.breaker.connections == 0


def test_upload_with_no_server_at_all_ends_at_once(run, tmp_path):
    assert run(tmp_path, "null-write")[0] == 0xC0000005
    with program_ports():
        code, _, seconds = run(tmp_path, "upload", "c0000005")
    assert code == 0 and seconds < 30


@pytest.mark.parametrize("length, selected", [(237, True), (238, False)])
def test_a_folder_path_of_238_characters_leaves_both_files_unselected(
        run, target, tmp_path, length, selected):
    # The folder as the program sees it ends with a backslash: "Z:" and the Linux path, then it.
    base = windows_folder(target, tmp_path) + "\\"
    folder = tmp_path / ("d" * (length - len(base) - 1))
    folder.mkdir()
    assert len(windows_folder(target, folder) + "\\") == length
    code, views, _ = run(folder, "null-write")
    assert code == 0xC0000005
    assert (folder / LOG_NAME).exists() and (folder / DUMP_NAME).exists()
    shown = windows_folder(target, folder)
    items = [shown + "\\" + LOG_NAME, shown + "\\" + DUMP_NAME] if selected else ["", ""]
    assert views == [[shown, *items]]
