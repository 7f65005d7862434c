"""The crash report end to end: a crash of the report probe (crash_report_probe, the crash probe
with the report receiver on 127.0.0.1 as its server), the question, the upload and the crash
folder shown.

On Linux the signal handler starts the program again as its report child, handing it the crash
files it wrote as open descriptors; the child asks on the controlling terminal (a
pseudo-terminal here, answered by the test), sends the report over TLS to the receiver on
127.0.0.1:443 (the probe trusts the tests' CA, written into the build directory), and shows the
folder through a FileManager1 service on a private session bus, or xdg-open. Under Wine the question is never offered, so the probe's upload command sends the files
of a crash through UploadCrashReport."""

import base64
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import termios
import time
import zlib

import pytest

from crash_log import DUMP_NAME, LOG_NAME, LOG_TAIL
from report_servers import Receiver, form_fields, make_certificates, program_ports
from sumrix_cli import USAGE, _cmake_cache, built_beside, sanitized

QUESTION = b"[y/N] "

FILE_MANAGER = r'''
import json, sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
record = sys.argv[2]

def note(method, uris):
    with open(record, "a") as f:
        f.write(json.dumps([method, [str(u) for u in uris]]) + "\n")

class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass")
    def ShowItems(self, uris, startup):
        note("ShowItems", uris)

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass")
    def ShowFolders(self, uris, startup):
        note("ShowFolders", uris)

name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
print("ready", flush=True)
GLib.MainLoop().run()
'''

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$@" >> {record}
"""


@pytest.fixture(scope="session")
def report_probe(sumrix):
    if sanitized(sumrix.binary):
        pytest.skip("the sanitizer build has no crash probe: its runtime wants the signals")
    return built_beside(sumrix, "crash_report_probe")


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def tls_receiver(report_probe, certs, tmp_path):
    """The receiver on 127.0.0.1:443 with a certificate of the tests' CA, which the probe trusts."""
    with program_ports():
        shutil.copy(certs["ca.pem"], report_probe.parent / "crash-report-test-ca.pem")
        with Receiver(tmp_path / "reports", https_port=443, cert=certs["server.pem"],
                      key=certs["server.key"], record=True) as receiver:
            yield receiver


class Desktop:
    """A desktop session for the report child: a private session bus, a file manager on it that
    notes what it is asked to show (unless left out), and an xdg-open that notes its argument."""

    def __init__(self, folder, file_manager=True):
        folder.mkdir()
        (folder / "bus.conf").write_text(BUS_CONFIG.format(dir=folder))
        self.shown = folder / "shown.jsonl"
        self.opened = folder / "opened.txt"
        bin_dir = folder / "bin"
        bin_dir.mkdir()
        (bin_dir / "xdg-open").write_text(XDG_OPEN.format(record=self.opened))
        (bin_dir / "xdg-open").chmod(0o755)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--print-address", "--config-file", str(folder / "bus.conf")],
            stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        assert self.address.startswith("unix:"), self.address
        self.manager = None
        if file_manager:
            (folder / "fm.py").write_text(FILE_MANAGER)
            self.manager = subprocess.Popen(
                ["/usr/bin/python3", str(folder / "fm.py"), self.address, str(self.shown)],
                stdout=subprocess.PIPE, text=True)
            assert self.manager.stdout.readline().strip() == "ready"
        path = os.environ.get("PATH", "/usr/bin:/bin")
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(WAYLAND_DISPLAY="sumrix-test-display", DBUS_SESSION_BUS_ADDRESS=self.address,
                        PATH=f"{bin_dir}:{path}")

    def calls(self):
        if not self.shown.exists():
            return []
        return [json.loads(line) for line in self.shown.read_text().splitlines()]

    def xdg_opened(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def close(self):
        for p in (self.manager, self.bus):
            if p is not None:
                p.terminate()
                p.wait(10)
                p.stdout.close()


@pytest.fixture
def desktop(tmp_path):
    d = Desktop(tmp_path / "desktop")
    yield d
    d.close()


@pytest.fixture
def bare_desktop(tmp_path):
    d = Desktop(tmp_path / "desktop", file_manager=False)
    yield d
    d.close()


class Crash:
    def __init__(self, tmp_path):
        self.tmpdir = tmp_path / "tmp"
        self.tmpdir.mkdir()
        self.folder = self.tmpdir / f"sumrix-{os.geteuid()}"
        self.log = self.folder / LOG_NAME
        self.dump = self.folder / DUMP_NAME

    def uris(self):
        return ["file://" + str(self.log), "file://" + str(self.dump)]

    def run(self, command, env, answer=None, tty=True, timeout=120, before_answer=None):
        """Runs `command` with the crash folder under this test, in a session of its own whose
        controlling terminal (with `tty`) is a pseudo-terminal; `answer` is typed once the
        question shows, after `before_answer()` when given. Returns (exit code, what the terminal
        showed, seconds taken)."""
        env = {**env, "TMPDIR": str(self.tmpdir)}
        master, slave = os.openpty() if tty else (None, None)
        slave_name = os.ttyname(slave) if tty else None

        def take_terminal():
            fd = os.open(slave_name, os.O_RDWR)
            fcntl.ioctl(fd, termios.TIOCSCTTY, 0)

        started = time.monotonic()
        p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=take_terminal if tty else None)
        shown = b""
        try:
            answered = False
            while p.poll() is None and time.monotonic() - started < timeout:
                ready = select.select([master], [], [], 0.1)[0] if tty else []
                if ready:
                    shown += os.read(master, 65536)
                if answer is not None and not answered and QUESTION in shown:
                    if before_answer is not None:
                        before_answer()
                    os.write(master, answer)
                    answered = True
            p.wait(max(1, timeout - (time.monotonic() - started)))
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            if tty:
                while select.select([master], [], [], 0)[0]:
                    try:
                        piece = os.read(master, 65536)
                    except OSError:
                        break
                    if not piece:
                        break
                    shown += piece
                os.close(master)
                os.close(slave)
        return p.returncode, shown.decode("utf-8", "replace"), time.monotonic() - started


@pytest.fixture
def crash(tmp_path, target):
    if not target.native_posix:
        pytest.skip("Linux: the question on the terminal; the Windows builds have their own cases")
    return Crash(tmp_path)


def test_yes_sends_the_log_tail_and_the_dump_then_shows_both_files(
        crash, report_probe, tls_receiver, desktop):
    # An earlier log of 2,000,000 bytes: only the last 524,288 of the whole log travel.
    crash.folder.mkdir(mode=0o700)
    crash.log.write_bytes(bytes(b"earlier entries "[i % 16] for i in range(2_000_000)))
    rc, shown, _ = crash.run([str(report_probe), "null-write"], desktop.env, answer=b"y\n")
    assert rc == -signal.SIGSEGV
    # The message of the Windows box, its line ends as the terminal shows them.
    assert "An exception occured.\r\nThe exception info saved to \r\n " + str(crash.log) in shown
    assert "Please send these files (with occurrence situation) to " in shown
    [(fields, log, dump)] = tls_receiver.reports()
    assert (fields["fname"], fields["code"], fields["scheme"]) == (DUMP_NAME, "c0000005", "https")
    assert log == crash.log.read_bytes()[-LOG_TAIL:]
    assert dump == zlib.decompress(crash.dump.read_bytes())
    assert dump[:4] == b"MDMP"
    assert desktop.calls() == [["ShowItems", crash.uris()]]


def test_the_report_request_is_the_form_with_only_the_headers_it_needs(
        crash, report_probe, tls_receiver, desktop):
    rc, _, _ = crash.run([str(report_probe), "null-write"], desktop.env, answer=b"y\n")
    assert rc == -signal.SIGSEGV
    [request] = tls_receiver.requests()
    body = request["body"]
    assert request["line"] == "POST /exp_upd.md HTTP/1.1"
    # Exactly these, in this order: no user agent (the program names none), no "Expect", no
    # cookie, credentials or anything else of the user's.
    assert request["headers"] == [
        ["Host", "127.0.0.1"],
        ["Accept", "*/*"],
        ["Content-Type", "application/x-www-form-urlencoded"],
        ["Content-Length", str(len(body))],
    ]
    # The length covers the whole form: its last field is the whole dump file.
    fields = form_fields(body)
    assert list(fields) == ["fname", "ver", "code", "osver", "log", "data"]
    assert fields["data"] == base64.urlsafe_b64encode(crash.dump.read_bytes()).rstrip(b"=").decode()
    [(stored, _, _)] = tls_receiver.reports()
    assert {k: stored[k] for k in ("fname", "ver", "code", "osver")} == {
        k: fields[k] for k in ("fname", "ver", "code", "osver")}


def test_no_sends_nothing_and_shows_both_files(crash, report_probe, tls_receiver, desktop):
    rc, shown, _ = crash.run([str(report_probe), "null-write"], desktop.env, answer=b"n\n")
    assert rc == -signal.SIGSEGV and QUESTION.decode() in shown
    assert tls_receiver.reports() == []
    assert desktop.calls() == [["ShowItems", crash.uris()]]


def test_without_a_terminal_nothing_is_asked_and_the_folder_still_opens(
        crash, report_probe, tls_receiver, desktop):
    rc, _, seconds = crash.run([str(report_probe), "null-write"], desktop.env, tty=False)
    assert rc == -signal.SIGSEGV
    assert tls_receiver.reports() == []
    assert desktop.calls() == [["ShowItems", crash.uris()]]
    assert seconds < 30


def test_without_a_file_manager_xdg_open_opens_the_folder(crash, report_probe, bare_desktop):
    rc, shown, _ = crash.run([str(report_probe), "null-write"], bare_desktop.env, answer=b"n\n")
    assert rc == -signal.SIGSEGV and QUESTION.decode() in shown
    assert bare_desktop.xdg_opened() == [str(crash.folder) + "/"]


def test_outside_a_desktop_session_nothing_is_opened(crash, report_probe, desktop):
    env = {k: v for k, v in desktop.env.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
    rc, _, _ = crash.run([str(report_probe), "null-write"], env, answer=b"n\n")
    assert rc == -signal.SIGSEGV
    assert desktop.calls() == [] and desktop.xdg_opened() == []


def test_with_no_server_at_all_the_crash_path_ends_in_time(crash, report_probe, desktop):
    # Nothing listens on 443 or 80 while the lock is held: the upload fails at once.
    with program_ports():
        rc, shown, seconds = crash.run([str(report_probe), "null-write"], desktop.env,
                                       answer=b"y\n")
    assert rc == -signal.SIGSEGV and QUESTION.decode() in shown
    assert seconds < 30
    assert desktop.calls() == [["ShowItems", crash.uris()]]


def test_the_program_without_a_report_server_never_asks(crash, sumrix, tmp_path, desktop):
    """The default build names no server: a crash of sumrix itself shows the folder only."""
    if sanitized(sumrix.binary):
        pytest.skip("the sanitizer's runtime takes SIGSEGV for itself")
    assert _cmake_cache(sumrix.binary.parent).get("SUMRIX_CRASH_REPORT_HOST", "") == ""
    # A large sparse file under the slowest digest: still hashing when the signal comes.
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(2 << 30)
    rc, shown, _ = crash.run(["/bin/sh", "-c", '"$0" --sha3_512 "$1" >/dev/null & pid=$!; '
                              'sleep 0.5; kill -SEGV $pid; wait $pid', str(sumrix.binary),
                              str(big)], desktop.env, answer=b"y\n")
    assert rc == 128 + signal.SIGSEGV
    assert QUESTION.decode() not in shown
    assert desktop.calls() == [["ShowItems", crash.uris()]]


def test_the_report_sends_the_files_the_crash_wrote_not_what_lies_there_later(
        crash, report_probe, tls_receiver, desktop):
    # While the question waits, the files at the crash paths are swapped for others: the report
    # child sends what the crash handler wrote, which it holds open.
    written = {}

    def swap():
        for path, planted in ((crash.log, b"planted log\r\n"),
                              (crash.dump, zlib.compress(b"MDMP planted dump"))):
            written[path] = path.read_bytes()
            other = path.with_suffix(".planted")
            other.write_bytes(planted)
            other.replace(path)

    rc, shown, _ = crash.run([str(report_probe), "null-write"], desktop.env, answer=b"y\n",
                             before_answer=swap)
    assert rc == -signal.SIGSEGV and QUESTION.decode() in shown
    [(fields, log, dump)] = tls_receiver.reports()
    assert log == written[crash.log]
    assert dump == zlib.decompress(written[crash.dump])


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a folder to another user needs root")
def test_a_folder_the_crash_could_not_use_is_neither_shown_nor_sent(
        crash, report_probe, tls_receiver, desktop):
    # Another user's folder, with files of theirs in it: the crash writes nothing there, and no
    # report child shows or sends what they planted.
    crash.folder.mkdir(mode=0o777)
    crash.log.write_bytes(b"planted log\r\n")
    crash.dump.write_bytes(zlib.compress(b"MDMP planted dump"))
    for path in (crash.folder, crash.log, crash.dump):
        os.chown(path, 65534, 65534)
    rc, shown, _ = crash.run([str(report_probe), "null-write"], desktop.env, answer=b"y\n",
                             timeout=30)
    assert rc == -signal.SIGSEGV
    assert QUESTION.decode() not in shown
    assert tls_receiver.reports() == [] and desktop.calls() == [] and desktop.xdg_opened() == []


REPORT_CHILD = ["--sumrix-crash-report-child", "00000000", "0"]
# Typed by hand, the mode's word is an option like any other the program does not know.
REFUSED = "unknown option '--sumrix-crash-report-child'\n" + USAGE


def test_the_report_childs_mode_typed_by_a_user_is_an_unknown_option(sumrix, tmp_path):
    run = sumrix.run(*REPORT_CHILD, cwd=tmp_path)
    assert (run.rc, run.out, run.stderr) == (255, b"", REFUSED)


def fd3_file(tmp_path):
    path = tmp_path / "record"
    path.write_bytes(b"SUMRIXRC" + bytes(12))
    return os.open(path, os.O_RDONLY), None


def fd3_pipe(content, keep_writer=False):
    def make(tmp_path):
        r, w = os.pipe()
        os.write(w, content)
        if keep_writer:
            return r, w
        os.close(w)
        return r, None
    return make


# What a user might give the mode at descriptor 3, the crash handler's place for its record.
FD3 = [
    ("a file holding a record", fd3_file),
    ("an empty pipe", fd3_pipe(b"")),
    ("a pipe that never delivers", fd3_pipe(b"", keep_writer=True)),
    ("a pipe of text", fd3_pipe(b"00000000 0\n" * 4)),
]


@pytest.mark.parametrize("make", [f[1] for f in FD3], ids=[f[0] for f in FD3])
def test_the_report_childs_mode_wants_the_crash_handlers_own_record(sumrix, target, tmp_path, make):
    if not target.native_posix:
        pytest.skip("the report child exists on POSIX only")
    fd, writer = make(tmp_path)
    started = time.monotonic()
    try:
        run = subprocess.run([str(sumrix.binary), *REPORT_CHILD], capture_output=True, timeout=30,
                             stdin=subprocess.DEVNULL, preexec_fn=lambda: os.dup2(fd, 3),
                             cwd=tmp_path)
    finally:
        os.close(fd)
        if writer is not None:
            os.close(writer)
    assert (run.returncode, run.stdout, run.stderr.decode()) == (255, b"", REFUSED)
    assert time.monotonic() - started < 10
