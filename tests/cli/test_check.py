"""Check mode (--check): lists made by this program and by independent tools, checked both ways;
damaged trees reported with the same lines and exit status as sha256sum -c; names of every kind;
standard input in and as a list."""

import hashlib
import os
import re
import resource
import shutil
import subprocess

import pytest

from sumrix_cli import KIB, write_random

GNU_TOOLS = {"md5": "md5sum", "sha1": "sha1sum", "sha256": "sha256sum", "sha512": "sha512sum"}
ALL_ALGOS = ["xxh3", "xxh", "md5", "sha1", "sha256", "sha512", "sha3_256", "sha3_512"]
RHASH_WORDS = {
    "md5": "--md5",
    "sha1": "--sha1",
    "sha256": "--sha256",
    "sha512": "--sha512",
    "sha3_256": "--sha3-256",
    "sha3_512": "--sha3-512",
}


def tool(*cmd, cwd, input=None):
    if shutil.which(cmd[0]) is None:
        pytest.skip(f"no {cmd[0]}")
    return subprocess.run(cmd, cwd=cwd, capture_output=True, input=input)


@pytest.fixture
def tree(tmp_path):
    """Files in a directory and below it, of sizes up to several reads; lists go beside it."""
    root = tmp_path / "t"
    for i, (rel, size) in enumerate(
        {"a": 0, "b b": 10, "c": 300 * KIB + 7, "sub/d": 33 * KIB, "sub/deeper/e": 5}.items()
    ):
        write_random(root / rel, size, seed=i)
    return root


def operands(target):
    """What lists the tree by names relative to it that other tools can open: the tree on Linux;
    on Windows the files at its top only, since the names of those below hold backslashes."""
    return ["--recur", "."] if target.native_posix else ["*"]


def listed_files(target, root):
    """The files that `operands` lists, relative to root, with "/"."""
    if not target.native_posix:
        return sorted(e.name for e in os.scandir(root) if e.is_file())
    out = []
    for d, _, files in os.walk(root):
        out += [os.path.relpath(os.path.join(d, f), root) for f in files]
    return sorted(out)


def make_list(sumrix, cwd, *args, name="list", rc=0):
    """A list made by the program in `cwd`, written beside `cwd` as `name`."""
    run = sumrix.run(*args, cwd=cwd)
    assert run.rc == rc, run.stderr
    (cwd.parent / name).write_bytes(run.out)
    return run.out


def save(cwd, name, data):
    (cwd.parent / name).write_bytes(data)
    return os.path.join("..", name)


def check(sumrix, cwd, *args, input=None):
    return sumrix.run("--check", *args, cwd=cwd, input=input)


def ok_lines(run):
    assert run.rc == 0, (run.out, run.stderr)
    lines = run.out.decode("utf-8", "surrogateescape").splitlines()
    assert lines and all(line.endswith(": OK") for line in lines), lines
    return lines


# Round trips with the independent tools, both ways.


@pytest.mark.parametrize("algo", GNU_TOOLS)
def test_gnu_lists_pass_the_gnu_tools_both_ways(sumrix, target, tree, algo):
    make_list(sumrix, tree, f"--{algo}", "--format=gnu", *operands(target))
    peer = tool(GNU_TOOLS[algo], "-c", "../list", cwd=tree)
    assert peer.returncode == 0, peer.stdout + peer.stderr
    assert len(ok_lines(check(sumrix, tree, f"--{algo}", "../list"))) == len(listed_files(target, tree))

    theirs = save(tree, "theirs", tool(GNU_TOOLS[algo], *listed_files(target, tree), cwd=tree).stdout)
    run = check(sumrix, tree, f"--{algo}", theirs)
    assert ok_lines(run) == tool(GNU_TOOLS[algo], "-c", theirs, cwd=tree).stdout.decode().splitlines()


@pytest.mark.parametrize("algo,h", [("xxh", "-H1"), ("xxh3", "-H2")])
def test_xxhsum_reads_and_writes_lists_that_pass(sumrix, target, tree, algo, h):
    for fmt in ("--format=bsd", "--format=gnu"):
        make_list(sumrix, tree, f"--{algo}", fmt, *operands(target))
        peer = tool("xxhsum", "-c", "../list", cwd=tree)
        assert peer.returncode == 0, (fmt, peer.stdout + peer.stderr)
    count = len(listed_files(target, tree))
    for extra in ([], ["--tag"]):
        theirs = save(tree, "theirs", tool("xxhsum", h, *extra, *listed_files(target, tree), cwd=tree).stdout)
        # A bare 32-digit line may be MD5 or XXH128: the word says which.
        assert len(ok_lines(check(sumrix, tree, f"--{algo}", theirs))) == count


@pytest.mark.parametrize("algo", RHASH_WORDS)
def test_rhash_reads_and_writes_lists_that_pass(sumrix, target, tree, algo):
    make_list(sumrix, tree, f"--{algo}", "--format=bsd", *operands(target))
    peer = tool("rhash", "-c", "../list", cwd=tree)
    assert peer.returncode == 0 and b"Everything OK" in peer.stdout, peer.stdout + peer.stderr
    count = len(listed_files(target, tree))
    theirs = save(tree, "theirs", tool("rhash", RHASH_WORDS[algo], "--bsd", *listed_files(target, tree), cwd=tree).stdout)
    assert len(ok_lines(check(sumrix, tree, theirs))) == count
    simple = save(tree, "simple", tool("rhash", RHASH_WORDS[algo], "--simple", *listed_files(target, tree), cwd=tree).stdout)
    assert len(ok_lines(check(sumrix, tree, f"--{algo}", simple))) == count


@pytest.mark.parametrize("algo", ALL_ALGOS)
def test_default_output_checks_clean(sumrix, target, tree, algo):
    make_list(sumrix, tree, f"--{algo}", "--recur", tree, name="own")
    lines = ok_lines(check(sumrix, tree, "../own"))
    # Names are the headers' directories joined with the result lines' names.
    assert sorted(lines) == sorted(
        target.shown(tree / rel).decode() + ": OK" for rel in listed_files(PosixLike(), tree)
    )


class PosixLike:
    native_posix = True


def test_one_list_may_hold_several_algorithms(sumrix, tree):
    lines = []
    for word, fmt in [("--md5", "--tag"), ("--sha256", "--tag"), ("--xxh3", "--tag"), ("--sha3_512", "--tag"), ("--sha1", "--format=gnu")]:
        lines.append(make_list(sumrix, tree, word, fmt, "c", "b b"))
    assert len(ok_lines(check(sumrix, tree, save(tree, "mixed", b"".join(lines))))) == 10


# Damage: the same lines and exit status as sha256sum -c.

DAMAGE = {
    "changed": ["changed"],
    "removed": ["removed"],
    "mangled": ["mangled"],
    "all three": ["changed", "removed", "mangled"],
    "every file removed": ["every file removed"],
    "every line mangled": ["every line mangled"],
}
CHECK_OPTIONS = [[], ["--quiet"], ["--status"], ["--ignore-missing"], ["--strict"], ["--warn"], ["--ignore-missing", "--strict", "--quiet"]]


def summary_lines(stderr, prefix=""):
    """The lines a checker ends a list with, its name taken off; "SHA256 " of the GNU --warn
    message too."""
    out = []
    for line in stderr.splitlines():
        line = line[len(prefix):] if prefix and line.startswith(prefix) else line
        line = line.replace("improperly formatted SHA256 checksum line", "improperly formatted checksum line")
        if line.startswith("WARNING: ") or re.search(r": (\d+: improperly formatted|no file was verified|no properly formatted)", line):
            out.append(line)
    return out


def damage(root, kinds):
    files = ["a", "b b", "c", "sub/d"]
    if "changed" in kinds:
        data = bytearray((root / "c").read_bytes())
        data[len(data) // 2] ^= 1
        (root / "c").write_bytes(bytes(data))
    if "removed" in kinds:
        (root / "b b").unlink()
    if "every file removed" in kinds:
        for f in files:
            (root / f).unlink()
    lines = (root / "list").read_bytes().split(b"\n")
    if "mangled" in kinds:
        lines[3] = b"not a line of any list"
    if "every line mangled" in kinds:
        lines = [b"garbage %d" % i for i in range(len(lines) - 1)] + [b""]
    (root / "list").write_bytes(b"\n".join(lines))


@pytest.mark.parametrize("options", CHECK_OPTIONS, ids=lambda o: " ".join(o) or "plain")
@pytest.mark.parametrize("kinds", DAMAGE.values(), ids=DAMAGE.keys())
def test_damage_is_reported_as_sha256sum_reports_it(sumrix, tmp_path, kinds, options):
    for i, f in enumerate(["a", "b b", "c", "sub/d"]):
        write_random(tmp_path / f, 1000 * i + 3, seed=i)
    (tmp_path / "list").write_bytes(tool("sha256sum", "a", "b b", "c", "sub/d", cwd=tmp_path).stdout)
    damage(tmp_path, kinds)
    peer = tool("sha256sum", "-c", *options, "list", cwd=tmp_path)
    run = check(sumrix, tmp_path, "--sha256", *options, "list")
    assert (run.rc, run.out) == (peer.returncode, peer.stdout)
    peer_err = peer.stderr.decode()
    assert summary_lines(run.stderr) == summary_lines(peer_err, "sha256sum: ")
    # One message for each file that could not be read, where sha256sum says why too.
    unread = peer_err.count("No such file or directory")
    assert run.stderr.count("Can't open \"") == unread


def test_messages_of_a_run_in_a_list_are_improperly_formatted_lines(sumrix, tree):
    # A list saved from a run that met a failure records that run: the check passes what it can
    # and says that a line is no result line.
    make_list(sumrix, tree, "--md5", "--non_stop", tree / "nosuch", tree / "c", name="own", rc=1)
    run = check(sumrix, tree, "../own")
    assert run.rc == 0 and run.out.endswith(b"c: OK\n")
    assert run.stderr == "WARNING: 1 line is improperly formatted\n"
    assert check(sumrix, tree, "--strict", "../own").rc == 1


# Names of every kind round-trip.


def special_names(target):
    names = ["sp ace", " lead", "caf\u00e9 \u65e5\u672c"]
    if target.native_posix:  # a Windows name holds no "*", backslash or line break
        names += ["*star", "back\\slash", "line\nbreak", "both\\and\nbreak", "raw\udcff\udcfe", "*"]
    return names


@pytest.fixture
def named(tmp_path, target):
    root = tmp_path / "n"
    for i, name in enumerate(special_names(target)):
        write_random(root / name, 100 + i, seed=i)
    return root


def test_special_names_round_trip_with_sha256sum(sumrix, target, named):
    count = len(special_names(target))
    for fmt in ("--format=gnu", "--tag"):
        make_list(sumrix, named, "--sha256", fmt, "*")
        peer = tool("sha256sum", "-c", "../list", cwd=named)
        assert peer.returncode == 0, peer.stdout + peer.stderr
        run = check(sumrix, named, "--sha256", "../list")
        assert (run.rc, run.out) == (0, peer.stdout)
        assert len(run.out.split(b": OK\n")) == count + 1
    names = [os.fsencode(n) for n in special_names(target)]
    theirs = save(named, "theirs", tool("sha256sum", "--", *names, cwd=named).stdout)
    run = check(sumrix, named, "--sha256", theirs)
    assert (run.rc, run.out) == (0, tool("sha256sum", "-c", theirs, cwd=named).stdout)


def test_special_names_round_trip_through_the_own_and_nul_ended_lists(sumrix, target, named):
    count = len(special_names(target))
    make_list(sumrix, named, "--xxh3", "*", name="own")
    assert len(ok_lines(check(sumrix, named, "../own"))) == count
    make_list(sumrix, named, "--sha1", "-z", "*", name="zero")
    run = check(sumrix, named, "-z", "../zero")
    assert run.rc == 0
    shown = run.out.split(b"\0")
    assert shown[-1] == b"" and sorted(shown[:-1]) == sorted(os.fsencode(n) + b": OK" for n in special_names(target))


def test_check_lines_with_control_characters_stay_one_line(sumrix, target, tmp_path):
    if not target.has_raw_byte_names:
        pytest.skip("a Windows name holds no control character")
    # sha256sum prints a carriage return, a tab or an escape as it is; each line here stays
    # whole and marked, as the program's other lines are.
    root = tmp_path / "c"
    write_random(root / "cr\rx", 5, seed=1)
    write_random(root / "esc\x1b[2J", 6, seed=2)
    write_random(root / "tab\there", 7, seed=3)
    make_list(sumrix, root, "--md5", "--format=gnu", "*")
    run = check(sumrix, root, "--md5", "../list")
    assert sorted(run.out.split(b"\n")) == [b"", b"\\cr\\rx: OK", b"\\esc\\x1b[2J: OK", b"\\tab\\there: OK"]


# Standard input, in a list and as one.


def test_standard_input_is_checked_where_a_list_names_it(sumrix, tmp_path):
    data = os.urandom(70000)
    (tmp_path / "list").write_bytes(f"{hashlib.sha1(data).hexdigest()}  -\n".encode())
    assert check(sumrix, tmp_path, "list", input=data).out == b"-: OK\n"
    run = check(sumrix, tmp_path, "list", input=data + b"x")
    assert (run.rc, run.out) == (1, b"-: FAILED\n")


def test_standard_input_in_the_own_output_is_the_line_under_no_header(sumrix, target, tree):
    data = b"piped"
    own = sumrix.run("--md5", "-", tree / "c", "-", input=data).out
    save(tree, "own", own)
    run = check(sumrix, tree, "../own", input=data)
    # The first "-" stands before any header: standard input. The second stands under the
    # header of c: a file "-" there, which does not exist.
    assert run.out == b"-: OK\n%s: OK\n%s: FAILED open or read\n" % (
        target.shown(tree / "c"), target.shown(tree / "-"))


def test_a_list_on_standard_input(sumrix, tree):
    listed = make_list(sumrix, tree, "--sha512", "--format=gnu", "c", "b b")
    run = check(sumrix, tree, "--sha512", "-", input=listed)
    assert (run.rc, run.out) == (0, b"c: OK\nb b: OK\n")
    # Standard input cannot be the list and a file of it at once.
    run = check(sumrix, tree, "--sha512", "-", input=listed + hashlib.sha512(b"").hexdigest().encode() + b"  -\n")
    assert (run.rc, run.out) == (1, b"c: OK\nb b: OK\n-: FAILED open or read\n")


# What a list cannot say, and lists that cannot be read.


def test_a_bare_digest_of_two_algorithms_needs_the_word(sumrix, tree):
    listed = save(tree, "list", tool("sha256sum", "c", cwd=tree).stdout)
    run = check(sumrix, tree, listed)
    assert (run.rc, run.out) == (1, b"")
    assert run.stderr == f"{listed}: 1: 64 hex digits fit both sha256 and sha3_256: name one (--sha256 or --sha3_256)\n"
    assert check(sumrix, tree, "--sha256", listed).out == b"c: OK\n"
    assert check(sumrix, tree, "--sha3_256", listed).out == b"c: FAILED\n"


def test_crlf_lists_and_missing_lists(sumrix, tree):
    listed = save(tree, "list", tool("sha1sum", "c", "b b", cwd=tree).stdout.replace(b"\n", b"\r\n"))
    run = check(sumrix, tree, "nosuch", listed)
    assert (run.rc, run.out) == (1, b"c: OK\nb b: OK\n")
    assert run.stderr == "Can't open the list \"nosuch\" (2)\n"


def test_listed_files_are_read_as_the_run_reads_them(sumrix, target, tmp_path):
    # Directly, unless --use_cache; standard input as a regular file too.
    if not target.native_posix or not shutil.which("strace"):
        pytest.skip("strace on Linux")
    from sumrix_cli import disk_temp_dir

    with disk_temp_dir() as top:
        d = top / "t"
        data = write_random(d / "f", 100 * KIB, seed=1).read_bytes()
        save(d, "list", f"{hashlib.md5(data).hexdigest()}  f\n{hashlib.md5(data).hexdigest()}  -\n".encode())
        for extra, direct in (([], True), (["--use_cache"], False)):
            log = top / "trace"
            with open(d / "f", "rb") as stdin:
                p = subprocess.run(
                    ["strace", "-f", "-qq", "-o", str(log), "-e", "trace=openat", str(sumrix.binary), "-c", "--md5", *extra, "../list"],
                    cwd=d, stdin=stdin, capture_output=True,
                )
            if p.returncode != 0 and b"ptrace" in p.stderr.lower():
                pytest.skip("strace may not trace here")
            assert p.stdout == b"f: OK\n-: OK\n", p.stderr
            opens = {}
            for m in re.finditer(r'openat\([^,]+, "([^"]+)", ([A-Z_|]+)', log.read_text()):
                opens[m[1]] = m[2]
            for name in ("f", "/proc/self/fd/0"):
                assert ("O_DIRECT" in opens[name]) == direct, (name, opens)


@pytest.mark.parametrize("limit", [1024, 16])
def test_lists_longer_than_the_descriptor_limit_check_clean(sumrix, target, limit):
    # Each listed file's handle is closed once the file is read, at once or with the reader's next
    # batch: more files than the process may hold handles for all check, read directly or not.
    if not target.native_posix:
        pytest.skip("a descriptor limit on Linux")
    from sumrix_cli import disk_temp_dir

    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    with disk_temp_dir() as top:
        d = top / "t"
        names = [f"f{i:04d}" for i in range(limit + 100)]
        lines = []
        for i, name in enumerate(names):
            data = write_random(d / name, i * 37 % 20000, seed=i).read_bytes()
            lines.append(f"{hashlib.sha256(data).hexdigest()}  {name}\n")
        save(d, "list", "".join(lines).encode())
        for extra in ([], ["--use_cache"]):
            p = subprocess.run(
                [str(sumrix.binary), "-c", "--sha256", *extra, "../list"],
                cwd=d, capture_output=True, preexec_fn=lower, timeout=600,
            )
            assert (p.returncode, p.stderr) == (0, b""), extra
            assert p.stdout == "".join(f"{name}: OK\n" for name in names).encode(), extra
