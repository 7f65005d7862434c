"""lldb (Debian's lldb package) on a minidump: the backtrace and the modules it shows, for the
tests of the crash dumps."""

import re
import shutil
import subprocess

# The frames of the probes' null write, innermost first.
NULL_WRITE_FRAMES = ["WriteThroughNull", "CallerOfFault", "OuterCaller", "main"]


def lldb(core, program, *commands):
    """lldb's output of `commands` run on the minidump `core` of `program`."""
    lldb_path = shutil.which("lldb")
    assert lldb_path, "lldb is missing: scripts/setup.sh installs it"
    args = [lldb_path, "--batch", "--core", str(core), str(program)]
    for command in commands:
        args += ["-o", command]
    return subprocess.run(args, capture_output=True, text=True, timeout=120).stdout


def build_id(path):
    """The GNU build id of an ELF file, from its notes, as lower-case hexadecimal."""
    out = subprocess.run(["readelf", "-n", str(path)], capture_output=True, text=True, check=True)
    return re.search(r"Build ID: ([0-9a-f]+)", out.stdout)[1]


def image_uuids(out):
    """Module path -> UUID (dashes removed, lower case) from lldb's `image list`."""
    found = {}
    for m in re.finditer(r"^\[\s*\d+\]\s+([0-9A-F-]+)\s+(?:0x[0-9a-f]+\s+)?(\S+)", out, re.M):
        found[m[2]] = m[1].replace("-", "").lower()
    return found


def check_backtrace(bt, module, names):
    """`bt` names each function of `names` in `module`, innermost first, the first at frame 0."""
    positions = []
    for name in names:
        m = re.search(r"frame #\d+: 0x[0-9a-f]+ " + re.escape(module) + r"`[^\n]*?\b" + name + r"\(", bt)
        assert m, f"{name} missing from the backtrace:\n{bt}"
        positions.append(m.start())
    assert positions == sorted(positions), bt
    assert re.search(r"frame #0: .*\b" + names[0] + r"\(", bt), bt


def check_images(out, program):
    """`image list` shows the program and the C library with their build ids."""
    images = image_uuids(out[out.index("(lldb) image list"):])
    assert images.get(str(program)) == build_id(program), images
    libc = [path for path in images if path.endswith("/libc.so.6")]
    assert libc and images[libc[0]] == build_id(libc[0]), images


def check_null_write_dump(core, program, module):
    """lldb on the Linux minidump `core` of `program`'s null write: the signal, the frames of the
    write in `module`, and the images with their build ids."""
    out = lldb(core, program, "bt", "image list")
    print(out)
    assert "stop reason = signal SIGSEGV" in out
    bt = out[out.index("(lldb) bt") : out.index("(lldb) image list")]
    check_backtrace(bt, module, NULL_WRITE_FRAMES)
    check_images(out, program)
