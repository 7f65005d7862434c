"""Crash capture end to end. The crash probe (a test program built beside the program, which
installs the crash handler as the entry does and then faults as told) and the program itself
crash; the crash folder then holds one new log entry, checked line by line in the x86-64 layout
(crash_log.py), and a dump file that inflates to a minidump. Each test points the crash folder at
a directory of its own."""

import os
import re
import resource
import signal
import stat
import struct
import subprocess
import time
from pathlib import Path

import pytest

from crash_log import (
    DUMP_NAME,
    FIRST_DUMP_TYPE,
    LOG_NAME,
    check_dump_and_listing,
    inflate_dump,
    local_time,
    parse_log,
)
from lldb_core import check_null_write_dump
from sumrix_cli import built_beside, fingerprint, sanitized

# The probe's arguments, the exception code the log carries, and the signal that ends the process.
FAULTS = [
    (["null-write"], 0xC0000005, signal.SIGSEGV),
    (["read-unmapped"], 0xC0000005, signal.SIGSEGV),
    (["illegal-instruction"], 0xC000001D, signal.SIGILL),
    (["divide-by-zero"], 0xC0000094, signal.SIGFPE),
    (["stack-overflow"], 0xC0000005, signal.SIGSEGV),
    (["raise", str(int(signal.SIGTRAP))], 0x80000003, signal.SIGTRAP),
    (["raise", str(int(signal.SIGABRT))], 0x40000015, signal.SIGABRT),
    (["raise", str(int(signal.SIGBUS))], 0xC0000006, signal.SIGBUS),
    (["raise", str(int(signal.SIGSYS))], 0xC0000096, signal.SIGSYS),
    (["raise", str(int(signal.SIGFPE))], 0xC0000090, signal.SIGFPE),  # not a divide by zero
    (["invalid-parameter"], 0x40000015, signal.SIGABRT),
    (["two-threads"], 0xC0000005, signal.SIGSEGV),
]


class PosixCrashSite:
    """Where a Linux build's crash files go: $TMPDIR/sumrix-<uid>/, which the handler makes."""

    def __init__(self, tmp_path):
        self.tmpdir = tmp_path
        self.folder = tmp_path / f"sumrix-{os.geteuid()}"
        self.log = self.folder / LOG_NAME
        self.dump = self.folder / DUMP_NAME

    def env(self):
        # No desktop session and (run() starts a new session) no terminal: the crash path's report
        # child then neither asks nor opens a window.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        return {**env, "TMPDIR": str(self.tmpdir)}

    def run(self, command, timeout=60, file_limit=None):
        """file_limit: the largest file the process may write; a longer write fails (EFBIG)."""

        def limit_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))

        return subprocess.run(
            command, env=self.env(), capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL,
            preexec_fn=limit_files if file_limit else None, restore_signals=file_limit is None,
            start_new_session=True,
        )

    def entries(self):
        return parse_log(self.log.read_bytes())


@pytest.fixture
def site(target, tmp_path):
    if not target.native_posix:
        pytest.skip("the Windows builds' crash filter is tested under Wine by its own cases")
    return PosixCrashSite(tmp_path)


@pytest.fixture(scope="session")
def probe(sumrix):
    if sanitized(sumrix.binary):
        pytest.skip("the sanitizer build has no crash probe: its runtime wants the signals")
    return built_beside(sumrix, "crash_probe")


def ended_by(run, sig):
    assert run.returncode == -sig, (
        f"expected the end by {sig.name}, got exit {run.returncode}\nstderr: {run.stderr!r}"
    )


def check_entry(entry, site, program, facts, code, started, ended, args=()):
    """What the header and the sections of one entry say about the crash of `program`."""
    assert entry.closed, "the entry has no closing line"
    assert entry.title == facts.version_line
    h = entry.header
    assert local_time(started - 1) <= h["start"] <= h["date"] <= local_time(ended + 1)
    numbers = re.match(r"(\d+)\.(\d+)(?:\.(\d+))?", os.uname().release).groups(default="0")
    assert h["os"] == "%02x/%02x/%02x/00/00/00" % tuple(int(n) for n in numbers)
    st = program.stat()
    assert int(h["mod_size"]) == st.st_size
    assert h["mod_date"] == local_time(int(st.st_mtime))
    assert h["build_date"] == facts.build_date
    assert h["hash"] == fingerprint(program.read_bytes())

    assert entry.code == code, f"code {entry.code:X}"
    if args != ["stack-overflow"]:
        # An overflow leaves the stack pointer in the guard area below the stack: unreadable.
        assert entry.stack, "no stack block above the stack pointer"
        assert "Rsp" in entry.register_memory, "the stack pointer's memory is missing"

    assert entry.dump_flags == FIRST_DUMP_TYPE
    check_dump_and_listing(entry, site.dump, program.name)


@pytest.mark.parametrize("args,code,sig", FAULTS, ids=[" ".join(f[0]) for f in FAULTS])
def test_each_fault_leaves_one_entry_and_a_dump(site, probe, facts, args, code, sig):
    started = time.time()
    run = site.run([str(probe), *args])
    ended = time.time()
    assert b"probe survived" not in run.stderr
    ended_by(run, sig)
    (entry,) = site.entries()
    check_entry(entry, site, probe, facts, code, started, ended, args)
    assert stat.S_IMODE(site.folder.stat().st_mode) == 0o700
    for path in (site.log, site.dump):
        assert stat.S_IMODE(path.stat().st_mode) == 0o600, path


def test_a_second_crash_appends_its_entry_after_the_first(site, probe):
    ended_by(site.run([str(probe), "divide-by-zero"]), signal.SIGFPE)
    ended_by(site.run([str(probe), "null-write"]), signal.SIGSEGV)
    first, second = site.entries()
    assert (first.code, second.code) == (0xC0000094, 0xC0000005)
    assert first.closed and second.closed
    # The dump is made anew at each crash: it is the second one's.
    assert len(inflate_dump(site.dump.read_bytes())) == second.dump_size


def test_a_dump_too_large_to_write_falls_to_lower_types(site, probe):
    # Writes past 256 KiB fail, as on a full disk: the attempts with the private memory cannot
    # be written, a lower type can.
    limit = 256 << 10
    ended_by(site.run([str(probe), "null-write"], file_limit=limit), signal.SIGSEGV)
    (entry,) = site.entries()
    assert entry.closed
    assert entry.dump_flags in (0x0A25, 0x0225, 0x0025, 0x0005, 0x0001, 0), hex(entry.dump_flags)
    dump = inflate_dump(site.dump.read_bytes())
    assert len(dump) == entry.dump_size <= limit
    assert struct.unpack_from("<Q", dump, 24)[0] == entry.dump_flags  # the header's flags


def test_a_dump_that_no_type_can_write_leaves_no_size_line_and_an_empty_file(site, probe):
    ended_by(site.run([str(probe), "null-write"], file_limit=8 << 10), signal.SIGSEGV)
    (entry,) = site.entries()
    assert entry.closed and entry.dump_size is None
    assert site.dump.stat().st_size == 0


def test_a_fault_inside_the_handler_ends_the_process_at_once(site, probe):
    ended_by(site.run([str(probe), "fault-in-handler"]), signal.SIGSEGV)
    (entry,) = site.entries()
    # The header went out before the fault; nothing after it, and no dump.
    assert not entry.closed and entry.code is None and entry.listing == []
    assert not site.dump.exists()


def test_a_planted_link_at_the_folder_is_not_followed(site, probe):
    elsewhere = site.tmpdir / "elsewhere"
    elsewhere.mkdir(mode=0o700)
    site.folder.symlink_to(elsewhere)
    ended_by(site.run([str(probe), "null-write"]), signal.SIGSEGV)
    assert list(elsewhere.iterdir()) == []
    assert site.folder.is_symlink()


def test_a_planted_link_at_the_log_path_is_not_followed(site, probe):
    site.folder.mkdir(mode=0o700)
    victim = site.tmpdir / "victim"
    victim.write_bytes(b"precious\n")
    site.log.symlink_to(victim)
    ended_by(site.run([str(probe), "null-write"]), signal.SIGSEGV)
    assert victim.read_bytes() == b"precious\n" and site.log.is_symlink()
    # The dump does not depend on the log.
    assert inflate_dump(site.dump.read_bytes())[:4] == b"MDMP"


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a folder to another user needs root")
def test_a_folder_owned_by_another_user_is_not_used(site, probe):
    site.folder.mkdir()
    os.chmod(site.folder, 0o777)
    os.chown(site.folder, 65534, 65534)
    ended_by(site.run([str(probe), "null-write"]), signal.SIGSEGV)
    assert list(site.folder.iterdir()) == []


def holds_open(pid, path):
    try:
        return any(os.readlink(f) == str(path) for f in Path(f"/proc/{pid}/fd").iterdir())
    except OSError:  # a descriptor closed meanwhile, or the process gone
        return False


def test_kill_segv_to_a_running_hash(site, sumrix, facts, tmp_path):
    if sanitized(sumrix.binary):
        pytest.skip("the sanitizer's runtime takes SIGSEGV for itself")
    # A large sparse file under the slowest digest: hashing it takes seconds.
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(2 << 30)
    started = time.time()
    p = subprocess.Popen(
        [str(sumrix.binary), "--sha3_512", str(big)], env=site.env(),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
        start_new_session=True,
    )
    try:
        # Sent once it is hashing: it holds the file open, and has had a moment to read.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not holds_open(p.pid, big):
            time.sleep(0.01)
        time.sleep(0.2)
        assert p.poll() is None, "the hash ended before the signal"
        p.send_signal(signal.SIGSEGV)
        p.wait(timeout=60)
    finally:
        p.kill()
        p.wait()
        p.stderr.close()
    ended = time.time()
    assert p.returncode == -signal.SIGSEGV
    (entry,) = site.entries()
    check_entry(entry, site, sumrix.binary, facts, 0xC0000005, started, ended)


def test_lldb_reads_the_dump_of_a_null_write(site, probe, tmp_path):
    ended_by(site.run([str(probe), "null-write"]), signal.SIGSEGV)
    core = tmp_path / "probe.dmp"
    core.write_bytes(inflate_dump(site.dump.read_bytes()))
    check_null_write_dump(core, probe, "crash_probe")
