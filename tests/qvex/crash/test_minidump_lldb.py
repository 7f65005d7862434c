"""The crash probe's minidump, opened by lldb: the backtrace of the crash and the modules."""
import re
import shutil
import struct
import subprocess

import pytest

FRAMES = ["WriteThroughNull", "CallerOfFault", "OuterCaller", "main"]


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


def lldb(probe, dump, *commands):
    lldb_path = shutil.which("lldb")
    assert lldb_path, "lldb is missing: scripts/setup.sh installs it"
    args = [lldb_path, "--batch", "--core", str(dump), str(probe)]
    for command in commands:
        args += ["-o", command]
    run = subprocess.run(args, capture_output=True, text=True, timeout=120)
    return run.stdout


def build_id(path):
    """The GNU build id of an ELF file, from its notes, as lower-case hexadecimal."""
    out = subprocess.run(["readelf", "-n", str(path)], capture_output=True, text=True, check=True).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", out).group(1)


def uuids(image_list):
    """Module path -> UUID (dashes removed, lower case) from lldb's `image list`."""
    found = {}
    for m in re.finditer(r"^\[\s*\d+\]\s+([0-9A-F-]+)\s+(?:0x[0-9a-f]+\s+)?(\S+)", image_list, re.M):
        found[m.group(2)] = m.group(1).replace("-", "").lower()
    return found


@pytest.mark.parametrize("dump_type", ["1a25", "0"])
def test_lldb_names_the_crash_and_its_callers(probe, tmp_path, dump_type):
    dump = tmp_path / "probe.dmp"
    assert crash(probe, dump, "--type", dump_type) == int(dump_type, 16)
    assert header(dump) == int(dump_type, 16)
    out = lldb(probe, dump, "bt", "image list")
    print(out)
    assert "stop reason = signal SIGSEGV" in out
    bt = out[out.index("(lldb) bt"):out.index("(lldb) image list")]
    positions = []
    for name in FRAMES:
        m = re.search(r"frame #\d+: 0x[0-9a-f]+ minidump_crash_probe`[^\n]*?\b" + name + r"\(", bt)
        assert m, f"{name} missing from the backtrace:\n{bt}"
        positions.append(m.start())
    assert positions == sorted(positions), bt
    assert re.search(r"frame #0: .*WriteThroughNull", bt), bt

    images = uuids(out[out.index("(lldb) image list"):])
    assert images.get(str(probe)) == build_id(probe), images
    libc = [path for path in images if path.endswith("/libc.so.6")]
    assert libc and images[libc[0]] == build_id(libc[0]), images


def test_a_failed_first_attempt_leaves_the_next_type(probe, tmp_path):
    dump = tmp_path / "probe.dmp"
    assert crash(probe, dump, "--fail-first") == 0x0A25
    assert header(dump) == 0x0A25
    out = lldb(probe, dump, "bt")
    assert "WriteThroughNull" in out and "OuterCaller" in out, out


def test_blocked_threads_are_listed(probe, tmp_path):
    dump = tmp_path / "probe.dmp"
    crash(probe, dump, "--threads", "3")
    out = lldb(probe, dump, "thread list")
    assert len(re.findall(r"thread #\d+: tid = \d+", out)) == 4, out
