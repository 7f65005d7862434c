"""scripts/package.sh and scripts/demo.sh as far as what they build and configure: each runs in a
copy of the scripts folder, its set-up scripts, cmake and cpack played by stand-ins that note
how they were called, so that nothing is installed or built."""

import os
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
PRESETS = ["linux-x86_64", "windows-x86_64", "windows-i686"]

# Every call is noted as one line of its words; a configure also notes what its build folder
# held then. A build makes a stand-in program; cpack makes the package of its build folder.
STANDINS = {
    "cmake": r"""#!/usr/bin/env bash
printf '%q ' cmake "$@" >>"$CALLS"; echo >>"$CALLS"
if [ "$1" = --preset ]; then
  folder=build/$2
  [ "${3:-}" = -B ] && folder=$4
  echo "held: $(ls -A "$folder" 2>/dev/null | tr '\n' ' ')" >>"$CALLS"
  mkdir -p "$folder"
elif [ "$1" = --build ]; then
  folder=$2
  [ "$2" = --preset ] && folder=build/$3
  mkdir -p "$folder"
  printf '#!/bin/sh\necho ran "$@"\n' >"$folder/sumrix"
  chmod +x "$folder/sumrix"
fi
""",
    "cpack": r"""#!/usr/bin/env bash
printf '%q ' cpack "$@" >>"$CALLS"; echo >>"$CALLS"
out=$4
mkdir -p "$out"
name=$(basename "$(dirname "$2")")
touch "$out/sumrix-package-of-$name.zip"
""",
}


@pytest.fixture
def checkout(tmp_path):
    """A copy of the scripts with stand-in set-up scripts, and an environment that finds the
    stand-in tools first."""
    root = tmp_path / "checkout"
    shutil.copytree(SCRIPTS, root / "scripts")
    for name in ("setup.sh", "setup_windows.sh"):
        (root / "scripts" / name).write_text("#!/bin/sh\nexit 0\n")
    tools = tmp_path / "bin"
    tools.mkdir()
    for name, text in STANDINS.items():
        (tools / name).write_text(text)
        (tools / name).chmod(0o755)
    env = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}", "CALLS": str(tmp_path / "calls")}
    return root, env, tmp_path / "calls"


def run(root, env, script, *args):
    return subprocess.run(["bash", str(root / "scripts" / script), *args], cwd=root, env=env,
                          capture_output=True, text=True, timeout=60)


def calls(log):
    return [shlex.split(line) for line in log.read_text().splitlines()]


def test_packages_are_configured_afresh_with_only_the_named_settings(checkout):
    root, env, log = checkout
    # A developer's build folder that was once given a server, a package build folder left by
    # an earlier run, and a package of an older version.
    (root / "build" / "linux-x86_64").mkdir(parents=True)
    (root / "build" / "linux-x86_64" / "CMakeCache.txt").write_text(
        "SUMRIX_CRASH_REPORT_HOST:STRING=leaked.example.org\n")
    (root / "build" / "package" / "linux-x86_64").mkdir(parents=True)
    (root / "build" / "package" / "linux-x86_64" / "CMakeCache.txt").write_text("stale\n")
    (root / "dist").mkdir()
    (root / "dist" / "sumrix_0.1_amd64.deb").touch()
    (root / "dist" / "notes.txt").touch()

    p = run(root, env, "package.sh", "-DSUMRIX_CRASH_REPORT_HOST=reports.example.org",
            "-DSUMRIX_PACKAGE_MAINTAINER=A B <a@example.org>")
    assert p.returncode == 0, p.stderr

    made = calls(log)
    configures = [c for c in made if c[1:2] == ["--preset"]]
    assert configures == [
        ["cmake", "--preset", preset, "-B", f"build/package/{preset}", "-DSUMRIX_BUILD_TESTS=OFF",
         "-DSUMRIX_CRASH_REPORT_HOST=reports.example.org",
         "-DSUMRIX_PACKAGE_MAINTAINER=A B <a@example.org>"]
        for preset in PRESETS
    ]
    # Each configured in an empty folder.
    assert [made[made.index(c) + 1] for c in configures] == [["held:"]] * 3
    assert [c for c in made if c[1:2] == ["--build"]] == [
        ["cmake", "--build", f"build/package/{preset}"] for preset in PRESETS]
    assert not any(f"build/{preset}" in word for c in made for word in c for preset in PRESETS)
    assert sorted(p.name for p in (root / "dist").iterdir()) == ["notes.txt"] + [
        f"sumrix-package-of-{preset}.zip" for preset in sorted(PRESETS)]


@pytest.mark.parametrize("args", [["linux-x86_64"], ["-DNOVALUE"], ["-D=x"]])
def test_package_takes_only_settings(checkout, args):
    root, env, log = checkout
    p = run(root, env, "package.sh", *args)
    assert p.returncode == 2 and p.stderr.startswith("usage: ")
    assert not log.exists()


def test_demo_builds_the_program_alone(checkout):
    root, env, log = checkout
    p = run(root, env, "demo.sh")
    assert p.returncode == 0, p.stderr
    builds = [c for c in calls(log) if c[1:2] == ["--build"]]
    assert builds == [["cmake", "--build", "--preset", "linux-x86_64", "--target", "sumrix"]]
    # It went on to hash its example tree with what it built.
    assert "ran --recur" in p.stdout
