"""Reads in flight across files change nothing a user sees: over trees with files that cannot be
opened, files deleted or changed after their directory was listed, empty files and nested or
empty subdirectories, the program prints byte for byte what it prints when each file is finished
before the next is opened. The walk probe beside the program (tests/walk_probe) is the whole
program with that switch, with one that reads every tree ahead as a cold one is, and with a hook
that changes a directory right after its listing; only the total line's seconds and MiB/s, which
measure time, are left out of the comparison."""

import errno
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from sumrix_cli import (
    KIB,
    Report,
    Sumrix,
    built_beside,
    reference_digest,
    result_line,
    result_names,
    sanitized,
    skipped_dir,
    write_random,
)

# The total line's time and rate; its file and MiB counts are compared.
TIME_FIELDS = re.compile(rb"(Total: \d+files, \d+\.\dMiB, )\d+\.\dsec, \d+\.\dMiB/s")


@pytest.fixture(scope="module")
def probe(sumrix):
    return Sumrix(built_beside(sumrix, "walk_probe"), sumrix.target)


def build_tree(root, target):
    """The same tree each time it is called on an empty `root`, created in the same order, so
    that the file system lists it in the same order too. Returns the name of the entry that
    cannot be opened: a file listed right before a subdirectory, so that a run that stops at it
    has read the listing past that subdirectory already."""
    seed = iter(range(1000))
    for i in range(40):  # more files than reads in flight, of every size up to a few reads
        write_random(root / f"f{i:02d}", (i * 7919) % (96 * KIB), next(seed))
    write_random(root / "big", 300 * KIB + 5, next(seed))  # ten reads of 32 KiB: two batches
    (root / "zero").touch()
    for name in ("gone1", "grow1", "shrink1", "empty1", "gone2"):
        write_random(root / name, 40 * KIB + 3, next(seed))
    for i in range(12):
        write_random(root / f"sub{i:02d}" / f"s{i:02d}", 3000 + i, next(seed))
        write_random(root / f"sub{i:02d}" / "grow2", 100, next(seed))
    (root / "sub00" / "bare").mkdir()  # no files: no header
    write_random(root / "sub00" / "deep" / "d", 9, next(seed))
    write_random(root / "after" / "a", 5, next(seed))
    listed = os.listdir(root)  # the order the program sees, too
    bad = next(
        name
        for at, name in enumerate(listed[:-1])
        if name.startswith("f") and listed[at + 1].startswith("sub") and at >= 3
    )
    # Same name, same place in the listing.
    (root / bad).unlink()
    target.make_unopenable(root / bad)
    return bad

def comparable(run):
    """What a run shows but for the time its total line measures: exit code, standard error (the
    hints of stops) and standard output."""
    return run.rc, run.err, TIME_FIELDS.sub(rb"\1", run.out)


def run_on_fresh_tree(program, root, target, *args):
    if root.exists():
        shutil.rmtree(root)
    root.mkdir()
    bad = build_tree(root, target)
    return program.run(*args), bad


OPTIONS = [
    [],
    ["--non_stop"],
    ["--recur"],
    ["--recur", "--non_stop"],
    ["--recur", "--non_stop", "--verbose", "--io_unit=32"],
    ["--recur", "--use_cache", "--io_unit=32"],
    ["--recur", "--non_stop", "--md5", "--ovl=3"],
]


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: " ".join(o) or "defaults")
@pytest.mark.parametrize("mutate", [False, True], ids=["still", "changed after listing"])
def test_output_is_that_of_one_file_after_the_other(probe, target, tmp_path, options, mutate):
    root = tmp_path / "t"
    hook = ["--mutate"] if mutate else []
    args = options + [root, root / "after"]
    serial, bad = run_on_fresh_tree(probe, root, target, "--serial", *hook, *args)
    across, _ = run_on_fresh_tree(probe, root, target, *hook, *args)
    # The tree read ahead, as on a cold disk.
    ahead, _ = run_on_fresh_tree(probe, root, target, "--read-ahead", *hook, *args)
    assert serial.rc == 1  # a file failed
    assert comparable(across) == comparable(serial)
    assert comparable(ahead) == comparable(serial)
    # The trees did what they are for: the failure, and a stop that skipped the rest of the
    # directory, the subdirectory listed right after the failure among it.
    assert b"Can't open \"%s\"" % bad.encode() in serial.out
    if "--non_stop" not in options:
        assert serial.stderr == skipped_dir(target, root)
    if mutate and "--non_stop" in options:
        assert b"Can't open \"gone1\"" in serial.out and b"Can't open \"gone2\"" in serial.out


def test_the_program_prints_what_one_file_after_the_other_prints(sumrix, probe, target, tmp_path):
    root = tmp_path / "t"
    for options in (["--recur"], ["--recur", "--non_stop", "--use_cache"]):
        serial, _ = run_on_fresh_tree(probe, root, target, "--serial", *options, root)
        program, _ = run_on_fresh_tree(sumrix, root, target, *options, root)
        assert comparable(program) == comparable(serial), options


def test_lines_held_back_leave_before_a_crash(probe, target, tmp_path):
    # Into a pipe the result lines are held back and written many at a time; a crash must not
    # lose those of the files hashed before it. The probe aborts when the walk lists the
    # subdirectory, after the files of the directory above.
    if not target.native_posix:
        pytest.skip("the Windows crash filter is checked with the crash capture tests")
    root = tmp_path / "t"
    for i in range(5):
        write_random(root / f"f{i}", 10 + i, seed=i)
    write_random(root / "s" / "g", 3, seed=9)
    crashed = probe.run("--abort", "--recur", root, env={"TMPDIR": str(tmp_path)})
    assert crashed.rc == -signal.SIGABRT
    lines = crashed.out.split(b"\n")
    assert lines[0] == target.header(root)
    assert result_names(lines[1:6]) == {b"f%d" % i for i in range(5)}
    assert lines[6:] == [b""]


NOBODY = 65534

# What the walk probe's hook makes of a listed file before it is opened, by the start of its name,
# and the message the file then gets.
FAILS_IN_FLIGHT = {
    "gone": b'Can\'t open "%%s" (%d)' % errno.ENOENT,  # deleted
    "locked": b'Can\'t open "%%s" (%d)' % errno.EACCES,  # no permission left
    "loop": b'Can\'t open "%%s" (%d)' % errno.ELOOP,  # a link to itself
    "dir": b'Can\'t get size "%%s" (%d)' % errno.ESPIPE,  # a directory: no regular file
    "fifo": b'Can\'t get size "%%s" (%d)' % errno.ESPIPE,  # opened without waiting, never read
    "null": b'Can\'t get size "%%s" (%d)' % errno.ESPIPE,  # a link to a device
}


@pytest.fixture
def shared_dir(target):
    """A directory another user can reach, for runs as a user whom permissions bind."""
    if not target.native_posix or (os.geteuid() == 0 and not shutil.which("setpriv")):
        pytest.skip("needs POSIX permissions")
    d = Path(tempfile.mkdtemp(prefix="sumrix-opens-"))
    d.chmod(0o755)
    try:
        yield d
    finally:
        shutil.rmtree(d)


def write_tree_to_spoil(tree, kinds, count):
    """`count` files in a fresh `tree`, every fifth named after one of `kinds` in turn: the walk
    probe's --mutate spoils those between the listing and the opens."""
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir()
    for i in range(count):
        name = f"{kinds[i // 5 % len(kinds)]}{i:02d}" if i % 5 == 3 else f"f{i:02d}"
        write_random(tree / name, (i * 2903) % (40 * KIB), seed=i)


def lines_of_spoilt_tree(target, tree, listed, messages, stop):
    """What an md5 run over the spoilt tree shows, in listing order: a line for each sound file,
    the message of its kind for each spoilt one, nothing after the first of those when it stops."""
    lines = [target.header(tree)]
    for name in listed:
        kind = next((k for k in messages if name.startswith(k)), None)
        if kind is None:
            lines.append(result_line(reference_digest("md5", tree / name), "md5", name))
            continue
        lines.append(messages[kind] % name.encode())
        if stop:
            break
    return lines


def test_opens_that_fail_in_flight_print_what_one_file_after_the_other_prints(probe, target, shared_dir):
    # After the listing, before the opens, files among more than are opened at once are deleted,
    # made unreadable, turned into looping links, directories, FIFOs and links to a device.
    # Whoever makes the opens (io_uring, the reader's threads where io_uring is refused, or the
    # walk itself, one file after the other), the lines, messages, stops and exit status match.
    user = NOBODY if os.geteuid() == 0 else None  # root would read the locked files
    program = Sumrix(shutil.copy(probe.binary, shared_dir / probe.binary.name), target)
    helper = shutil.copy(Path(__file__).with_name("no_io_uring.py"), shared_dir / "no_io_uring.py")
    tree = shared_dir / "t"
    kinds = list(FAILS_IN_FLIGHT)

    def fresh_tree():
        write_tree_to_spoil(tree, kinds, 90)
        if user is not None:
            for p in [tree, *tree.iterdir()]:
                os.chown(p, user, user)
        return os.listdir(tree)

    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    for options in ([], ["--non_stop"]):
        runs = {}
        for how, wrapper, extra in (
            ("one after the other", (), ["--serial"]),
            ("io_uring", (), []),
            ("io_uring, tree read ahead", (), ["--read-ahead"]),
            ("threads", ("/usr/bin/python3", str(helper)), []),
        ):
            listed = fresh_tree()
            run = program.run(*extra, "--mutate", "--md5", *options, tree, user=user, wrapper=wrapper, env=env)
            assert run.rc == 1, (how, run.err)
            body = run.report(rc=1, stderr=run.stderr).body
            assert body == lines_of_spoilt_tree(target, tree, listed, FAILS_IN_FLIGHT, not options), (
                how,
                options,
            )
            runs[how] = comparable(run)
        assert runs["io_uring"] == runs["one after the other"] == runs["threads"], options
        assert runs["io_uring, tree read ahead"] == runs["one after the other"], options


# On Windows, what the walk probe's hook makes of a listed file before it is opened: deleted, or
# held open for writing by another handle, which the program's open refuses to share.
WINDOWS_FAILS_IN_FLIGHT = {
    "gone": b'Can\'t open "%s" (2)',  # ERROR_FILE_NOT_FOUND
    "busy": b'Can\'t open "%s" (32)',  # ERROR_SHARING_VIOLATION
}


def test_windows_opens_that_fail_in_flight_print_what_one_file_after_the_other_prints(probe, target, tmp_path):
    # The files opened ahead on the reader's threads carry their own errors back: the lines,
    # messages, stops and exit status match those of the walk opening one file after the other.
    if target.native_posix:
        pytest.skip("Windows errors; the POSIX ones are checked above")
    tree = tmp_path / "t"
    kinds = list(WINDOWS_FAILS_IN_FLIGHT)

    def fresh_tree():
        write_tree_to_spoil(tree, kinds, 40)
        return target.listed(tree)

    for options in ([], ["--non_stop"]):
        runs = {}
        for how, extra in (("one after the other", ["--serial"]), ("ahead", [])):
            listed = fresh_tree()
            run = probe.run(*extra, "--mutate", "--md5", *options, tree)
            assert run.rc == 1, (how, run.err)
            lines = lines_of_spoilt_tree(target, tree, listed, WINDOWS_FAILS_IN_FLIGHT, not options)
            assert run.report(rc=1, stderr=run.stderr).body == lines, (how, options)
            runs[how] = comparable(run)
        assert runs["ahead"] == runs["one after the other"], options


def test_opens_ahead_that_find_no_handle_left_are_made_again_in_their_turn(probe, target, tmp_path):
    # Under a descriptor limit the opens made ahead run out of handles; each such file is opened
    # again once the files before it are finished, so every file is still hashed, in order.
    if not target.native_posix:
        pytest.skip("a descriptor limit on Linux")
    d = tmp_path / "d"
    for i in range(60):
        write_random(d / f"f{i:02d}", 100 + i, seed=i)
    expected = [target.header(d)] + [
        result_line(reference_digest("md5", d / name), "md5", name) for name in os.listdir(d)
    ]
    # With lanes, small files read through the cache keep their handles until their lines. (The
    # sanitizer build checks each virtual call it has not met before with a pipe of its own, which
    # the limit refuses on a thread that starts late.)
    extras = [[], ["--ovl=64"]]
    if not sanitized(probe.binary):
        extras += [["--use_cache", "--jobs=3"], ["--use_cache", "--jobs=8", "--ovl=64"]]
    for limit in (12, 14, 16, 20):
        for extra in extras:

            def lower():
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            p = subprocess.run(
                [str(probe.binary), "--md5", *extra, str(d)], capture_output=True, preexec_fn=lower, timeout=600
            )
            assert (p.returncode, p.stderr) == (0, b""), (limit, extra)
            assert Report.parse(p.stdout, target).body == expected, (limit, extra)
