"""Standard output that cannot be written: the run stops at the first line that does not get
out, says so on standard error and exits with 1, which no other outcome gives. Standard streams
that are closed at start are never taken by a file or the read ring."""

import os
import re
import shutil
import subprocess

import pytest

from sumrix_cli import read_until_exit, write_random

OUTPUT_FAILED = 1


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    for i in range(5):
        write_random(root / f"f{i}", 100 + i, seed=i)
    write_random(root / "sub" / "g", 7, seed=9)
    return root


def run_raw(sumrix, *args, stdout=subprocess.PIPE, close=(), prefix=()):
    """Runs the program with standard output as given and the descriptors in `close` closed;
    returns (exit code, stdout bytes, stderr bytes)."""
    argv = [a if isinstance(a, (str, bytes)) else sumrix.target.arg(a) for a in args]
    p = subprocess.Popen(
        list(prefix) + sumrix.target.command(sumrix.binary) + argv,
        stdin=subprocess.DEVNULL,
        stdout=stdout,
        stderr=subprocess.PIPE,
        preexec_fn=(lambda: [os.close(fd) for fd in close]) if close else None,
    )
    try:
        out, err = read_until_exit(p, 600)
    finally:
        p.kill()
        p.wait()
    return p.returncode, out, err


def failure_message(target, err):
    return target.stderr_bytes(f"Can't write to standard output ({err})\n")


def test_full_device_ends_the_run_with_exit_1(sumrix, target, tree):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with open("/dev/full", "wb") as full:
        rc, _, err = run_raw(sumrix, "--recur", tree, stdout=full)
    assert (rc, err) == (OUTPUT_FAILED, failure_message(target, target.errors["disk_full"]))


def test_closed_output_ends_the_run_with_exit_1(sumrix, target, tree):
    rc, _, err = run_raw(sumrix, tree, stdout=None, close=(1,))
    assert (rc, err) == (OUTPUT_FAILED, failure_message(target, target.errors["no_output"]))


def test_closed_pipe_without_sigpipe_ends_the_run_with_exit_1(sumrix, target, tmp_path):
    # Where a closed pipe raises no signal (Windows; POSIX with SIGPIPE ignored, as this test
    # process has it and hands it on), the failed write ends the run all the same.
    for i in range(3000):  # well over a pipe buffer of result lines
        (tmp_path / f"file{i:05d}").touch()
    p = subprocess.Popen(
        sumrix.target.command(sumrix.binary) + [sumrix.target.arg(tmp_path)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        restore_signals=False,
    )
    p.stdout.read(1)
    p.stdout.close()
    p.stdout = None
    _, err = read_until_exit(p, 120)
    assert p.wait(timeout=120) == OUTPUT_FAILED
    assert err == failure_message(target, target.errors["broken_pipe"])


def traced(sumrix, tree, close, stdout=subprocess.PIPE):
    """Runs under strace; returns (exit code, {path: descriptor} of the tree's opens, ring
    descriptors)."""
    rc, _, err = run_raw(
        sumrix,
        "--recur",
        tree,
        stdout=stdout,
        close=close,
        prefix=["strace", "-f", "-qq", "-e", "trace=openat,io_uring_setup"],
    )
    text = err.decode("utf-8", "replace")
    opened = {
        m[1]: int(m[2])
        for m in re.finditer(r'openat\(AT_FDCWD, "([^"]*)", [^)]*\) = (\d+)', text)
        if m[1].startswith(str(tree))
    }
    rings = [int(m[1]) for m in re.finditer(r"io_uring_setup\(.*\) = (\d+)", text)]
    return rc, opened, rings


@pytest.fixture
def strace(target):
    if not target.native_posix:
        pytest.skip("strace follows Linux programs only")
    if shutil.which("strace") is None:
        pytest.skip("no strace")


@pytest.mark.parametrize("close", [(0,), (0, 1)], ids=["stdin", "stdin+stdout"])
def test_closed_streams_are_never_reused(sumrix, strace, tree, close):
    rc, opened, rings = traced(sumrix, tree, close, stdout=None if 1 in close else subprocess.PIPE)
    assert rc == (OUTPUT_FAILED if 1 in close else 0)
    assert opened and all(fd > 2 for fd in opened.values()), opened
    assert all(fd > 2 for fd in rings), rings


def test_nothing_is_opened_after_output_failed(sumrix, strace, tree):
    # The header is the first line; once it cannot be written, no file is opened or hashed.
    with open("/dev/full", "wb") as full:
        rc, opened, _ = traced(sumrix, tree, (), stdout=full)
    assert rc == OUTPUT_FAILED
    assert [p for p in opened if os.path.isfile(p)] == []
