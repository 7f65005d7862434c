"""The list formats (--format=gnu, --format=bsd and --tag, -z) and standard input as an operand.

A list names each file by its operand as typed and its path below it, holds nothing but its
lines, and sends failures and the total to standard error."""

import hashlib
import os
import re

import pytest

from sumrix_cli import MIB, reference_digest, result_line, write_random

FILES = {"a.txt": 5, "b c": 7, "sub/d.bin": 40000, "sub/deeper/e": 0}
TOTAL_RE = re.compile(r"Total: (\d+)files, \d+\.\dMiB, \d+\.\dsec, \d+\.\dMiB/s")


@pytest.fixture
def cwd(tmp_path):
    for i, (rel, size) in enumerate(FILES.items()):
        write_random(tmp_path / "data" / rel, size, seed=i)
    return tmp_path


def shown(target, name):
    """A list's name for `name` (typed with "/"): the platform's separators."""
    return name.replace("/", target.sep.decode())


def list_line(fmt, algo, hexdigest, name):
    if fmt == "gnu":
        return f"{hexdigest}  {name}".encode()
    tag = {"sha1": "SHA1", "md5": "MD5", "xxhash": "XXH64", "xxh3": "XXH128", "sha256": "SHA256"}[algo]
    return f"{tag} ({name}) = {hexdigest}".encode()


def lines_of(run, end=b"\n", rc=0):
    assert run.rc == rc, run.stderr
    assert run.out.endswith(end)
    return run.out[: -len(end)].split(end)


def only_the_total(run, files):
    m = TOTAL_RE.fullmatch(run.stderr.rstrip("\n"))
    assert m, run.stderr
    assert int(m[1]) == files


FORMATS = {"gnu": ["--format=gnu"], "bsd": ["--format=bsd"], "tag": ["--tag"]}


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("operand,prefix", [("data", "data/"), ("data/", "data/"), ("./data", "./data/")])
def test_a_tree_is_listed_by_the_operand_as_typed(sumrix, target, cwd, fmt, operand, prefix):
    algo = {"gnu": "sha1", "bsd": "md5", "tag": "xxh3"}[fmt]
    run = sumrix.run(f"--{algo}", "--recur", *FORMATS[fmt], operand, cwd=cwd)
    expected = [
        list_line("gnu" if fmt == "gnu" else "bsd", algo, reference_digest(algo, cwd / "data" / rel), shown(target, prefix + rel))
        for rel in FILES
    ]
    assert sorted(lines_of(run)) == sorted(expected)
    only_the_total(run, 3)  # the empty file is listed, not counted


@pytest.mark.parametrize(
    "operands,names",
    [
        (["data/sub/d.bin", "data/a.txt"], ["data/sub/d.bin", "data/a.txt"]),
        (["data/*.txt"], ["data/a.txt"]),
        (["--recur", "data/s*"], ["data/sub/d.bin", "data/sub/deeper/e"]),
    ],
    ids=lambda v: " ".join(v),
)
def test_files_and_patterns_keep_their_directory_as_typed(sumrix, target, cwd, operands, names):
    run = sumrix.run("--xxh", "--format=gnu", *operands, cwd=cwd)
    expected = [list_line("gnu", "xxhash", reference_digest("xxhash", cwd / n), shown(target, n)) for n in names]
    assert sorted(lines_of(run)) == sorted(expected)


def test_failures_verbose_lines_and_the_total_go_to_standard_error(sumrix, target, cwd):
    run = sumrix.run("--md5", "--tag", "--non_stop", "--verbose", "nosuch", "data/a.txt", cwd=cwd)
    digest = reference_digest("md5", cwd / "data" / "a.txt")
    # The file that failed makes the run's status 1; the other is listed all the same.
    assert lines_of(run, rc=1) == [list_line("bsd", "md5", digest, shown(target, "data/a.txt"))]
    err = run.stderr.splitlines()
    assert err[0] == '"%s" not found' % target.shown(cwd / "nosuch").decode()
    assert err[1] == "  io_unit=32KB ovl=1"
    assert TOTAL_RE.fullmatch(err[2]) and len(err) == 3


def test_zero_ends_lines_with_nul_and_leaves_names_unescaped(sumrix, target, tmp_path):
    names = ["plain", "back\\slash", "line\nbreak"] if target.native_posix else ["plain", "sp ace"]
    for i, name in enumerate(names):
        write_random(tmp_path / name, 10 + i, seed=i)
    for args in (["-z"], ["--zero", "--format=gnu"]):  # -z alone writes GNU lines
        run = sumrix.run("--sha1", *args, "*", cwd=tmp_path)
        expected = [list_line("gnu", "sha1", reference_digest("sha1", tmp_path / n), n) for n in names]
        assert sorted(lines_of(run, b"\0")) == sorted(expected)
    run = sumrix.run("--sha1", "-z", "--tag", "*", cwd=tmp_path)
    expected = [list_line("bsd", "sha1", reference_digest("sha1", tmp_path / n), n) for n in names]
    assert sorted(lines_of(run, b"\0")) == sorted(expected)
    # Into a disk file the same bytes: there is no line feed to make CR LF of (on Windows).
    (tmp_path / "o").mkdir()  # a directory: "*" lists no file of it
    out = tmp_path / "o" / "zero.out"
    with open(out, "wb") as f:
        assert sumrix.run("--sha1", "-z", "--tag", "*", cwd=tmp_path, stdout=f).rc == 0
    assert out.read_bytes() == run.out


def test_names_are_escaped_as_the_gnu_tools_escape_them(sumrix, target, tmp_path):
    if not target.has_raw_byte_names:
        pytest.skip("a Windows name holds no backslash or line break")
    names = {"back\\slash": b"back\\\\slash", "line\nbreak": b"line\\nbreak", "cr\rx": b"cr\\rx", "tab\tx": b"tab\tx"}
    for i, name in enumerate(names):
        write_random(tmp_path / name, 10 + i, seed=i)
    run = sumrix.run("--md5", "--format=gnu", "*", cwd=tmp_path)
    expected = []
    for name, written in names.items():
        mark = b"\\" if written != name.encode() else b""
        expected.append(mark + reference_digest("md5", tmp_path / name).encode() + b"  " + written)
    assert sorted(lines_of(run)) == sorted(expected)


# Standard input: "-" is an operand, read through a pipe or, for a regular file, like any file.

STDIN_SIZES = [0, 3, 3 * MIB + 5]


@pytest.mark.parametrize("size", STDIN_SIZES)
def test_standard_input_through_a_pipe(sumrix, size):
    data = os.urandom(size)
    run = sumrix.run("--sha256", "-", input=data)
    rep = run.report()
    assert rep.body == [result_line(hashlib.sha256(data).hexdigest(), "sha256", "-")]
    assert rep.total.files == (1 if size else 0)


@pytest.mark.parametrize("size", STDIN_SIZES)
def test_standard_input_from_a_regular_file(sumrix, disk_dir, size):
    data = os.urandom(size)
    path = disk_dir / f"in{size}"
    path.write_bytes(data)
    with open(path, "rb") as f:
        run = sumrix.run("--sha512", "--format=gnu", "-", stdin=f)
    assert lines_of(run) == [f"{hashlib.sha512(data).hexdigest()}  -".encode()]


def test_standard_input_read_partly_is_hashed_from_where_it_stands(sumrix, tmp_path):
    data = os.urandom(100000)
    path = tmp_path / "in"
    path.write_bytes(data)
    with open(path, "rb") as f:
        f.seek(1000)
        run = sumrix.run("--md5", "--format=gnu", "-", stdin=f)
    assert lines_of(run) == [f"{hashlib.md5(data[1000:]).hexdigest()}  -".encode()]


def test_standard_input_from_a_file_whose_size_is_not_its_length(sumrix, target):
    if not target.native_posix:
        pytest.skip("procfs")
    with open("/proc/version", "rb") as f:
        data = f.read()
        f.seek(0)
        run = sumrix.run("--md5", "--format=gnu", "-", stdin=f)
    assert lines_of(run) == [f"{hashlib.md5(data).hexdigest()}  -".encode()]


def test_abc_on_standard_input_gives_the_reference_digest(sumrix):
    run = sumrix.run("--sha256", "--format=gnu", "-", input=b"abc")
    assert lines_of(run) == [b"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  -"]


def test_standard_input_among_files_belongs_to_no_directory(sumrix, target, cwd):
    d = cwd / "data"
    rep = sumrix.run("--md5", d / "a.txt", "-", d / "b c", input=b"xyz").report()
    assert rep.body == [
        target.header(d),
        result_line(reference_digest("md5", d / "a.txt"), "md5", "a.txt"),
        result_line(hashlib.md5(b"xyz").hexdigest(), "md5", "-"),
        target.header(d),  # the line of "-" stands under no header: the next file's comes again
        result_line(reference_digest("md5", d / "b c"), "md5", "b c"),
    ]
    assert rep.total.files == 3


@pytest.fixture
def disk_dir():
    """A directory on a disk file system, which takes direct reads."""
    from sumrix_cli import disk_temp_dir

    with disk_temp_dir() as d:
        yield d
