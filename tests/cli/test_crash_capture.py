"""Crash capture end to end. The crash probe (a test program built beside the program, which
installs the crash handler as the entry does and then faults as told) and the program itself
crash; the crash folder then holds one new log entry, checked line by line in the x86-64 layout
(crash_log.py), and a dump file that inflates to a minidump, and standard error ends with the
crash notice that names them. Each test points the crash folder at a directory of its own."""

import fcntl
import os
import re
import resource
import signal
import stat
import struct
import subprocess
import tempfile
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
from lldb_core import NULL_WRITE_FRAMES, check_backtrace, check_null_write_dump, lldb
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
    (["digest-lane"], 0xC0000005, signal.SIGSEGV),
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


NOTICE_RE = re.compile(rb"Sumrix ver\S+ crashed \(exception ([0-9A-F]{8})\): (.*)\n")


def notice(stderr):
    """(code, what the crash notice says of the files): the last line of standard error."""
    m = NOTICE_RE.fullmatch(stderr.splitlines(keepends=True)[-1])
    assert m, f"no crash notice at the end of standard error: {stderr!r}"
    return int(m[1], 16), m[2].decode()


def names_both(site):
    return f"crash log {site.log}, crash dump {site.dump}"


NOTHING_WRITTEN = "no crash log or dump could be written"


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
    assert notice(run.stderr) == (code, names_both(site))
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
    run = site.run([str(probe), "null-write"], file_limit=8 << 10)
    ended_by(run, signal.SIGSEGV)
    (entry,) = site.entries()
    assert entry.closed and entry.dump_size is None
    assert site.dump.stat().st_size == 0
    assert notice(run.stderr)[1] == f"crash log {site.log}, no crash dump written"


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
    run = site.run([str(probe), "null-write"])
    ended_by(run, signal.SIGSEGV)
    assert list(elsewhere.iterdir()) == []
    assert site.folder.is_symlink()
    assert notice(run.stderr) == (0xC0000005, NOTHING_WRITTEN)


# The crash folder and its files as another local user may have prepared them for a victim, who
# then crashes: (what the other user does, whether the victim's crash may use the folder). The
# victim and the other user are plain uids; the test (root) makes and checks everything.
VICTIM, OTHER = 4242, 65534


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def plant_their_files(folder, names):
    """The other user's own files at the crash files' names, writable by anyone."""
    for name in names:
        path = folder / name
        path.write_bytes(b"")
        os.chown(path, OTHER, OTHER)
        os.chmod(path, 0o666)


def open_folder_with_their_files(folder, elsewhere):
    # The victim's folder, left writable by all (a lax umask), where the other user planted files.
    folder.mkdir()
    os.chown(folder, VICTIM, VICTIM)
    os.chmod(folder, 0o777)
    plant_their_files(folder, [LOG_NAME, DUMP_NAME])


def sticky_folder_with_their_files(folder, elsewhere):
    # The same with the sticky bit, which would keep the victim from deleting them.
    open_folder_with_their_files(folder, elsewhere)
    os.chmod(folder, 0o1777)


def their_folder(folder, elsewhere):
    folder.mkdir()
    os.chown(folder, OTHER, OTHER)
    os.chmod(folder, 0o777)
    plant_their_files(folder, [LOG_NAME, DUMP_NAME])


def links_to_the_victims_file(folder, elsewhere):
    # A symbolic link and a second name of a file of the victim's own, planted while the folder
    # was open: writing through either would destroy the file.
    folder.mkdir(mode=0o700)
    os.chown(folder, VICTIM, VICTIM)
    (folder / LOG_NAME).symlink_to(elsewhere)
    os.link(elsewhere, folder / DUMP_NAME)


def fifo_at_the_log(folder, elsewhere):
    # Opened for writing, a FIFO would wait for a reader forever.
    open_folder_with_their_files(folder, elsewhere)
    (folder / LOG_NAME).unlink()
    os.mkfifo(folder / LOG_NAME, 0o666)
    os.chown(folder / LOG_NAME, OTHER, OTHER)


PLANTS = [
    (open_folder_with_their_files, True),
    (sticky_folder_with_their_files, True),
    (their_folder, False),
    (links_to_the_victims_file, True),
    (fifo_at_the_log, True),
]


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as two other users needs root")
@pytest.mark.parametrize("plant,usable", PLANTS, ids=[p[0].__name__ for p in PLANTS])
def test_nothing_another_user_prepared_receives_a_crash_report(target, probe, plant, usable):
    if not target.native_posix:
        pytest.skip("POSIX users")
    # /tmp itself: both users must reach the folder.
    with tempfile.TemporaryDirectory(prefix="sumrix-users-") as top:
        top = Path(top)
        os.chmod(top, 0o1777)
        folder = top / f"sumrix-{VICTIM}"
        elsewhere = top / "precious"
        elsewhere.write_bytes(b"the victim's own file\n")
        os.chown(elsewhere, VICTIM, VICTIM)
        plant(folder, elsewhere)
        # What was planted, held open: whatever the crash does to the names, these must not change.
        planted = {name: os.open(folder / name, os.O_RDONLY | os.O_NONBLOCK)
                   for name in (LOG_NAME, DUMP_NAME) if (folder / name).exists()}
        before = {name: os.fstat(fd) for name, fd in planted.items()}
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        run = subprocess.run(as_user(VICTIM) + [str(probe), "null-write"],
                             env={**env, "TMPDIR": str(top)}, capture_output=True, timeout=60,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            ended_by(run, signal.SIGSEGV)
            for name, fd in planted.items():
                after = os.fstat(fd)
                assert (after.st_size, after.st_mtime_ns) == (before[name].st_size,
                                                               before[name].st_mtime_ns), name
            assert elsewhere.read_bytes() == b"the victim's own file\n"
            log, dump = folder / LOG_NAME, folder / DUMP_NAME
            if not usable:
                assert notice(run.stderr) == (0xC0000005, NOTHING_WRITTEN)
                assert folder.stat().st_uid == OTHER
                return
            assert notice(run.stderr) == (0xC0000005, f"crash log {log}, crash dump {dump}")
            st = folder.stat()
            assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (VICTIM, 0o700)
            for path in (log, dump):
                st = path.lstat()
                assert stat.S_ISREG(st.st_mode) and st.st_nlink == 1, path
                assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (VICTIM, 0o600), path
            (entry,) = parse_log(log.read_bytes())
            assert entry.closed and entry.code == 0xC0000005
            assert len(inflate_dump(dump.read_bytes())) == entry.dump_size
        finally:
            for fd in planted.values():
                os.close(fd)


# Standard output a pipe: the lines the program held back leave after the crash files, and a pipe
# whose reader reads everything, has gone, or reads nothing neither loses the report nor keeps the
# process from ending by its own signal.
HELD_BACK = 2000  # lines of 22 bytes: less than the 64 KiB the program holds back


def fill(pipe_w):
    """Fills the pipe to the last byte, as a reader that stopped reading leaves it."""
    fcntl.fcntl(pipe_w, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(pipe_w, False)
    try:
        while True:
            os.write(pipe_w, b"x" * 512)
    except BlockingIOError:
        pass
    os.set_blocking(pipe_w, True)


@pytest.mark.parametrize("reader", ["reads", "gone", "stalled"])
def test_held_back_lines_follow_the_report_and_no_reader_holds_up_the_crash(site, probe, reader):
    r, w = os.pipe()
    if reader == "gone":
        os.close(r)
    elif reader == "stalled":
        fill(w)
    started = time.monotonic()
    try:
        p = subprocess.Popen([str(probe), "queued-lines", str(HELD_BACK)], env=site.env(), stdout=w,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        os.close(w)
        _, stderr = p.communicate(timeout=60)
        seconds = time.monotonic() - started
        got = b""
        if reader == "reads":
            while chunk := os.read(r, 1 << 16):
                got += chunk
    finally:
        if reader != "gone":
            os.close(r)
    assert p.returncode == -signal.SIGSEGV, (p.returncode, stderr)
    assert notice(stderr) == (0xC0000005, names_both(site))
    (entry,) = site.entries()
    assert entry.closed
    assert len(inflate_dump(site.dump.read_bytes())) == entry.dump_size
    # A stalled reader is given up on after a second without progress.
    assert seconds < 15
    if reader == "reads":
        assert got == b"".join(b"held back line %06d\n" % i for i in range(1, HELD_BACK + 1))


def crash_together(site, probe, count=2):
    """Crashes `count` probes at the same moment, each with 10 MiB to dump."""
    ps = [subprocess.Popen([str(probe), "--alloc-mib", "10", "null-write"], env=site.env(),
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           start_new_session=True) for _ in range(count)]
    stderrs = [p.communicate(timeout=120)[1] for p in ps]
    return [(p.returncode, stderr) for p, stderr in zip(ps, stderrs)]


def test_crashes_at_the_same_time_leave_whole_entries_and_the_last_ones_dump(site, probe):
    for _ in range(3):
        for path in (site.log, site.dump):
            path.unlink(missing_ok=True)
        for code, stderr in crash_together(site, probe):
            assert code == -signal.SIGSEGV
            assert notice(stderr) == (0xC0000005, names_both(site))
        entries = site.entries()
        assert len(entries) == 2 and all(e.closed and e.code == 0xC0000005 for e in entries)
        # The log's lock covers the entry and the dump: the dump is the later entry's, whole.
        assert len(inflate_dump(site.dump.read_bytes())) == entries[-1].dump_size


def hold_log_lock(site):
    site.folder.mkdir(mode=0o700)
    fd = os.open(site.log, os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def test_a_crash_waits_while_another_report_is_written(site, probe):
    fd = hold_log_lock(site)
    try:
        p = subprocess.Popen([str(probe), "null-write"], env=site.env(), stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1.5)
        assert p.poll() is None and site.log.stat().st_size == 0 and not site.dump.exists()
        fcntl.flock(fd, fcntl.LOCK_UN)
        _, stderr = p.communicate(timeout=60)
    finally:
        os.close(fd)
    assert p.returncode == -signal.SIGSEGV
    assert notice(stderr) == (0xC0000005, names_both(site))
    (entry,) = site.entries()
    assert entry.closed and len(inflate_dump(site.dump.read_bytes())) == entry.dump_size


def test_a_crash_that_never_gets_the_log_writes_nothing(site, probe):
    fd = hold_log_lock(site)
    try:
        started = time.monotonic()
        # The wait cut from its minute to two seconds.
        run = site.run([str(probe), "--log-wait-ms", "2000", "null-write"], timeout=90)
        seconds = time.monotonic() - started
    finally:
        os.close(fd)
    ended_by(run, signal.SIGSEGV)
    assert notice(run.stderr) == (0xC0000005, NOTHING_WRITTEN)
    assert site.log.stat().st_size == 0 and not site.dump.exists()
    assert 2 <= seconds < 30  # the wait for the lock, and not much more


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


def test_a_fault_on_a_digest_thread_is_that_threads_in_the_dump(site, probe, tmp_path):
    # lldb selects the thread the dump names as the faulting one: the lane's, inside its digest.
    ended_by(site.run([str(probe), "digest-lane"]), signal.SIGSEGV)
    core = tmp_path / "probe.dmp"
    core.write_bytes(inflate_dump(site.dump.read_bytes()))
    out = lldb(core, probe, "bt")
    print(out)
    assert "stop reason = signal SIGSEGV" in out
    check_backtrace(out, "crash_probe", NULL_WRITE_FRAMES[:3])
    assert out.index("OuterCaller") < out.index("DigestLanes::"), out
    assert "FaultInDigestLane" not in out and "`main" not in out


def test_the_dump_holds_the_registers_of_the_other_threads(site, probe, tmp_path):
    # The probe's second thread waits in the kernel with marked values in r12 and r13; the dump
    # has its registers, and lldb unwinds its stack from them.
    ended_by(site.run([str(probe), "parked-thread"]), signal.SIGSEGV)
    core = tmp_path / "probe.dmp"
    core.write_bytes(inflate_dump(site.dump.read_bytes()))
    out = lldb(core, probe, "thread select 2", "register read r12 r13", "bt")
    print(out)
    assert re.search(r"r12 = 0x5157a7ed12345678", out), out
    assert re.search(r"r13 = 0x0ddba11cafef00d5", out), out
    assert re.search(r"frame #\d+: 0x[0-9a-f]+ crash_probe`[^\n]*WaitWithMarkedRegisters", out), out
