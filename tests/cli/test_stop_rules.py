"""The stop rules: what a failure skips without --non_stop, what the exit code says, and the one
line standard error gets for each stop that skipped something.

A failed file ends the rest of its directory's listing (the subdirectories listed before it are
still walked); a subdirectory that cannot be listed ends its parent's remaining subdirectories;
an operand that fails ends the run. Standard output is what it always was; the exit code is 1
whenever anything failed, with --non_stop too."""

import os

import pytest

from sumrix_cli import SKIPPED_RUN, quoted, reference_digest, result_line, skipped_dir, write_random


def line(path):
    return result_line(reference_digest("md5", path), "md5", path.name)


def listed_after(target, directory, name):
    """The entries the program's listing of `directory` gives after `name`."""
    listed = target.listed(directory)
    return listed[listed.index(name) + 1 :]


def until_listed_after(target, directory, name, make):
    """Calls make(n) for n = 0, 1, ... until the listing of `directory` gives something after
    `name`: the file system decides the order, the test only needs some entry behind it."""
    n = 0
    while not listed_after(target, directory, name):
        make(n)
        n += 1


@pytest.fixture
def tree(tmp_path, target):
    """f: a file; one/: only an entry that cannot be opened; two/: that entry and files, one at
    least listed after it; tree/: a file and sub/, which holds the entry that cannot be opened
    and subdirectories deepN/ with a file each, one at least listed after it."""
    write_random(tmp_path / "f", 10, seed=1)
    (tmp_path / "one").mkdir()
    error = target.make_unopenable(tmp_path / "one" / "bad")
    two = tmp_path / "two"
    two.mkdir()
    target.make_unopenable(two / "bad")
    until_listed_after(target, two, "bad", lambda n: write_random(two / f"ok{n}", 11 + n, seed=2 + n))
    write_random(tmp_path / "tree" / "ok", 12, seed=3)
    sub = tmp_path / "tree" / "sub"
    sub.mkdir()
    target.make_unopenable(sub / "bad")
    until_listed_after(target, sub, "bad", lambda n: write_random(sub / f"deep{n}" / "d", 13 + n, seed=4 + n))
    return tmp_path, b'Can\'t open "bad" (%d)' % error


def expected(root, target, cant_open, args):
    """(standard output lines before the total, exit code, standard error) of `args`, worked out
    from the stop rules and the order in which the file system lists the tree."""
    non_stop = "--non_stop" in args
    recur = "--recur" in args
    operands = [a for a in args if not a.startswith("--")]
    body, hints = [], []
    last_header = None

    def header(d):
        nonlocal last_header
        if last_header != d:
            body.append(target.header(d))
            last_header = d

    def walk(d):
        """Lists d as the program does; the entries after "bad" are skipped without non-stop."""
        entries = target.listed(d)
        subdirs = [n for n in entries if (d / n).is_dir()]
        taken = entries
        if "bad" in entries and not non_stop:
            taken = entries[: entries.index("bad") + 1]
            rest = listed_after(target, d, "bad")
            if [n for n in rest if n not in subdirs or recur]:
                hints.append(skipped_dir(target, d))
        for n in [n for n in taken if n not in subdirs]:
            header(d)
            body.append(cant_open if n == "bad" else line(d / n))
        if recur:
            for n in [n for n in taken if n in subdirs]:
                walk(d / n)

    for i, operand in enumerate(operands):
        path = root / operand
        if not path.exists() and not path.is_symlink():
            body.append(quoted(target.shown(path)) + b" not found")
            if not non_stop:
                if i + 1 < len(operands):
                    hints.append(SKIPPED_RUN)
                break
        elif path.is_dir():
            walk(path)
        else:
            header(path.parent)
            body.append(line(path))
    failed = any(b == cant_open or b.endswith(b" not found") for b in body)
    return body, 1 if failed else 0, "".join(hints)


@pytest.mark.parametrize(
    "args",
    [
        ["f"],
        ["one", "f"],  # the failure was the directory's only entry: nothing skipped
        ["--non_stop", "one", "f"],
        ["two", "f"],
        ["--non_stop", "two", "f"],
        ["nosuch", "f"],  # an operand that fails ends the run
        ["--non_stop", "nosuch", "f"],
        ["f", "nosuch"],  # ... when there is anything left to end
        ["two", "nosuch", "f"],
        ["--recur", "tree", "f"],
        ["--recur", "--non_stop", "tree", "f"],
        ["--recur", "one", "tree"],
        ["--recur", "--non_stop", "nosuch", "tree"],
    ],
    ids=" ".join,
)
def test_stop_rules(sumrix, target, tree, args):
    root, cant_open = tree
    body, rc, stderr = expected(root, target, cant_open, args)
    rep = sumrix.run("--md5", *args, cwd=root).report(rc=rc, stderr=stderr)
    assert rep.body == body


def test_many_stops_are_told_few_at_a_time(sumrix, target, tmp_path):
    # Ten directories, each stopped by its first entry with more after it: the first five stops
    # are told as they come, the rest in one closing line, whatever the tree's size.
    root = tmp_path / "root"
    for i in range(10):
        d = root / f"d{i}"
        d.mkdir(parents=True)
        target.make_unopenable(d / "bad")
        n = 0
        while not listed_after(target, d, "bad"):
            write_random(d / f"ok{n}", 3, seed=n)
            n += 1
    walked = [root / n for n in target.listed(root)]
    run = sumrix.run("--md5", "--recur", root)
    assert run.rc == 1
    assert run.stderr == "".join(skipped_dir(target, d) for d in walked[:5]) + (
        "Skipped the rest of 5 more directories after failures; --non_stop goes on\n"
    )
