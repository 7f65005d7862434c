"""The crash probe's minidump, opened by lldb: the backtrace of the crash and the modules."""
import re
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "cli"))
from lldb_core import check_null_write_dump, lldb  # noqa: E402


def crash(probe, dump, *options):
    """Runs the probe, which crashes and writes `dump`; returns its figures line."""
    run = subprocess.run([str(probe), str(dump), *options], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    line = re.search(r"minidump ok=1 type=([0-9a-f]+) size=(\d+)", run.stderr)
    assert line, run.stderr
    assert dump.stat().st_size == int(line.group(2))
    return int(line.group(1), 16)


def header(dump):
    signature, version, streams, directory, _, _, flags = struct.unpack("<IIIIIIQ", dump.read_bytes()[:32])
    assert signature == 0x504D444D and version & 0xFFFF == 0xA793
    return flags


@pytest.mark.parametrize("dump_type", ["1a25", "0"])
def test_lldb_names_the_crash_and_its_callers(probe, tmp_path, dump_type):
    dump = tmp_path / "probe.dmp"
    assert crash(probe, dump, "--type", dump_type) == int(dump_type, 16)
    assert header(dump) == int(dump_type, 16)
    check_null_write_dump(dump, probe, "minidump_crash_probe")


def test_a_failed_first_attempt_leaves_the_next_type(probe, tmp_path):
    dump = tmp_path / "probe.dmp"
    assert crash(probe, dump, "--fail-first") == 0x0A25
    assert header(dump) == 0x0A25
    out = lldb(dump, probe, "bt")
    assert "WriteThroughNull" in out and "OuterCaller" in out, out


def test_blocked_threads_are_listed(probe, tmp_path):
    dump = tmp_path / "probe.dmp"
    crash(probe, dump, "--threads", "3")
    out = lldb(dump, probe, "thread list")
    assert len(re.findall(r"thread #\d+: tid = \d+", out)) == 4, out
