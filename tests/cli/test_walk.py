"""The walk on Linux: trees deeper than the system takes in one path, the path buffer's own
limit, the descriptors a deep walk holds, and entries a walk must not open."""

import hashlib
import os
import re
import resource
import shutil
import socket
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from sumrix_cli import Report, Sumrix, built_beside, quoted, reference_digest, result_line, write_random

PATH_CHARS = 32768  # the walk's path buffer, without its terminator
LONG_NAME_CHARS = 255  # the longest name the file systems take


@pytest.fixture(autouse=True)
def linux_only(target):
    if not target.native_posix:
        pytest.skip("the system calls of the Linux walk")


def content(level):
    return b"level %d\n" % level


def md5_line(data, name):
    return result_line(hashlib.md5(data).hexdigest(), "md5", name)


class Chain:
    """A chain of directories, each named by 255 copies of a digit and holding the file "f",
    made through directory descriptors: below about 16 levels no path reaches them in one call.
    `extra(fd, level)` adds entries to a level."""

    def __init__(self, root, depth, extra=None):
        self.root = Path(root)
        self.names = [os.fsencode(str(i % 10) * LONG_NAME_CHARS) for i in range(depth)]
        self.root.mkdir()
        fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for level, name in enumerate(self.names):
                write_at(fd, b"f", content(level))
                if extra:
                    extra(fd, level)
                os.mkdir(name, dir_fd=fd)
                below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = below
            write_at(fd, b"f", content(depth))
        finally:
            os.close(fd)

    def shown(self, level):
        """The directory of `level` as the program shows it."""
        return os.fsencode(os.path.abspath(self.root)) + b"".join(b"/" + n for n in self.names[:level])

    def header(self, level):
        return self.shown(level) + b"/ :"

    def last_walked(self):
        """The deepest level whose directory fits the path buffer with its "/*" and terminator."""
        level = 0
        while len(self.shown(level + 1)) + 2 <= PATH_CHARS:
            level += 1
        return level

    def too_long(self, level):
        """The message for the subdirectory of `level` that no longer fits."""
        return b'Path too long "' + self.shown(level) + b"/" + self.names[level] + b'"'

    def remove(self):
        shutil.rmtree(self.root)  # by descriptors, at any depth


def write_at(dir_fd, name, data):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


@pytest.fixture
def chain(tmp_path):
    # A link at level 120 leads two levels up: at that depth, too, a loop is told where it is
    # listed.
    def link_up(fd, level):
        if level == 120:
            os.symlink("../..", "up", dir_fd=fd)

    c = Chain(tmp_path / "deep", 130, link_up)
    yield c
    c.remove()


def test_deep_tree_is_walked_to_the_end_of_the_path_buffer(sumrix, target, chain, tmp_path):
    other = write_random(tmp_path / "other" / "g", 5, seed=3)
    last = chain.last_walked()
    assert last >= 115 and len(chain.shown(115)) > 29000  # far beyond the system's 4,096 bytes

    # The name that does not fit is a failure; it was its directory's last subdirectory, so the
    # stop skipped nothing.
    rep = sumrix.run("--md5", "--recur", chain.root, other.parent).report(rc=1)
    loop = quoted(chain.shown(120) + b"/up/*") + b" leads back into a parent directory, not walked"
    assert rep.body.count(loop) == 1
    body = [line for line in rep.body if line != loop]
    expected = []
    for level in range(last + 1):
        expected += [chain.header(level), md5_line(content(level), "f")]
    # The run goes on past the subdirectory that does not fit, with the next operand.
    expected += [
        chain.too_long(last),
        target.header(other.parent),
        result_line(reference_digest("md5", other), "md5", "g"),
    ]
    assert body == expected
    assert rep.total.files == last + 2


def test_deep_operands_are_reached(sumrix, target, chain):
    # A file and a directory named on the command line by paths of about 30,000 bytes.
    deep_file = chain.shown(118) + b"/f"
    rep = sumrix.run("--md5", deep_file, chain.shown(119)).report()
    assert rep.body == [
        chain.header(118),
        md5_line(content(118), "f"),
        chain.header(119),
        md5_line(content(119), "f"),
    ]


def run_with_descriptor_limit(sumrix, limit, *args, rc=0):
    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    p = subprocess.run(
        [str(sumrix.binary), *map(os.fspath, args)], capture_output=True, preexec_fn=lower, timeout=600
    )
    assert p.returncode == rc and p.stderr == b"", p.stderr
    return Report.parse(p.stdout, sumrix.target)


def test_deep_walk_holds_few_descriptors(sumrix, tmp_path):
    # Leaves beside the chain, made before and after it, so that in any listing order a level goes
    # on with its subdirectories after the walk came back from far below.
    def leaves(fd, level):
        for name in (b"a", b"z"):
            os.mkdir(name, dir_fd=fd)
            leaf = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            write_at(leaf, b"g", content(1000 + level))
            os.close(leaf)

    chain = Chain(tmp_path / "deep", 130, leaves)
    try:
        rep = run_with_descriptor_limit(sumrix, 64, "--md5", "--recur", "--non_stop", chain.root, rc=1)
    finally:
        chain.remove()
    last = chain.last_walked()
    expected = set()
    for level in range(last + 1):
        expected |= {(chain.header(level), md5_line(content(level), "f"))}
        for leaf in (b"a", b"z"):
            expected |= {(chain.shown(level) + b"/" + leaf + b"/ :", md5_line(content(1000 + level), "g"))}
    got = {(header, lines[0]) for header, lines in rep.groups() if lines and lines[0].startswith(b"  ")}
    assert got == expected
    assert rep.messages() == [chain.too_long(last)]
    assert rep.total.files == 3 * (last + 1)


# Entries a walk meets that are neither files nor directories: they are reported without being
# opened, since opening a device can act on it (a tape rewinds on close, a watchdog arms).

NO_SIZE = 29  # ESPIPE: what such an entry reports, as a pipe has always done


def free_loop_device():
    """(major, minor) of a loop device with nothing attached: empty, harmless to open."""
    for dev in sorted(Path("/sys/block").glob("loop*")):
        try:
            if (dev / "size").read_text().strip() == "0":
                major, minor = (dev / "dev").read_text().split(":")
                return int(major), int(minor)
        except OSError:
            continue
    return None


@pytest.fixture
def specials(tmp_path):
    """d: a file and every kind of special entry that can be made here; returns (d, names)."""
    d = tmp_path / "d"
    write_random(d / "plain", 10, seed=1)
    names = ["fifo", "sock", "null_link"]
    os.mkfifo(d / "fifo")
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(os.fspath(d / "sock"))
    (d / "null_link").symlink_to("/dev/null")
    loop = free_loop_device()
    try:
        os.mknod(d / "chr", stat.S_IFCHR | 0o600, os.makedev(1, 3))  # /dev/null's number
        names.append("chr")
        if loop:
            os.mknod(d / "blk", stat.S_IFBLK | 0o600, os.makedev(*loop))
            names.append("blk")
    except PermissionError:
        pass  # devices need root
    return d, names


def traced_opens(sumrix, tmp_path, *args, rc=1):
    """The run's report and the names of every file it asked the system to open. An open made
    through io_uring is no system call of its own, so the run is made where io_uring is refused:
    the reader's threads then make the opens it would have handed to the ring."""
    if not shutil.which("strace"):
        pytest.skip("no strace")
    log = tmp_path / "opens.log"  # outside the walked directory
    helper = [sys.executable, str(Path(__file__).with_name("no_io_uring.py"))]
    cmd = ["strace", "-f", "-qq", "-o", str(log), "-e", "trace=open,openat,openat2", *helper, str(sumrix.binary)]
    # A sanitizer build's leak check stops the threads by ptrace, which the tracer holds already.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    p = subprocess.run(cmd + [os.fspath(a) for a in args], capture_output=True, timeout=600, env=env)
    if p.returncode != 0 and b"ptrace" in p.stderr.lower():
        pytest.skip("strace may not trace here: " + p.stderr.decode(errors="replace"))
    assert p.returncode == rc and p.stderr == b"", p.stderr
    opened = re.findall(r'open(?:at2?)?\((?:[^,"]+, )?"((?:[^"\\]|\\.)*)"', log.read_text())
    return Report.parse(p.stdout, sumrix.target), {Path(name).name for name in opened}


def test_special_entries_of_a_walk_are_not_opened(sumrix, target, specials, tmp_path):
    d, names = specials
    rep, opened = traced_opens(sumrix, tmp_path, "--md5", "--non_stop", d)
    assert "plain" in opened  # the trace sees the walk's opens
    assert not opened & set(names)
    assert rep.body[0] == target.header(d)
    assert sorted(rep.body[1:]) == sorted(
        [result_line(reference_digest("md5", d / "plain"), "md5", "plain")]
        + [b"Can't get size \"%s\" (%d)" % (name.encode(), NO_SIZE) for name in names]
    )
    assert rep.total.files == 1

    # Matched by a wildcard, they are still entries of a listing.
    rep, opened = traced_opens(sumrix, tmp_path, "--md5", "--non_stop", d / "*o")
    assert not opened & set(names)
    assert rep.body == [target.header(d), b"Can't get size \"fifo\" (%d)" % NO_SIZE]


def test_special_entries_named_as_operands_are_opened_as_before(sumrix, target, specials):
    d, names = specials
    for name in ["fifo", "null_link", "chr"]:
        if name in names:
            rep = sumrix.run("--md5", d / name).report(rc=1)
            assert rep.body == [target.header(d), b"Can't get size \"%s\" (%d)" % (name.encode(), NO_SIZE)]
    if "blk" not in names:
        pytest.skip("no block device to name")
    # A block device named on purpose is hashed: an empty loop device holds no bytes.
    rep = sumrix.run("--md5", d / "blk").report()
    assert rep.body == [target.header(d), md5_line(b"", "blk")]


def test_a_fifo_or_device_put_in_a_listed_files_place_is_refused_without_waiting(sumrix, target, tmp_path):
    # Listed as regular files, "fifo" and "null" become a FIFO and a link to /dev/null before they
    # are opened (the walk probe's listing hook). The open of a FIFO without a writer used to
    # wait forever; now every open is non-blocking, and what is no regular file is closed unread.
    probe = Sumrix(built_beside(sumrix, "walk_probe"), target)
    d = tmp_path / "d"
    for name in ("a", "fifo", "null", "z"):
        write_random(d / name, 10, seed=len(name))
    run = probe.run("--mutate", "--md5", "--non_stop", d, timeout=120)
    rep = run.report(rc=1)
    assert rep.body[0] == target.header(d)
    assert sorted(rep.body[1:]) == sorted(
        [
            result_line(reference_digest("md5", d / "a"), "md5", "a"),
            result_line(reference_digest("md5", d / "z"), "md5", "z"),
            b'Can\'t get size "fifo" (%d)' % NO_SIZE,
            b'Can\'t get size "null" (%d)' % NO_SIZE,
        ]
    )
