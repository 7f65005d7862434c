"""--progress: a line on standard error when it is a terminal, redrawn as the run goes and erased
before anything else reaches the terminal and at the end; nothing at all when standard error is
no terminal; standard output as without the option.

The terminal is a pseudo-terminal whose output processing is off, so that what the program
wrote arrives byte for byte. The walk probe (tests/walk_probe) makes each block of a file named
"slow" take 200 ms, so that the run lasts past the second after which the line appears."""

import fcntl
import os
import pty
import re
import signal
import select
import struct
import subprocess
import termios
import threading
import time

import pytest

from sumrix_cli import KIB, MIB, TOTAL_RE, Sumrix, built_beside, write_random

WAIT = 120  # seconds a run may take at most on a loaded machine; never a measurement
COLUMNS = 60
# A line drawn: back to the start of the row, the text, the rest of the row erased. An erase is
# one with no text.
DRAW_RE = re.compile(rb"\r([^\r\n]*)\x1b\[K")
SLOW_BLOCKS = 12


@pytest.fixture(scope="module")
def probe(sumrix):
    return Sumrix(built_beside(sumrix, "walk_probe"), sumrix.target)


@pytest.fixture
def tree(tmp_path):
    """d/: two small files and "slow", read in SLOW_BLOCKS blocks of 128 KiB (2.4 s)."""
    d = tmp_path / "d"
    write_random(d / "a", 100, seed=1)
    write_random(d / "slow", SLOW_BLOCKS * 128 * KIB, seed=2)
    write_random(d / "z", 5000, seed=3)
    return d


def native_only(target):
    if not target.native_posix:
        pytest.skip("a pseudo-terminal is not a console under Wine")


def run_on_terminal(cmd, stdout_on_terminal, stdin=subprocess.DEVNULL, stop=None):
    """Runs `cmd` with standard error (and, when asked, standard output) on a new pseudo-terminal
    COLUMNS wide: (exit code, standard output when it is a pipe, what the terminal got). With
    `stop`, that signal is sent once the first line has been drawn."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # no CR put before each LF
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    p = subprocess.Popen(cmd, stdin=stdin, stdout=slave if stdout_on_terminal else subprocess.PIPE, stderr=slave)
    os.close(slave)
    out_fd = p.stdout.fileno() if p.stdout is not None else None
    got = {master: bytearray()}
    if out_fd is not None:
        got[out_fd] = bytearray()
    open_fds = set(got)
    deadline = time.monotonic() + WAIT
    try:
        while open_fds:
            assert time.monotonic() < deadline, "the run never ended"
            ready, _, _ = select.select(list(open_fds), [], [], 1)
            for fd in ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO: the terminal's last writer has gone
                    chunk = b""
                if chunk:
                    got[fd] += chunk
                else:
                    open_fds.discard(fd)
            if stop is not None and drawn(got[master]):
                p.send_signal(stop)
                stop = None
        rc = p.wait(timeout=WAIT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(master)
        if p.stdout is not None:
            p.stdout.close()
    out = bytes(got[out_fd]) if out_fd is not None else b""
    return rc, out, bytes(got[master])


def drawn(terminal):
    return [m[1] for m in DRAW_RE.finditer(terminal) if m[1]]


def each_line_is_erased(terminal):
    """Every line drawn is drawn over or erased before anything else reaches the terminal, and
    none is left at the end."""
    for m in DRAW_RE.finditer(terminal):
        if m[1]:
            assert terminal[m.end():].startswith(b"\r"), f"written over a shown line: {terminal[m.start():m.end() + 80]!r}"


def without_total_figures(out):
    return TOTAL_RE.sub(b"Total", out)


@pytest.mark.parametrize("stdout_on_terminal", [True, False], ids=["stdout-same-terminal", "stdout-pipe"])
def test_the_line_shows_a_slow_read_and_is_erased_before_every_line(sumrix, probe, tree, stdout_on_terminal):
    native_only(sumrix.target)
    cmd = probe.target.command(probe.binary) + ["--slow", "--progress", "--io_unit=128", "--md5", str(tree)]
    rc, out, terminal = run_on_terminal(cmd, stdout_on_terminal)
    assert rc == 0, terminal
    lines = drawn(terminal)
    assert lines, f"no progress line: {terminal!r}"
    for line in lines:
        assert len(line.decode("utf-8")) <= COLUMNS - 1, line
    shown = [line for line in lines if b"slow" in line]
    assert shown, lines
    assert any(re.search(rb"slow  \d+\.\d of 1\.5 MiB \| \d+ files, \d+\.\d MiB, \d+\.\d MiB/s$", line) for line in shown), shown
    each_line_is_erased(terminal)

    # Without the line, the terminal and the output hold what a run without the option writes.
    reference = sumrix.run("--md5", "--io_unit=128", tree)
    assert reference.rc == 0
    rest = DRAW_RE.sub(b"", terminal)
    if stdout_on_terminal:
        assert without_total_figures(rest.replace(b"slow\n", b"", 1)) == without_total_figures(reference.out)
    else:
        assert rest == b"slow\n"
        assert without_total_figures(out) == without_total_figures(reference.out)


@pytest.mark.parametrize("stdout_on_terminal", [True, False], ids=["stdout-same-terminal", "stdout-pipe"])
def test_a_stop_by_the_user_erases_the_line(sumrix, probe, tree, stdout_on_terminal):
    native_only(sumrix.target)
    cmd = probe.target.command(probe.binary) + ["--slow", "--progress", "--io_unit=128", "--md5", str(tree)]
    rc, out, terminal = run_on_terminal(cmd, stdout_on_terminal, stop=signal.SIGINT)
    assert rc == -signal.SIGINT, terminal
    each_line_is_erased(terminal)
    # What was written before the stop is whole lines, the held-back ones included.
    rest = DRAW_RE.sub(b"", terminal).replace(b"slow\n", b"", 1) if stdout_on_terminal else out
    assert rest.endswith(b"\n") and b" :\n" in rest, rest


def test_standard_input_from_a_slow_pipe_shows_the_bytes_read(sumrix):
    """The program itself, reading a pipe that takes its time: no size to show, only what came."""
    native_only(sumrix.target)
    reader, writer = os.pipe()

    def feed():
        with os.fdopen(writer, "wb") as w:
            for _ in range(15):
                w.write(b"x" * (64 * KIB))
                w.flush()
                time.sleep(0.1)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        rc, out, terminal = run_on_terminal(sumrix.target.command(sumrix.binary) + ["--progress", "-"], False, stdin=reader)
    finally:
        os.close(reader)
        feeder.join()
    assert rc == 0, terminal
    lines = drawn(terminal)
    assert lines and all(re.fullmatch(rb"-  \d+\.\d MiB \| 0 files, \d+\.\d MiB, \d+\.\d MiB/s", line) for line in lines), terminal
    each_line_is_erased(terminal)
    assert DRAW_RE.sub(b"", terminal) == b""
    assert out.startswith(b"  ") and b"Total: 1files, 0.9MiB" in out


def test_nothing_is_written_when_standard_error_is_no_terminal(sumrix, probe, tree):
    """Into a pipe, standard error gets only the probe's own marker, and standard output is as
    without the option."""
    target = probe.target
    slow = probe.run("--slow", "--progress", "--io_unit=128", "--md5", tree)
    reference = sumrix.run("--md5", "--io_unit=128", tree)
    assert slow.rc == reference.rc == 0
    assert slow.err == target.stderr_bytes("slow\n")
    assert without_total_figures(slow.out) == without_total_figures(reference.out)
