"""What the packaging tests share: making a package, checking a packaged program as the build
tree's program is checked, reading its fingerprint."""

import re
import subprocess
import sys
from pathlib import Path

from fingerprint_stamp import slot_offset

TESTS = Path(__file__).resolve().parents[1]


def cpack(config_dir, out_dir):
    """Runs CPack with a build's configuration; returns the one package it made."""
    run = subprocess.run(
        ["cpack", "--config", str(Path(config_dir) / "CPackConfig.cmake"), "-B", str(out_dir)],
        capture_output=True, text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    made = [p for p in Path(out_dir).iterdir() if p.is_file()]
    assert len(made) == 1, made
    return made[0]


def run_image_checks(program, *test_files):
    """Runs end-to-end test files of tests/cli against `program` in a pytest of their own, as the
    build tree's program runs them; returns pytest's last line."""
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--sumrix={program}"]
        + [str(TESTS / "cli" / f) for f in test_files],
        capture_output=True, text=True, cwd=TESTS / "cli",
    )
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout.strip().splitlines()[-1]


def self_report_fingerprint(stderr_text):
    """The fingerprint on the build report's "xxh3 :" line."""
    m = re.search(r"^    xxh3 : (\S+)$", stderr_text, re.M)
    assert m, stderr_text
    return m[1]


def stamped_fingerprint(program):
    """The fingerprint the build wrote into the program's slot."""
    data = Path(program).read_bytes()
    at = slot_offset(data)
    return data[at : at + 16].decode("ascii")
