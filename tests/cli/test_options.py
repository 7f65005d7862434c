"""The command line: which arguments are options, what is refused, and the exit codes; the usage
text, the version banner and the build report, byte for byte on standard error."""

import pytest

from sumrix_cli import SKIPPED_RUN, USAGE, banner, build_report, fingerprint, result_line, reference_digest, write_random

FAIL = 255  # the program returns -1


def expect(run, target, rc, text):
    """No standard output, `text` on standard error as the platform writes it, exit code `rc`."""
    assert run.rc == rc, f"exit code {run.rc}, stderr {run.err!r}"
    assert run.out == b""
    assert run.err == target.stderr_bytes(text)


@pytest.fixture
def cwd(tmp_path):
    write_random(tmp_path / "f", 10, seed=1)
    return tmp_path


def test_no_argument_prints_banner_blank_line_and_usage(sumrix, target, facts, tmp_path):
    expect(sumrix.run(cwd=tmp_path), target, FAIL, banner(facts) + "\n" + USAGE)


@pytest.mark.parametrize(
    "args",
    [
        ["--io_unit=0"],
        ["--io_unit=abc"],
        ["--io_unit=4194304"],  # shifted into KiB it overflows 32 bits to 0
        ["--ovl=0"],
        ["--ovl=x"],
        # A number starts with a digit: a sign or a blank before it is refused, where it was
        # read past (-4194272 became 32 KiB).
        ["--io_unit=-4194272"],
        ["--io_unit=-1"],
        ["--io_unit=+32"],
        ["--io_unit= 32"],
        ["--io_unit= +48kB"],
        ["--ovl=-1"],
        ["--ovl=+8"],
    ],
    ids=" ".join,
)
def test_bad_option_prints_usage_and_fails(sumrix, cwd, args):
    run = sumrix.run(*args, "f", cwd=cwd)
    assert (run.rc, run.out, run.stderr) == (FAIL, b"", USAGE)


@pytest.mark.parametrize(
    "args,unknown",
    [
        (["-recur"], "-recur"),
        (["-x"], "-x"),
        (["-cz"], "-cz"),  # short forms stand alone
        (["--bogus"], "--bogus"),
        (["--sha265"], "--sha265"),
        (["--MD5"], "--MD5"),
        (["--xxhash"], "--xxhash"),
        (["--ve"], "--ve"),
        (["--format=xml"], "--format=xml"),
        (["--bogus", "--ver"], "--bogus"),
        (["--bogus", "--help"], "--bogus"),
        (["--md5", "--sha"], "--sha"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_unknown_option_is_named_before_the_usage(sumrix, cwd, args, unknown):
    run = sumrix.run(*args, "f", cwd=cwd)
    assert (run.rc, run.out, run.stderr) == (FAIL, b"", f"unknown option '{unknown}'\n" + USAGE)


@pytest.mark.parametrize(
    "args",
    [["--quiet"], ["--status"], ["--warn"], ["--strict"], ["--ignore-missing"], ["-c", "--tag"]],
    ids=" ".join,
)
def test_options_that_do_not_go_together_are_refused(sumrix, cwd, args):
    run = sumrix.run(*args, "f", cwd=cwd)
    assert (run.rc, run.out) == (FAIL, b"")
    reason, usage = run.stderr.split("\n", 1)
    assert usage == USAGE and reason.startswith("--")


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--help", "--bogus"], ["--md5", "-h", "f"]], ids=" ".join)
def test_help_lists_every_option_on_standard_output(sumrix, target, cwd, args):
    run = sumrix.run(*args, cwd=cwd)
    assert (run.rc, run.err) == (0, b"")
    text = run.out.decode("utf-8")
    assert text.startswith(USAGE + "\n")
    listed = text[len(USAGE) :]
    for word in [
        "--xxh3", "--xxh ", "--md5", "--sha1", "--sha256", "--sha512", "--sha3_256", "--sha3_512",
        "--recur(sive)", "--non_stop", "--use_cache", "--verb(ose)", "--io_unit=N", "--ovl=N",
        "--format=gnu", "--format=bsd", "--tag", "-z, --zero", "-c, --check", "--quiet",
        "--status", "--ignore-missing", "--strict", "--warn", "--ver(sion)", "--self",
        "-h, --help", "--refill",
    ]:
        assert sum(line.lstrip().startswith(word) for line in listed.splitlines()) == 1, word
    assert "man sumrix" in listed


def test_slash_without_dash_is_a_path_where_slash_is_the_root(sumrix, target, cwd):
    run = sumrix.run("/recur", "f", cwd=cwd)
    if not target.slash_is_root:
        assert (run.rc, run.out, run.stderr) == (FAIL, b"", "unknown option '/recur'\n" + USAGE)
        return
    # An absolute path, not an option: it names nothing here, and that ends the run.
    assert run.rc == 1
    assert run.out.startswith(b'"/recur" not found' + target.eol)
    assert run.stderr == SKIPPED_RUN


@pytest.mark.parametrize(
    "args",
    [["--sha256"], ["--"], ["--recur", "--"], ["--non_stop", "--verbose", "--use_cache"]],
    ids=" ".join,
)
def test_options_without_operand_print_usage_and_fail(sumrix, cwd, args):
    run = sumrix.run(*args, cwd=cwd)
    assert (run.rc, run.out, run.stderr) == (FAIL, b"", USAGE)


@pytest.mark.parametrize(
    "args,message",
    [
        (["--io_unit=16"], "io_unit=16KB is not 32KB times a power of two"),
        (["--io_unit=48"], "io_unit=48KB is not 32KB times a power of two"),
        (["--io_unit=96k"], "io_unit=96KB is not 32KB times a power of two"),
        # 4 GiB or more do not fit the 32-bit unit: the number as typed, not the value it
        # saturated to (past 2^32) or wrapped to (4194336 would be 32 KiB).
        (["--io_unit=4194336"], "ovl=8 x io_unit=4194336KB is more than 4GB of read buffers"),
        (["--io_unit=4194352"], "ovl=8 x io_unit=4194352KB is more than 4GB of read buffers"),
        (
            ["--ovl=1", "--io_unit=4294967296"],
            "ovl=1 x io_unit=4294967296KB is more than 4GB of read buffers",
        ),
        (["--io_unit=4294967328"], "ovl=8 x io_unit=4294967328KB is more than 4GB of read buffers"),
        (["--ovl=4294967297"], "ovl=4294967295 x io_unit=1024KB is more than 4GB of read buffers"),
        (
            ["--ovl=4096", "--io_unit=1048576"],
            "ovl=4096 x io_unit=1048576KB is more than 4GB of read buffers",
        ),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_unusable_read_settings_are_refused(sumrix, target, cwd, args, message):
    run = sumrix.run(*args, "f", cwd=cwd)
    assert (run.rc, run.out, run.stderr) == (FAIL, message.encode() + target.eol, USAGE)


@pytest.mark.parametrize(
    "args",
    [
        ["--ver"], ["--version"], ["--vers"], ["--ver", "--bogus"], ["--md5", "--version", "f"],
        ["--sha1", "--version", "f"],
    ],
    ids=" ".join,
)
def test_version_option_prints_the_banner(sumrix, target, facts, args, tmp_path):
    expect(sumrix.run(*args, cwd=tmp_path), target, 0, banner(facts))


@pytest.mark.parametrize(
    "args", [["--self"], ["--selfish"], ["--self", "--bogus"], ["--self", "f"]], ids=" ".join
)
def test_self_option_prints_the_build_report_without_hashing(sumrix, target, facts, args, cwd):
    # The fingerprint the program computes of its own file, as a test computes it from the file.
    own = fingerprint(sumrix.binary.read_bytes())
    expect(sumrix.run(*args, cwd=cwd), target, 0, build_report(facts, own))


def test_executable_carries_what_strings(sumrix, facts):
    # "@(#)" records let what(1)-style tools find the version without running the program.
    data = sumrix.binary.read_bytes()
    version = facts.version.encode()
    for years in (b"2024-2026", b"2026"):
        record = b"@(#)Copyright (C) " + years + b" Sumrix developers\tversion.cpp ver" + version + b"\0"
        assert record in data


@pytest.mark.parametrize(
    "args,algo",
    [(["f"], "xxh3"), (["--md5", "--sha1", "f"], "sha1"), (["--sha512", "--xxh3", "f"], "xxh3")],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_last_algorithm_word_wins(sumrix, target, cwd, args, algo):
    rep = sumrix.run(*args, cwd=cwd).report()
    assert rep.body == [target.header(cwd), result_line(reference_digest(algo, cwd / "f"), algo, "f")]


def test_option_after_the_first_operand_is_an_operand(sumrix, target, cwd):
    (cwd / "sub").mkdir()
    write_random(cwd / "sub" / "g", 5, seed=2)
    rep = sumrix.run("--md5", "f", "--recur", cwd=cwd).report(rc=1)
    assert rep.body == [
        target.header(cwd),
        result_line(reference_digest("md5", cwd / "f"), "md5", "f"),
        b'"' + target.shown(cwd / "--recur") + b'" not found',
    ]


def test_double_dash_ends_the_options(sumrix, target, cwd):
    write_random(cwd / "-x", 7, seed=3)
    rep = sumrix.run("--md5", "--", "-x", "--recur", cwd=cwd).report(rc=1)
    assert rep.body == [
        target.header(cwd),
        result_line(reference_digest("md5", cwd / "-x"), "md5", "-x"),
        b'"' + target.shown(cwd / "--recur") + b'" not found',
    ]
