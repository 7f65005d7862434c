"""A tree deeper than any stack would take: 20,000 levels of one-letter names. The walk keeps the
directories on its way down on a stack of its own, so it goes as deep as its path buffer of
32,768 characters allows and ends there with "Path too long", with a small stack (ulimit -s 2048)
and in the sanitizer build too, never by a stack overflow."""

import hashlib
import os
import resource
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from sumrix_cli import Report, result_line

PATH_CHARS = 32768  # the walk's path buffer, without its terminator
LEVELS = 20000


def make_chain(root, levels, file_at):
    """root/d/d/.../d, `levels` deep, made through directory descriptors; a file "f" in the level
    `file_at` (the root is level 0)."""
    root.mkdir()
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(levels):
            if level == file_at:
                write_at(fd, "f", b"deep\n")
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
    finally:
        os.close(fd)


def write_at(dir_fd, name, data):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=dir_fd)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def remove_chain(root):
    """Removes root/d/d/...: the top level's child is moved up beside it, the top level, empty
    then, removed, and the child takes its name, level after level. (Python's own tree removal
    recurses once per level.)"""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        while os.path.lexists(root / "d"):
            for name in os.listdir(root / "d"):
                if name == "d":
                    os.rename("d/d", "below", src_dir_fd=fd, dst_dir_fd=fd)
                else:
                    os.unlink(root / "d" / name)
            os.rmdir("d", dir_fd=fd)
            if os.path.lexists(root / "below"):
                os.rename("below", "d", src_dir_fd=fd, dst_dir_fd=fd)
    finally:
        os.close(fd)
    shutil.rmtree(root)


def md5_of(data):
    return hashlib.md5(data).hexdigest()


def shown(target, root, level):
    return target.shown(root) + (target.sep + b"d") * level


def deepest_walked(target, root):
    """The deepest level whose directory fits the path buffer as a pattern ("/*" and the
    terminator)."""
    base = len(shown(target, root, 0))
    return (PATH_CHARS - 2 - base) // 2


@pytest.fixture
def memory_dir(tmp_path):
    """A new directory in memory (/dev/shm) where there is one: tens of thousands of directories
    come and go there in seconds, against a minute on a busy disk."""
    if not os.path.isdir("/dev/shm"):
        yield tmp_path
        return
    d = Path(tempfile.mkdtemp(prefix="sumrix-deep-", dir="/dev/shm"))
    try:
        yield d
    finally:
        shutil.rmtree(d)


@pytest.fixture
def deep(memory_dir, target):
    if not target.native_posix:
        pytest.skip("Wine reaches no path longer than PATH_MAX: see the test below")
    root = memory_dir / "deep"
    last = deepest_walked(target, root)
    make_chain(root, LEVELS, last)
    yield root, last
    remove_chain(root)


@pytest.mark.parametrize("stack_kib", [None, 2048], ids=["default stack", "ulimit -s 2048"])
def test_a_tree_of_20000_levels_is_walked_to_the_end_of_the_path_buffer(sumrix, target, deep, stack_kib):
    root, last = deep

    def small_stack():
        if stack_kib:
            resource.setrlimit(resource.RLIMIT_STACK, (stack_kib * 1024, stack_kib * 1024))

    p = subprocess.run(
        [str(sumrix.binary), "--md5", "--recur", str(root)],
        capture_output=True, preexec_fn=small_stack, timeout=900,
    )
    # The name that no longer fits is a failure (exit code 1); it was its directory's only entry,
    # so the stop skipped nothing and says nothing.
    assert (p.returncode, p.stderr) == (1, b""), p.stderr[-2000:]
    rep = Report.parse(p.stdout, target)
    assert rep.body == [
        shown(target, root, last) + target.sep + b" :",
        result_line(md5_of(b"deep\n"), "md5", "f"),
        b'Path too long "' + shown(target, root, last) + target.sep + b'd"',
    ]
    assert rep.total.files == 1


def test_a_deep_tree_under_wine_goes_as_deep_as_wine_reaches(sumrix, target, memory_dir):
    # Wine opens its files by Unix paths, which end at PATH_MAX (4,096 bytes): 3,000 levels reach
    # past that. The walk goes down as far as Wine can list and reports the first directory it
    # cannot, without a stack overflow on the way.
    if target.native_posix:
        pytest.skip("the Linux build reaches the end of its path buffer: see above")
    root = memory_dir / "deep"
    make_chain(root, 3000, 1500)
    try:
        run = sumrix.run("--md5", "--recur", root, timeout=900)
    finally:
        remove_chain(root)
    assert run.rc == 1, run.err[-2000:]
    rep = Report.parse(run.out, target)
    assert rep.body[0] == shown(target, root, 1500) + target.sep + b" :"
    assert rep.body[1] == result_line(md5_of(b"deep\n"), "md5", "f")
    assert rep.body[2].endswith(b'" not found') and len(rep.body) == 3
