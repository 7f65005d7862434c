"""A run cut short by the user: into a file or a pipe, result lines are held back and written many
at a time; SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the closing of the
console) must not lose the lines of the files already hashed, and the process must still end as
that stop ends it, never hang on a stalled reader nor end by SIGPIPE instead. Lines held back
leave within a second anyway while a long file is read.

The walk probe (tests/walk_probe) holds the run inside the read of a file named "stall" after the
small files before it, telling so on standard error, and holds lines back until the end of the
run (--hold-ms) so that what the stop writes is told apart from what leaves on its own."""

import fcntl
import hashlib
import os
import select
import signal
import subprocess
import time

import pytest

from sumrix_cli import RESULT_RE, MIB, Sumrix, built_beside, reference_digest, result_line, write_random

SMALL_FILES = 200  # their lines make several KiB: more than a pipe of one page takes
WAIT = 120  # seconds any one step may take at most on a loaded machine; never a measurement


@pytest.fixture(scope="module")
def probe(sumrix):
    return Sumrix(built_beside(sumrix, "walk_probe"), sumrix.target)


def small_files(root):
    d = root / "d"
    for i in range(SMALL_FILES):
        write_random(d / f"f{i:02d}", 100 + i, seed=i)
    return d


@pytest.fixture
def tree(tmp_path):
    """d/: the small files; s/stall: a file of several blocks, hashed after them."""
    small_files(tmp_path)
    write_random(tmp_path / "s" / "stall", 3 * MIB, seed=99)
    return tmp_path


def expected_lines(target, root):
    d = root / "d"
    results = [result_line(reference_digest("md5", d / f"f{i:02d}"), "md5", f"f{i:02d}") for i in range(SMALL_FILES)]
    return [target.header(d)] + results + [target.header(root / "s")]


class Stalled:
    """The probe started on the tree, held inside the read of s/stall: its standard output goes
    to `stdout` (a file or a pipe's write end, closed here once handed over)."""

    def __init__(self, probe, root, stdout, *options):
        cmd = probe.target.command(probe.binary) + [
            "--stall", "--hold-ms=3600000", *options, "--md5",
            probe.target.arg(root / "d"), probe.target.arg(root / "s" / "stall"),
        ]
        self.p = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.err = bytearray()
        marker = probe.target.stderr_bytes("stalled\n")
        deadline = time.monotonic() + WAIT
        try:
            while marker not in self.err:
                assert time.monotonic() < deadline, "the probe never reached the stalled read"
                ready, _, _ = select.select([self.p.stderr], [], [], 1)
                if ready:
                    chunk = os.read(self.p.stderr.fileno(), 4096)
                    assert chunk or self.p.poll() is None, f"the probe ended early: {bytes(self.err)!r}"
                    self.err += chunk
        except BaseException:
            self.p.kill()
            self.wait()
            raise

    def stop(self, sig):
        self.p.send_signal(sig)

    def wait(self):
        try:
            return self.p.wait(timeout=WAIT)
        finally:
            if self.p.poll() is None:
                self.p.kill()
                self.p.wait()
            self.p.stderr.close()


def lines_of(data, target, eol):
    assert data.endswith(eol), f"a line was cut: {data[-80:]!r}"
    return data[: -len(eol)].split(eol)


def held_back_lines_were_written(target, root, data, eol):
    lines = lines_of(data, target, eol)
    # Whole lines, each once, in the order they were made (headers around the results).
    assert lines[0] == target.header(root / "d") and lines[-1] == target.header(root / "s")
    assert all(RESULT_RE.fullmatch(line) for line in lines[1:-1]), lines
    assert sorted(lines) == sorted(expected_lines(target, root))


# How each stop is made, and the exit code it leaves. Natively, by the signal itself. Under Wine,
# SIGINT becomes the console's Ctrl-C event, whose default handling there ends the process with
# 0; Ctrl-Break and the closing of the console cannot be sent to a program under Wine, so the
# probe raises those events itself (--stall-event), ending as Windows does, with
# STATUS_CONTROL_C_EXIT, whose last byte is all a Unix exit status holds.
STOPS = {
    "SIGINT": (signal.SIGINT, None),
    "SIGTERM": (signal.SIGTERM, None),
    "SIGHUP": (signal.SIGHUP, None),
    "ctrl-break": (None, 1),  # CTRL_BREAK_EVENT
    "close": (None, 2),  # CTRL_CLOSE_EVENT
}
WINE_SIGINT_EXIT = 0
STATUS_CONTROL_C_EXIT = 0xC000013A


def stop_for(target, name):
    """(signal to send or None, options for the probe, the exit code to expect)."""
    sig, event = STOPS[name]
    if target.native_posix:
        if sig is None:
            pytest.skip("a Windows console event")
        return sig, [], -sig
    if sig is not None and sig != signal.SIGINT:
        pytest.skip("Wine turns only SIGINT into a console event")
    if sig is not None:
        return sig, [], WINE_SIGINT_EXIT
    return None, [f"--stall-event={event}"], STATUS_CONTROL_C_EXIT & 0xFF


@pytest.mark.parametrize("stop", list(STOPS))
def test_stop_into_a_file_writes_the_lines_held_back(probe, target, tree, tmp_path, stop):
    sig, options, rc = stop_for(target, stop)
    out_path = tmp_path / "out"
    with open(out_path, "wb") as out:
        run = Stalled(probe, tree, out, *options)
    if sig is not None:
        # Held back so far: the first line goes out at once, the others wait for the end of the
        # run. (A probe that raises its own event may be past this point already.)
        assert lines_of(out_path.read_bytes(), target, target.file_eol) == [target.header(tree / "d")]
        run.stop(sig)
    assert run.wait() == rc
    held_back_lines_were_written(target, tree, out_path.read_bytes(), target.file_eol)


def read_available(fd):
    data = bytearray()
    while select.select([fd], [], [], 0)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        data += chunk
    return bytes(data)


@pytest.mark.parametrize("stop", list(STOPS))
def test_stop_into_a_pipe_writes_the_lines_held_back(probe, target, tree, stop):
    sig, options, rc = stop_for(target, stop)
    r, w = os.pipe()
    try:
        run = Stalled(probe, tree, w, *options)
        os.close(w)
        w = None
        before = b""
        if sig is not None:
            before = read_available(r)
            assert lines_of(before, target, target.eol) == [target.header(tree / "d")]
            run.stop(sig)
        status = run.wait()
        data = before + read_until_closed(r)
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    assert status == rc
    held_back_lines_were_written(target, tree, data, target.eol)


def read_until_closed(fd):
    data = bytearray()
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                return bytes(data)
            data += chunk
    raise AssertionError("the pipe was never closed")


@pytest.fixture
def native_only(target):
    if not target.native_posix:
        pytest.skip("the signals of POSIX pipes")


def test_a_pipe_closed_before_the_stop_does_not_end_it_by_sigpipe(probe, target, tree, native_only):
    r, w = os.pipe()
    run = Stalled(probe, tree, w)
    os.close(w)
    os.close(r)  # the reader is gone: writing the held-back lines fails with EPIPE
    run.stop(signal.SIGTERM)
    assert run.wait() == -signal.SIGTERM


def test_a_stalled_reader_does_not_keep_the_stop_waiting(probe, target, tree, native_only):
    # A pipe of one page that nobody reads: the held-back lines (several KiB) do not fit, and the
    # stop gives up on them rather than wait for a reader that never comes.
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    try:
        run = Stalled(probe, tree, w)
        os.close(w)
        run.stop(signal.SIGTERM)
        assert run.wait() == -signal.SIGTERM
    finally:
        os.close(r)


def main_thread_syscall(pid):
    with open(f"/proc/{pid}/syscall") as f:
        return f.read().split()[0]


def test_a_stop_during_a_write_loses_and_repeats_nothing(probe, target, tmp_path, native_only):
    # The lines leave after a second while a slow file is read; into a pipe of one page that
    # nobody reads yet, that write waits. The stop comes during it: the write returns, and what
    # it had not written goes out after what it had, once the reader reads.
    d = small_files(tmp_path)
    write_random(tmp_path / "s" / "slow", 64 * MIB, seed=99)
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    cmd = [str(probe.binary), "--slow", "--io_unit=32", "--md5", str(d), str(tmp_path / "s" / "slow")]
    p = subprocess.Popen(cmd, stdout=w, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    os.close(w)
    try:
        deadline = time.monotonic() + WAIT
        # The main thread waits in write(2) (system call 1 on x86-64), the pipe full.
        while main_thread_syscall(p.pid) != "1":
            assert time.monotonic() < deadline and p.poll() is None, "the probe never waited in a write"
            time.sleep(0.05)
        p.send_signal(signal.SIGTERM)
        data = read_until_closed(r)
        assert p.wait(timeout=WAIT) == -signal.SIGTERM
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(r)
    held_back_lines_were_written(target, tmp_path, data, target.eol)


def test_lines_leave_within_a_second_while_a_long_file_is_read(probe, target, tmp_path):
    # The slow file takes minutes (200 ms a block, 2,048 blocks); the lines of the files before it
    # appear while it is read, not at its end.
    d = small_files(tmp_path)
    write_random(tmp_path / "s" / "slow", 64 * MIB, seed=99)
    out_path = tmp_path / "out"
    cmd = probe.target.command(probe.binary) + [
        "--slow", "--io_unit=32", "--md5", probe.target.arg(d), probe.target.arg(tmp_path / "s" / "slow"),
    ]
    with open(out_path, "wb") as out:
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        want = SMALL_FILES + 2  # with the two headers
        deadline = time.monotonic() + WAIT
        while out_path.read_bytes().count(target.file_eol) < want:
            assert time.monotonic() < deadline, "the lines never left while the long file was read"
            assert p.poll() is None, "the run ended: the lines did not leave before its end"
            time.sleep(0.1)
        assert p.poll() is None
    finally:
        p.kill()
        p.wait()


def test_lines_leave_before_standard_input_is_waited_for(sumrix, target, tmp_path, native_only):
    # "-" read from a pipe whose writer takes its time: the lines of the files before it must not
    # wait for that writer.
    d = small_files(tmp_path)
    out_path = tmp_path / "out"
    r, w = os.pipe()
    with open(out_path, "wb") as out:
        p = subprocess.Popen([str(sumrix.binary), "--md5", str(d), "-"], stdout=out,
                             stderr=subprocess.DEVNULL, stdin=r)
    os.close(r)
    try:
        deadline = time.monotonic() + WAIT
        while out_path.read_bytes().count(b"\n") < SMALL_FILES + 1:
            assert time.monotonic() < deadline, "the lines waited for standard input"
            assert p.poll() is None, "the run ended before its input did"
            time.sleep(0.1)
        os.write(w, b"late")
        os.close(w)
        w = -1
        assert p.wait(timeout=WAIT) == 0
    finally:
        if w >= 0:
            os.close(w)
        if p.poll() is None:
            p.kill()
            p.wait()
    assert result_line(hashlib.md5(b"late").hexdigest(), "md5", "-") in out_path.read_bytes()
