"""Failures during the run: their messages, what they stop, the hint on standard error when a
stop left something unread, and that the run still ends with its total line, and exit code 1."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

from sumrix_cli import (
    MIB,
    SKIPPED_RUN,
    Sumrix,
    quoted,
    reference_digest,
    result_line,
    result_names,
    skipped_dir,
    sysfs_attribute,
    write_random,
)

NOBODY = 65534


def line(path):
    return result_line(reference_digest("md5", path), "md5", path.name)


def not_found(shown):
    return b'"' + shown + b'" not found'


@pytest.fixture
def cwd(tmp_path):
    write_random(tmp_path / "d" / "a", 10, seed=1)
    return tmp_path


def run_ok(sumrix, *args, **kw):
    return sumrix.run("--md5", *args, **kw).report()


def run_failed(sumrix, *args, stderr="", **kw):
    """The report of a run in which something failed (exit code 1) and that wrote `stderr`."""
    return sumrix.run("--md5", *args, **kw).report(rc=1, stderr=stderr)


def hint_unless_last(target, directory, name):
    """The hint for `directory` stopped at its entry `name`: none when that was its last entry."""
    return "" if target.listed(directory)[-1] == name else skipped_dir(target, directory)


@pytest.mark.parametrize(
    "operand,pattern",
    [("nosuch", "nosuch"), ("nodir/a", "nodir/a"), ("d/*.none", "d/*.none"), ("d/?x", "d/?x")],
)
def test_missing_operand_is_not_found_and_ends_the_run(sumrix, target, cwd, operand, pattern):
    rep = run_failed(sumrix, operand, "d/a", cwd=cwd, stderr=SKIPPED_RUN)
    assert rep.body == [not_found(target.shown(cwd / pattern))]
    assert rep.total.files == 0


def test_non_stop_goes_on_after_a_missing_operand(sumrix, target, cwd):
    rep = run_failed(sumrix, "--non_stop", "nosuch", "d/a", cwd=cwd)
    assert rep.body == [
        not_found(target.shown(cwd / "nosuch")),
        target.header(cwd / "d"),
        line(cwd / "d" / "a"),
    ]
    assert rep.total.files == 1


@pytest.mark.parametrize(
    "operand,message",
    [
        ("", "GetFullPathNameW({empty_operand}) \"\""),
        ("nosuch/", "GetFullPathNameW2({not_found}) \"nosuch/\""),
        ("d/a/", "GetFullPathNameW2({not_a_directory}) \"d/a/\""),
    ],
)
def test_unusable_operand_path_ends_the_run(sumrix, target, cwd, operand, message):
    rep = run_failed(sumrix, operand, "d/a", cwd=cwd, stderr=SKIPPED_RUN)
    assert rep.body == [message.format(**target.errors).encode()]


@pytest.mark.parametrize(
    "operand,message",
    [
        ("", None),  # this one is silent with non_stop
        ("nosuch/", "GetFullPathNameW2({not_found}) \"nosuch/\""),
        ("d/a/", "GetFullPathNameW2({not_a_directory}) \"d/a/\""),
    ],
)
def test_unusable_operand_path_with_non_stop(sumrix, target, cwd, operand, message):
    # Silent or not, the operand failed.
    rep = run_failed(sumrix, "--non_stop", operand, "d/a", cwd=cwd)
    before = [message.format(**target.errors).encode()] if message else []
    assert rep.body == before + [target.header(cwd / "d"), line(cwd / "d" / "a")]


@pytest.fixture
def with_unopenable(tmp_path, target):
    """x: six files and one entry that is listed but cannot be opened; y: one file."""
    d = tmp_path / "x"
    for i in range(6):
        write_random(d / f"good{i}", 10 + i, seed=i)
    error = target.make_unopenable(d / "bad")
    write_random(tmp_path / "y" / "b", 5, seed=9)
    return tmp_path, b"Can't open \"bad\" (%d)" % error


def test_file_that_cannot_be_opened(sumrix, target, with_unopenable):
    root, cant_open = with_unopenable
    x = root / "x"

    # The only entry of its pattern: nothing was left to skip.
    rep = run_failed(sumrix, x / "bad")
    assert rep.body == [target.header(x), cant_open]

    rep = run_failed(sumrix, "--non_stop", x)
    assert rep.body[0] == target.header(x)
    assert sorted(rep.body[1:]) == sorted([cant_open] + [line(x / f"good{i}") for i in range(6)])
    assert rep.total.files == 6


def test_failed_file_stops_its_directory_but_not_the_run(sumrix, target, with_unopenable):
    root, cant_open = with_unopenable
    x, y = root / "x", root / "y"
    listed = target.listed(x)  # the order the program sees
    before = {os.fsencode(n) for n in listed[: listed.index("bad")]}
    rep = run_failed(sumrix, x, y, stderr=hint_unless_last(target, x, "bad"))
    groups = rep.groups()
    assert len(groups) == 2
    (x_header, x_lines), y_group = groups
    assert x_header == target.header(x)
    assert x_lines[-1] == cant_open
    assert result_names(x_lines) == before
    assert y_group == (target.header(y), [line(y / "b")])


def test_read_that_delivers_less_than_the_size(sumrix, target):
    # sysfs reports 4096 bytes for attributes that hold a few. Under Wine it is Z:\sys, and the
    # Windows build knows no file system whose sizes are not lengths; the Linux build reads such a
    # file to its end (test_digests.py).
    if target.native_posix:
        pytest.skip("the Linux build reads sysfs files to their end")
    p = sysfs_attribute()
    if p is None or p.stat().st_size != 4096:
        pytest.skip("no sysfs attribute to read")
    content = p.read_bytes()
    assert 0 < len(content) < 4096
    rep = run_failed(sumrix, "--use_cache", p)
    assert rep.body == [
        target.header(p.parent),
        b'read size err (%d of 4096) in "%s"' % (len(content), os.fsencode(p.name)),
    ]
    assert rep.total.files == 0


@pytest.mark.parametrize(
    "link_target",
    [".", "..", "../.."],  # the link's own directory, its parent inside the walk, one above the operand
)
def test_link_back_into_an_ancestor_is_not_walked(sumrix, target, tmp_path, link_target):
    if not target.has_symlinks:
        pytest.skip("no symbolic links")
    if link_target == "../.." and not target.sees_links:
        pytest.skip("a link the program cannot tell from a directory is caught only on its way back")
    root = tmp_path / "root"
    write_random(root / "a", 3, seed=1)
    write_random(root / "sub" / "f", 4, seed=2)
    (root / "sub" / "back").symlink_to(link_target)
    write_random(tmp_path / "other" / "g", 5, seed=3)
    rep = run_ok(sumrix, "--recur", root, tmp_path / "other")
    assert rep.body == [
        target.header(root),
        line(root / "a"),
        target.header(root / "sub"),
        line(root / "sub" / "f"),
        quoted(target.pattern(root / "sub" / "back")) + b" leads back into a parent directory, not walked",
        target.header(tmp_path / "other"),
        line(tmp_path / "other" / "g"),
    ]


@pytest.fixture
def shared_dir(target):
    """A directory an unprivileged user can reach (pytest's own is private to its user)."""
    if not target.native_posix or (os.geteuid() == 0 and not shutil.which("setpriv")):
        pytest.skip("needs POSIX permissions")
    d = Path(tempfile.mkdtemp(prefix="sumrix-cli-"))
    d.chmod(0o755)
    try:
        yield d
    finally:
        for p in d.rglob("*"):
            if p.is_dir() and not p.is_symlink():
                p.chmod(0o755)
        shutil.rmtree(d)


def as_user(sumrix, *args, rc=0, stderr=""):
    user = NOBODY if os.geteuid() == 0 else None
    return sumrix.run("--md5", *args, user=user).report(rc=rc, stderr=stderr)


def test_unreadable_file_and_unlistable_directory(sumrix, target, shared_dir):
    d = shared_dir / "d"
    write_random(d / "ok", 3, seed=1)
    write_random(d / "locked", 3, seed=2).chmod(0)
    write_random(shared_dir / "closed" / "h", 3, seed=3)
    (shared_dir / "closed").chmod(0)

    rep = as_user(sumrix, "--non_stop", d, shared_dir / "closed", d / "ok", rc=1)
    assert rep.body[0] == target.header(d)
    assert sorted(rep.body[1:3]) == sorted([line(d / "ok"), b"Can't open \"locked\" (%d)" % target.errors["denied"]])
    assert rep.body[3:] == [
        not_found(target.pattern(shared_dir / "closed")),
        line(d / "ok"),  # d was the last directory listed
    ]


def test_unlistable_subdirectory_skips_its_later_siblings(sumrix, target, shared_dir):
    root = shared_dir / "root"
    for name in ["s0", "s1", "s2", "s3", "s4"]:
        write_random(root / name / "f", 3, seed=1)
    (root / "s2").chmod(0)
    write_random(shared_dir / "other" / "g", 3, seed=2)

    listed = target.listed(root)
    walked = listed[: listed.index("s2")]
    rep = as_user(sumrix, "--recur", root, shared_dir / "other", rc=1, stderr=hint_unless_last(target, root, "s2"))
    expected = []
    for name in walked:
        expected += [target.header(root / name), line(root / name / "f")]
    expected += [not_found(target.pattern(root / "s2"))]
    expected += [target.header(shared_dir / "other"), line(shared_dir / "other" / "g")]
    assert rep.body == expected

    rep = as_user(sumrix, "--recur", "--non_stop", root, rc=1)
    assert len(rep.results()) == 4
    assert not_found(target.pattern(root / "s2")) in rep.body


def test_without_io_uring_or_threads_the_files_are_still_read(sumrix, target, shared_dir):
    # With io_uring refused, the reads fall back to pread threads; at the process's thread limit
    # not one of them can start, and the thread that waits for each read makes it itself.
    if os.geteuid() != 0 or not shutil.which("prlimit"):
        pytest.skip("needs root, to run as another user under a limit of one process")
    d = shared_dir / "d"
    sizes = [0, 100, MIB + 7, 5 * MIB + 3]
    for i, size in enumerate(sizes):
        write_random(d / f"f{i}", size, seed=i)
    # The helper and the program are copied to where the other user can reach them: the checkout
    # may sit in a private directory.
    helper = shared_dir / "no_io_uring.py"
    shutil.copyfile(Path(__file__).with_name("no_io_uring.py"), helper)
    program = Sumrix(shutil.copy(sumrix.binary, shared_dir / sumrix.binary.name), target)
    wrapper = ["prlimit", "--nproc=1", "/usr/bin/python3", str(helper), "--expect-no-threads"]
    # LeakSanitizer needs a thread of its own at exit, which this limit refuses too.
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    for mode in ([], ["--use_cache"]):
        rep = program.run("--md5", *mode, d, user=NOBODY, wrapper=wrapper, env=env).report()
        assert rep.messages() == [], mode
        assert rep.digests() == {b"f%d" % i: reference_digest("md5", d / f"f{i}") for i in range(len(sizes))}
        assert rep.total.files == len(sizes) - 1
