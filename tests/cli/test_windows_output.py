"""What only a Windows build does: wide text on a console, UTF-16 on standard error, and how
drive, UNC and prefixed paths are shown. (A disk file and a pipe are in test_output.py, with each
build's line ends; a closed pipe, which ends a Windows run with exit 1, in
test_output_failures.py.)"""

import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import uuid

import pytest

from sumrix_cli import USAGE, Report, reference_digest, result_line, write_random


@pytest.fixture(autouse=True)
def windows_only(target):
    if target.native_posix:
        pytest.skip("Windows builds only")


@pytest.fixture
def names(tmp_path):
    # Nothing beyond 16 bits: Wine's console turns each half of a surrogate pair into U+FFFD.
    d = tmp_path / "names"
    for i, n in enumerate(["plain", "é", "日本"]):
        write_random(d / n, 10 * (i + 1), seed=i)
    return d


def md5_line(path):
    return result_line(reference_digest("md5", path), "md5", path.name)


# Wine's console draws on the terminal it runs in: cursor codes around each write, and CR LF
# (or CR CR LF, from the terminal's own LF mapping) for each line end.
CONSOLE_CODES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def run_on_console(sumrix, *args):
    """Runs with standard output on a terminal; returns the exit code and what the terminal got,
    without cursor codes and with LF line ends."""
    leader, follower = pty.openpty()
    # Wide enough that no line of the report is wrapped.
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    argv = [a if isinstance(a, (str, bytes)) else sumrix.target.arg(a) for a in args]
    p = subprocess.Popen(
        sumrix.target.command(sumrix.binary) + argv,
        stdin=subprocess.DEVNULL,
        stdout=follower,
        stderr=subprocess.PIPE,
    )
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal is gone: every writer has ended
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    err = p.stderr.read()
    rc = p.wait(timeout=60)
    assert err == b""
    shown = CONSOLE_CODES.sub(b"", shown)
    return rc, re.sub(rb"\r+\n", b"\n", shown)


def test_console_shows_the_report_as_text(sumrix, target, names):
    # On a console the report is written as UTF-16 text; the terminal under Wine's console gets
    # it as UTF-8, so names outside ASCII arrive intact only if they left the program as text.
    rc, shown = run_on_console(sumrix, "--md5", names)
    assert rc == 0
    assert not shown.startswith(b"\xef\xbb\xbf")
    rep = Report.parse(shown, target)
    assert rep.body[0] == target.header(names)
    assert sorted(rep.body[1:]) == sorted(md5_line(f) for f in names.iterdir())


def test_usage_goes_to_stderr_as_utf16_with_crlf(sumrix):
    run = sumrix.run("--bogus", "x")
    assert (run.rc, run.out) == (255, b"")
    assert not run.err.startswith(b"\xff\xfe")
    text = "unknown option '--bogus'\n" + USAGE
    assert run.err == text.replace("\n", "\r\n").encode("utf-16-le")


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    write_random(root / "a", 10, seed=1)
    write_random(root / "sub" / "b", 20, seed=2)
    return root


@pytest.fixture
def share(target, tree):
    """\\\\localhost\\<share> serving the tree's parent, through Wine's table of UNC paths."""
    name = "sumrix-" + uuid.uuid4().hex[:12]
    server = target.prefix() / "dosdevices" / "unc" / "localhost"
    server.mkdir(parents=True, exist_ok=True)
    (server / name).symlink_to(tree.parent)
    yield name
    (server / name).unlink()


def unc(share, *parts):
    return "\\".join(["", "", "localhost", share, *parts])


def test_drive_path_is_shown_without_the_prefix(sumrix, target, tree):
    # The operand becomes \\?\Z:\...; messages skip those 4 characters.
    rep = sumrix.run("--md5", "--recur", tree).report()
    assert rep.body == [
        target.header(tree),
        md5_line(tree / "a"),
        target.header(tree / "sub"),
        md5_line(tree / "sub" / "b"),
    ]
    assert rep.body[0].startswith(b"Z:\\")


@pytest.mark.parametrize("form", ["\\\\?\\", "\\\\.\\"], ids=["long-path", "device"])
def test_prefixed_path_is_shown_as_typed(sumrix, target, tree, form):
    # A path in the \\?\ or \\.\ namespace keeps its form and is shown whole (offset 0).
    typed = form + target.arg(tree)
    rep = sumrix.run("--md5", "--recur", typed).report()
    assert rep.body == [
        typed.encode() + b"\\ :",
        md5_line(tree / "a"),
        typed.encode() + b"\\sub\\ :",
        md5_line(tree / "sub" / "b"),
    ]
    rep = sumrix.run("--md5", typed + "\\nosuch").report(rc=1)
    assert rep.body == [b'"' + typed.encode() + b'\\nosuch" not found']


def test_unc_path_is_shown_with_one_leading_backslash(sumrix, tree, share):
    # \\localhost\share becomes \\?\UNC\localhost\share; messages skip 7 characters and so
    # start at the backslash before the server's name.
    rep = sumrix.run("--md5", "--recur", unc(share, "root")).report()
    shown = unc(share, "root")[1:].encode()
    assert rep.body == [
        shown + b"\\ :",
        md5_line(tree / "a"),
        shown + b"\\sub\\ :",
        md5_line(tree / "sub" / "b"),
    ]
    rep = sumrix.run("--md5", unc(share, "nosuch")).report(rc=1)
    assert rep.body == [b'"' + unc(share, "nosuch")[1:].encode() + b'" not found']


def test_unc_path_with_the_prefix_is_shown_whole(sumrix, tree, share):
    typed = "\\\\?\\UNC" + unc(share, "root")[1:]
    rep = sumrix.run("--md5", typed + "\\a").report()
    assert rep.body == [typed.encode() + b"\\ :", md5_line(tree / "a")]
