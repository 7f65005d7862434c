"""Usage, version banner and build report: byte for byte on standard error, with their exit codes."""

import pytest

from sumrix_cli import USAGE, banner, build_report, fingerprint

FAIL = 255  # the program returns -1


def expect(run, target, rc, text):
    assert run.rc == rc, f"exit code {run.rc}, stderr {run.err!r}"
    assert run.out == b""
    assert run.err == target.stderr_bytes(text)


@pytest.mark.parametrize(
    "args",
    [["--ver"], ["--version"], ["--vers"], ["--ver", "--bogus"], ["--md5", "--version", "f"]],
    ids=" ".join,
)
def test_version_option_prints_the_banner(sumrix, target, facts, args, tmp_path):
    expect(sumrix.run(*args, cwd=tmp_path), target, 0, banner(facts))


@pytest.mark.parametrize("args", [["--self"], ["--selfish"], ["--self", "--bogus"]], ids=" ".join)
def test_self_option_prints_the_build_report(sumrix, target, facts, args, tmp_path):
    # The fingerprint the program computes of its own file, as a test computes it from the file.
    own = fingerprint(sumrix.binary.read_bytes())
    expect(sumrix.run(*args, cwd=tmp_path), target, 0, build_report(facts, own))


def test_no_argument_prints_banner_blank_line_and_usage(sumrix, target, facts, tmp_path):
    expect(sumrix.run(cwd=tmp_path), target, FAIL, banner(facts) + "\n" + USAGE)


@pytest.mark.parametrize("args", [["--sha256"], ["--"]], ids=" ".join)
def test_command_line_without_operand_prints_only_the_usage(sumrix, target, args, tmp_path):
    expect(sumrix.run(*args, cwd=tmp_path), target, FAIL, USAGE)


@pytest.mark.parametrize("args", [["--bogus"], ["-x"], ["--bogus", "--ver"]], ids=" ".join)
def test_unknown_option_is_named_before_the_usage(sumrix, target, args, tmp_path):
    named = f"unknown option '{args[0]}'\n"
    expect(sumrix.run(*args, cwd=tmp_path), target, FAIL, named + USAGE)


def test_executable_carries_what_strings(sumrix, facts):
    # "@(#)" records let what(1)-style tools find the version without running the program.
    data = sumrix.binary.read_bytes()
    version = facts.version.encode()
    for years in (b"2024-2026", b"2026"):
        record = b"@(#)Copyright (C) " + years + b" Sumrix developers\tversion.cpp ver" + version + b"\0"
        assert record in data
