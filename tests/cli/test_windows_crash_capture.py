"""Crash capture of the Windows build under Wine. The crash probe (built beside the program) installs
the crash handler as the entry does and faults as told; the crash folder then holds one new log
entry, read line by line in the x86-64 layout by crash_log.py, and a dump file that inflates to a
minidump, and standard error ends with the crash notice that names them.

Wine gives a program started from Linux the TMP and TEMP of its registry, and its exit status keeps
only the low byte of an exception code. So each run goes through the probe's own launcher
(--temp), a Windows parent that points TMP and TEMP at the test's folder and prints the child's
whole exit code. Wine's prefix has no crash debugger (cmake/wine_run.sh), so nothing waits on one.
The module runs in a Wine prefix of its own (wine_private.py), every process of which it ends."""

import os
import re
import struct
import subprocess
import threading
import time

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
from lldb_core import NULL_WRITE_FRAMES, check_backtrace, lldb
from sumrix_cli import built_beside, fingerprint, zeroed_fields
from wine_private import private_wine_prefix

# The probe's arguments and the exception code the log and the exit code carry.
FAULTS = [
    (["null-write"], 0xC0000005),
    (["read-unmapped"], 0xC0000005),
    (["illegal-instruction"], 0xC000001D),
    (["divide-by-zero"], 0xC0000094),
    (["stack-overflow"], 0xC00000FD),
    (["raise", "0xE0000001"], 0xE0000001),
    (["raise", "0xC0000006"], 0xC0000006),
    (["invalid-parameter"], 0x80000003),
    (["two-threads"], 0xC0000005),
    (["fault-while-writing"], 0xC0000005),
]


@pytest.fixture(scope="module", autouse=True)
def own_wine_prefix(target, tmp_path_factory):
    """The module's programs run in a Wine prefix of their own, whose every process (the desktop
    process among them) is ended when the module is done."""
    if target.native_posix:
        yield None
        return
    yield from private_wine_prefix(target, tmp_path_factory)


@pytest.fixture(scope="module")
def probe(sumrix, target):
    if target.native_posix:
        pytest.skip("Windows builds only")
    return built_beside(sumrix, "crash_probe")


class WineCrashSite:
    """The crash folder of one test, and runs of the probe that crash into it."""

    def __init__(self, target, probe, folder):
        self.target = target
        self.probe = probe
        self.folder = folder
        self.log = folder / LOG_NAME
        self.dump = folder / DUMP_NAME

    def crash(self, *args, timeout=150, with_output=False):
        """Runs the probe with `args` in the folder; returns its exit code and standard error
        (and, `with_output`, its standard output before the launcher's line)."""
        command = self.target.command(self.probe) + ["--temp", self.target.arg(self.folder), *args]
        run = subprocess.run(command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        m = re.search(rb"probe exit=([0-9A-F]{8})", run.stdout)
        assert m, f"the launcher said {run.stdout!r}, stderr {run.stderr!r}"
        assert b"probe survived" not in run.stderr
        if with_output:
            return int(m[1], 16), run.stderr, run.stdout[: m.start()]
        return int(m[1], 16), run.stderr

    def notice(self, stderr):
        """(code, what the crash notice says of the files), from the UTF-16 standard error."""
        m = re.search(r"Sumrix ver\S+ crashed \(exception ([0-9A-F]{8})\): (.*)\r\n",
                      stderr.decode("utf-16-le", "replace"))
        assert m, f"no crash notice on standard error: {stderr!r}"
        return int(m[1], 16), m[2]

    def names_both(self):
        return f"crash log {self.target.arg(self.log)}, crash dump {self.target.arg(self.dump)}"

    def entries(self):
        return parse_log(self.log.read_bytes())


@pytest.fixture
def site(target, probe, tmp_path):
    return WineCrashSite(target, probe, tmp_path)


def image_base(program):
    data = program.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert struct.unpack_from("<H", data, pe + 24)[0] == 0x20B, "not a PE32+ image"
    return struct.unpack_from("<Q", data, pe + 24 + 24)[0]


def wine_version_numbers(target):
    """(major, minor, build, service pack) of the Windows version the prefix reports."""
    reg = (target.prefix() / "system.reg").read_text(errors="replace")
    key = reg[reg.index("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]") :]
    key = key[: key.index("\n[")]

    def value(name):
        return re.search(r'^"%s"="([^"]*)"' % name, key, re.M)[1]

    major, minor = (int(n) for n in value("CurrentVersion").split("."))
    sp = re.search(r"(\d+)", value("CSDVersion") or "0")
    return major, minor, int(value("CurrentBuildNumber")), int(sp[1]) if sp else 0


def check_entry(entry, site, facts, code, started, ended):
    """What one entry says about a crash of the probe."""
    assert entry.closed, "the entry has no closing line"
    assert entry.title == facts.version_line
    h = entry.header
    assert local_time(started - 1) <= h["start"] <= h["date"] <= local_time(ended + 1)
    major, minor, build, sp = wine_version_numbers(site.target)
    assert h["os"].startswith("%02x/%02x/%02x/%02x/00/" % (major, minor, build, sp)), h["os"]
    probe = site.probe
    assert int(h["mod_addr"], 16) == image_base(probe)
    assert int(h["mod_size"]) == probe.stat().st_size
    assert h["mod_date"] == local_time(int(probe.stat().st_mtime))
    assert h["build_date"] == facts.build_date
    assert h["hash"] == fingerprint(probe.read_bytes())

    assert entry.code == code, f"code {entry.code:X}"
    assert set(entry.registers) == {
        "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
        "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
    }
    assert entry.stack, "no stack block above the stack pointer"
    assert "Rsp" in entry.register_memory and "Rip" in entry.register_memory

    assert entry.dump_flags == FIRST_DUMP_TYPE
    check_dump_and_listing(entry, site.dump, probe.name)
    # Address 0 lies in no module (GetModuleHandleExA would take it for the executable).
    assert all(line.address != 0 or line.module is None for line in entry.listing)


@pytest.mark.parametrize("args,code", FAULTS, ids=[" ".join(f[0]) for f in FAULTS])
def test_each_fault_leaves_one_entry_and_a_dump(site, facts, args, code):
    started = time.time()
    exit_code, stderr = site.crash(*args)
    ended = time.time()
    assert exit_code == code, f"exit code {exit_code:08X}"
    assert site.notice(stderr) == (code, site.names_both())
    (entry,) = site.entries()
    check_entry(entry, site, facts, code, started, ended)


def test_a_stack_overflow_lists_the_recursion(site):
    site.crash("stack-overflow")
    (entry,) = site.entries()
    # Written by a thread of its own from the faulting thread's context: the listing is the
    # overflowing thread's, deep in the recursion, up to the listing's cap.
    recursion = [line for line in entry.listing if line.module == site.probe.name]
    assert len(recursion) >= 30, entry.listing[:5]
    assert len({line.address for line in recursion[1:]}) == 1, "not one recursive call site"


def test_a_second_crash_appends_its_entry_after_the_first(site):
    assert site.crash("divide-by-zero")[0] == 0xC0000094
    assert site.crash("null-write")[0] == 0xC0000005
    first, second = site.entries()
    assert (first.code, second.code) == (0xC0000094, 0xC0000005)
    assert first.closed and second.closed
    assert first.header["date"] <= second.header["date"]
    # The dump is made anew at each crash: it is the second one's.
    assert len(inflate_dump(site.dump.read_bytes())) == second.dump_size


def test_a_fault_inside_the_filter_ends_the_process_at_once(site):
    assert site.crash("fault-in-handler")[0] == 0xC0000005
    (entry,) = site.entries()
    # The header went out before the fault; nothing after it, and no dump.
    assert not entry.closed and entry.code is None and entry.listing == []
    assert not site.dump.exists()


def test_a_failed_first_dump_attempt_falls_to_the_next_type(site):
    site.crash("--fail-dumps", "1", "null-write")
    (entry,) = site.entries()
    assert entry.closed and entry.dump_flags == 0x0A25
    dump = inflate_dump(site.dump.read_bytes())
    assert dump[:4] == b"MDMP" and len(dump) == entry.dump_size


def test_when_every_dump_attempt_fails_there_is_no_size_line_and_no_dump(site):
    site.crash("--fail-dumps", "-1", "null-write")
    (entry,) = site.entries()
    assert entry.closed and entry.dump_size is None and entry.dump_flags is None
    assert site.dump.read_bytes() == b""


def test_no_crash_debugger_is_left_behind(site):
    site.crash("null-write")
    time.sleep(0.5)
    ps = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    assert "winedbg" not in ps


def test_self_reports_the_fingerprint_and_a_changed_copy_fails_the_check(sumrix, target, tmp_path):
    if target.native_posix:
        pytest.skip("Windows builds only")
    image = sumrix.binary.read_bytes()
    (slot, _), *_ = zeroed_fields(image)
    stamped = image[slot : slot + 16].decode()

    def reported(program):
        run = subprocess.run(
            target.command(program) + ["--self"], capture_output=True, timeout=120,
            stdin=subprocess.DEVNULL, cwd=tmp_path,
        )
        return re.search(r"xxh3 : (\S+)", target.decode_stderr(run.stderr))[1]

    # The integrity check compares the fingerprint the program computes of its file with the one
    # the build stamped into it.
    assert reported(sumrix.binary) == stamped == fingerprint(image)
    changed = bytearray(image)
    changed[len(image) // 2] ^= 0x01
    copy = tmp_path / "changed.exe"
    copy.write_bytes(bytes(changed))
    assert reported(copy) == fingerprint(bytes(changed)) != stamped


def test_lldb_names_the_faulting_function_in_the_dump_of_a_null_write(site, tmp_path):
    site.crash("null-write")
    core = tmp_path / "probe.dmp"
    core.write_bytes(inflate_dump(site.dump.read_bytes()))
    # lldb reads the PE image's DWARF (the probe is built with -g) and the dump's thread context.
    out = lldb(core, site.probe, "bt")
    print(out)
    assert "Exception 0xc0000005 encountered" in out, out
    check_backtrace(out[out.index("(lldb) bt") :], site.probe.name, NULL_WRITE_FRAMES)


def test_a_second_name_of_another_file_never_receives_a_report(site):
    # Hard links to a file elsewhere at both crash files' names: writing through them would
    # destroy that file. They are replaced by files of their own.
    precious = site.folder / "precious"
    precious.write_bytes(b"someone's own file\n")
    os.link(precious, site.log)
    os.link(precious, site.dump)
    code, stderr = site.crash("null-write")
    assert code == 0xC0000005 and site.notice(stderr) == (code, site.names_both())
    assert precious.read_bytes() == b"someone's own file\n"
    assert site.log.stat().st_nlink == site.dump.stat().st_nlink == 1
    (entry,) = site.entries()
    assert entry.closed and len(inflate_dump(site.dump.read_bytes())) == entry.dump_size


def test_crashes_at_the_same_time_leave_whole_entries_and_the_last_ones_dump(site):
    results = [None, None]

    def crash(i):
        results[i] = site.crash("null-write")

    threads = [threading.Thread(target=crash, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for code, stderr in results:
        assert code == 0xC0000005 and site.notice(stderr) == (code, site.names_both())
    entries = site.entries()
    assert len(entries) == 2 and all(e.closed and e.code == 0xC0000005 for e in entries)
    assert len(inflate_dump(site.dump.read_bytes())) == entries[-1].dump_size


def test_held_back_lines_follow_the_report(site):
    code, stderr, out = site.crash("queued-lines", "2000", with_output=True)
    out = b"".join(line for line in out.splitlines(keepends=True)
                   if not line.startswith(b"folder view: "))
    assert code == 0xC0000005 and site.notice(stderr) == (code, site.names_both())
    assert out == b"".join(b"held back line %06d\n" % i for i in range(1, 2001))
    (entry,) = site.entries()
    assert entry.closed
