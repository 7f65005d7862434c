"""What a run prints: result and header lines, the walk order, wildcards, verbose lines,
the total line and the bytes that reach a pipe or a file."""

import os
import signal
import subprocess
from pathlib import Path

import pytest

from sumrix_cli import MIB, Report, reference_digest, result_line, result_names, verbose_line, write_random


def result(path, algo="md5"):
    return result_line(reference_digest(algo, path), algo, os.fsencode(path.name))


@pytest.fixture
def two_dirs(tmp_path):
    write_random(tmp_path / "d1" / "a", 10, seed=1)
    write_random(tmp_path / "d1" / "b", 20, seed=2)
    write_random(tmp_path / "d2" / "c", 30, seed=3)
    (tmp_path / "empty").mkdir()
    return tmp_path


def test_single_file_operand_prints_header_result_and_total(sumrix, target, two_dirs):
    run = sumrix.run(two_dirs / "d1" / "a")  # xxh3 unless told otherwise
    rep = run.report()
    assert rep.body == [target.header(two_dirs / "d1"), result(two_dirs / "d1" / "a", "xxh3")]
    assert (rep.total.files, rep.total.mib) == (1, "0.0")
    assert run.err == b""


@pytest.mark.parametrize(
    "operands,expected",
    [
        (["d1/a", "d1/b"], ["H d1", "a", "b"]),
        (["d1/a", "d2/c", "d1/b"], ["H d1", "a", "H d2", "c", "H d1", "b"]),
        (["d2/c", "d2"], ["H d2", "c", "c"]),  # shared across a file and a directory operand
        (["empty", "d2/c"], ["H d2", "c"]),
        (["d2", "empty", "d2"], ["H d2", "c", "c"]),
    ],
)
def test_consecutive_files_of_one_directory_share_a_header(sumrix, target, two_dirs, operands, expected):
    rep = sumrix.run("--md5", *operands, cwd=two_dirs).report()
    lines = []
    for item in expected:
        if item.startswith("H "):
            lines.append(target.header(two_dirs / item[2:]))
        else:
            lines.append(result(next(two_dirs.glob(f"*/{item}"))))
    assert rep.body == lines


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    for rel, size in [
        ("a", 5),
        ("b", 0),
        ("s1/c", 7),
        ("s1/s1a/e", 9),
        ("s1/s1b/f", 11),
        ("s2/g", 13),
        ("nofiles/sub/h", 15),
    ]:
        write_random(root / rel, size, seed=size)
    (root / "s1" / "emptydir").mkdir()
    return root


def files_by_dir(root):
    out = {}
    for dirpath, _, files in os.walk(root):
        if files:
            out[dirpath] = {os.fsencode(f) for f in files}
    return out


@pytest.mark.parametrize("option", ["--recur", "--recursive", "/-recur"])
def test_recursion_walks_files_first_then_subdirectories_depth_first(sumrix, target, tree, option):
    rep = sumrix.run(option, "--md5", tree).report()
    groups = rep.groups()
    headers = [h for h, _ in groups]
    expected = {target.header(d): names for d, names in files_by_dir(tree).items()}

    # Every directory with files appears once, with exactly its own files under it, so no
    # file of a directory comes after a header of its subdirectories.
    assert sorted(headers) == sorted(expected)
    for header, lines in groups:
        assert result_names(lines) == expected[header]
    assert headers[0] == target.header(tree)

    # Depth first: each directory's descendants follow it as one contiguous run.
    for i, h in enumerate(headers):
        prefix = h[: -len(b" :")]
        descendants = [j for j, other in enumerate(headers) if j != i and other.startswith(prefix)]
        assert descendants == list(range(i + 1, i + 1 + len(descendants))), headers


def test_without_recursion_subdirectories_are_ignored(sumrix, target, tree):
    rep = sumrix.run("--md5", tree).report()
    assert rep.body[0] == target.header(tree)
    assert sorted(rep.body[1:]) == sorted([result(tree / "a"), result(tree / "b")])


@pytest.fixture
def wild(tmp_path):
    d = tmp_path / "w"
    for rel in ["a.txt", "ab.txt", "b.log", ".hidden", "sub.txt/c.log", "other/d.txt"]:
        write_random(d / rel, 3, seed=len(rel))
    return d


@pytest.mark.parametrize(
    "args,expected",
    [
        (["w/*.txt"], {"w": {"a.txt", "ab.txt"}}),
        (["w/?.txt"], {"w": {"a.txt"}}),
        (["w/*"], {"w": {"a.txt", "ab.txt", "b.log", ".hidden"}}),
        (["w/a*.t?t"], {"w": {"a.txt", "ab.txt"}}),
        (["--recur", "w/*.txt"], {"w": {"a.txt", "ab.txt"}, "w/sub.txt": {"c.log"}}),
    ],
)
def test_wildcards_in_the_last_component(sumrix, target, wild, args, expected):
    rep = sumrix.run("--md5", *args, cwd=wild.parent).report()
    got = {}
    for header, lines in rep.groups():
        assert header not in got
        got[header] = result_names(lines)
    assert got == {
        target.header(wild.parent / d): {os.fsencode(n) for n in names} for d, names in expected.items()
    }
    assert rep.groups()[0][0] == target.header(wild)


def test_name_that_exists_literally_is_not_a_pattern(sumrix, target, tmp_path):
    if not target.native_posix:
        pytest.skip("'?' cannot be part of a file name")
    write_random(tmp_path / "a?c", 3, seed=1)
    write_random(tmp_path / "abc", 3, seed=2)
    rep = sumrix.run("--md5", tmp_path / "a?c").report()
    assert rep.body == [target.header(tmp_path), result(tmp_path / "a?c")]


@pytest.mark.parametrize(
    "operand",
    ["d", "d/", "./d", "d/.", "d/../d", "nosuch/../d/", "d/nosuch/.."],
)
def test_operands_are_made_absolute_lexically(sumrix, target, tmp_path, operand):
    write_random(tmp_path / "d" / "a", 4, seed=1)
    rep = sumrix.run("--md5", operand, cwd=tmp_path).report()
    assert rep.body == [target.header(tmp_path / "d"), result(tmp_path / "d" / "a")]


def test_symbolic_links_in_operands_are_not_resolved(sumrix, target, tmp_path):
    if not target.has_symlinks:
        pytest.skip("no symbolic links")
    write_random(tmp_path / "t" / "inner" / "a", 4, seed=1)
    write_random(tmp_path / "d" / "b", 4, seed=2)
    (tmp_path / "link").symlink_to(tmp_path / "t" / "inner")
    # "link/.." is folded as text: it names tmp_path, not the link target's parent.
    rep = sumrix.run("--md5", "link/a", "link/../d/b", cwd=tmp_path).report()
    assert rep.body == [
        target.header(tmp_path / "link"),
        result(tmp_path / "t" / "inner" / "a"),
        target.header(tmp_path / "d"),
        result(tmp_path / "d" / "b"),
    ]


def test_names_are_printed_as_their_bytes(sumrix, target, tmp_path):
    names = ["é.txt", "日本語 ファイル", "sp ace", "😀 beyond 16 bits"]
    subdir = "überdir"
    if target.has_raw_byte_names:
        names.append(b"raw\xff\xfe")
        subdir = b"dir\xff"
    for i, n in enumerate(names):
        write_random(tmp_path / os.fsdecode(n), 64, seed=i)
    sub_file = write_random(tmp_path / os.fsdecode(subdir) / "f", 64, seed=9)
    rep = sumrix.run("--md5", "--recur", tmp_path).report()
    assert rep.body[0] == target.header(tmp_path)
    assert sorted(rep.body[1:-2]) == sorted(result(tmp_path / os.fsdecode(n)) for n in names)
    assert rep.body[-2:] == [target.header(sub_file.parent), result(sub_file)]


@pytest.fixture
def verbose_dir(tmp_path):
    for name, size in [("s100", 100), ("m1", MIB), ("m3", 3 * MIB), ("m10", 10 * MIB), ("zero", 0)]:
        write_random(tmp_path / name, size, seed=size)
    return tmp_path


@pytest.mark.parametrize(
    "options,expected",
    [
        (["--verbose"], {"s100": (32, 1), "m1": (256, 4), "m3": (512, 6), "m10": (1024, 8)}),
        (["--verb", "--use_cache"], {"s100": (32, 1), "m1": (256, 4), "m3": (512, 6), "m10": (1024, 8)}),
        (["--verbose", "--io_unit=64k"], {"s100": (32, 1), "m1": (64, 8), "m3": (64, 8), "m10": (64, 8)}),
        (["--verbose", "--ovl=2"], {"s100": (1024, 1), "m1": (1024, 1), "m3": (1024, 2), "m10": (1024, 2)}),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_verbose_line_precedes_each_non_empty_file(sumrix, target, verbose_dir, options, expected):
    rep = sumrix.run("--md5", *options, verbose_dir).report()
    assert rep.body[0] == target.header(verbose_dir)
    lines = rep.body[1:]
    got = {}
    i = 0
    while i < len(lines):
        if lines[i].startswith(b"  io_unit="):
            got[lines[i + 1].rsplit(b": ", 1)[1].decode()] = lines[i]
            i += 2
        else:
            assert lines[i].endswith(b": zero"), lines[i]  # only the empty file has none
            i += 1
    assert got == {n: verbose_line(*v) for n, v in expected.items()}
    assert len(rep.results()) == 5


def test_total_counts_non_empty_files_and_their_bytes(sumrix, tmp_path):
    sizes = {"a": MIB + MIB // 2 + 12345, "b": 100, "c": 0, "sub/d": MIB // 4}
    for i, (rel, size) in enumerate(sizes.items()):
        write_random(tmp_path / rel, size, seed=i)
    # The directory (a, b, c, sub/d), then a and c once more.
    rep = sumrix.run("--recur", tmp_path, tmp_path / "a", tmp_path / "c").report()
    counted = sum(sizes.values()) + sizes["a"]
    assert (rep.total.files, rep.total.mib) == (4, f"{counted / MIB:.1f}")
    assert len(rep.results()) == 6


def test_empty_run_prints_a_zero_total(sumrix, tmp_path):
    rep = sumrix.run(tmp_path).report()
    assert rep.body == []
    assert (rep.total.files, rep.total.mib, rep.total.rate) == (0, "0.0", "0.0")


def test_file_in_the_root_directory(sumrix, target):
    root = os.path.abspath(os.sep)
    files = [e for e in os.scandir(root) if e.is_file(follow_symlinks=False) and os.access(e.path, os.R_OK)]
    if not files:
        pytest.skip("no file in the root directory")
    f = min(files, key=lambda e: e.stat().st_size)
    rep = sumrix.run("--md5", Path(f.path)).report()
    assert rep.body == [target.header(root), result(Path(f.path))]


@pytest.fixture
def mixed_names(tmp_path):
    for i, n in enumerate(["plain", "é", "日本"]):
        write_random(tmp_path / n, 10 * i, seed=i)
    return tmp_path


def test_pipe_gets_utf8_with_lf_and_no_bom(sumrix, mixed_names):
    run = sumrix.run("--sha1", mixed_names)  # stdout is a pipe
    assert run.rc == 0
    assert not run.out.startswith(b"\xef\xbb\xbf")
    assert b"\r" not in run.out
    text = run.out.decode("utf-8")
    assert text.endswith("\n") and text.count("\n") == 6
    assert "日本" in text


def test_redirected_file_gets_the_same_report(sumrix, target, mixed_names, tmp_path_factory):
    out_path = tmp_path_factory.mktemp("out") / "report.txt"
    with open(out_path, "wb") as f:
        run = sumrix.run("--sha1", mixed_names, stdout=f)
    assert run.rc == 0
    raw = out_path.read_bytes()
    assert not raw.startswith(b"\xef\xbb\xbf")
    piped = sumrix.run("--sha1", mixed_names).report()
    in_file = Report.parse(raw, target, eol=target.file_eol)
    assert in_file.body == piped.body
    # Every line end is the file's; no CR or LF stands alone.
    rest = raw.replace(target.file_eol, b"")
    assert b"\r" not in rest and b"\n" not in rest


def test_closed_pipe_ends_the_run(sumrix, target, tmp_path):
    if not target.dies_by_sigpipe:
        pytest.skip("no SIGPIPE")
    for i in range(3000):  # well over a pipe buffer of result lines
        (tmp_path / f"file{i:05d}").touch()
    p = subprocess.Popen(
        sumrix.target.command(sumrix.binary) + [str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    p.stdout.read(1)
    p.stdout.close()
    assert p.wait(timeout=60) == -signal.SIGPIPE
