"""scripts/build_openssl_mingw.sh up to the build itself: which sources it reads, which OpenSSL
versions it tries and what it says, with apt, dpkg and the archive played by stand-ins, so that no
package is fetched and nothing is built."""

import os
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "build_openssl_mingw.sh"
TRIPLE = "i686-w64-mingw32"
DEBIAN_LINE = "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main\n"
OFFERED = ["3.0.11-1", "3.0.2-1"]  # newest first, as the script orders them

STANDINS = {
    # The archive lists the source package only once a deb-src entry exists.
    "apt-cache": """#!/bin/sh
[ -e "$SUMRIX_APT_ETC/sources.list.d/sumrix-deb-src.sources" ] || exit 0
printf 'Package: openssl\\nVersion: 3.0.2-1\\n\\nPackage: openssl\\nVersion: 3.0.11-1\\n'
""",
    # update succeeds; every source fetch fails after noting the version asked for.
    "apt-get": """#!/bin/sh
case "$1" in
  update) exit 0 ;;
  source) echo "${3#openssl=}" >>"$FETCH_LOG"; exit 100 ;;
esac
exit 1
""",
    "dpkg-query": """#!/bin/sh
echo 3.0.2-1
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
}


@pytest.fixture
def apt(tmp_path):
    """An apt configuration directory, stand-in commands and an empty dependency cache."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STANDINS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    etc = tmp_path / "etc-apt"
    (etc / "sources.list.d").mkdir(parents=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("SUMRIX_")}
    env.update(
        PATH=f"{bin_dir}:{os.environ['PATH']}",
        SUMRIX_APT_ETC=str(etc),
        SUMRIX_DEPS_CACHE=str(tmp_path / "cache"),
        FETCH_LOG=str(tmp_path / "fetched"),
    )
    return etc, env, tmp_path / "fetched"


def run(env):
    return subprocess.run(["bash", str(SCRIPT), "i686"], env=env, capture_output=True, text=True, timeout=60)


def fetched(log):
    return log.read_text().split() if log.exists() else []


def test_a_list_without_a_debian_line_does_not_end_the_search(apt):
    etc, env, log = apt
    (etc / "sources.list").write_text(DEBIAN_LINE)
    (etc / "sources.list.d" / "vendor.list").write_text("deb https://packages.example.com/repo stable main\n")
    p = run(env)
    # The installed version first, then the others, each tried before giving up.
    assert fetched(log) == ["3.0.2-1", "3.0.11-1"], p.stderr
    assert (etc / "sources.list.d" / "sumrix-deb-src.sources").read_text() == (
        "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n"
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n"
    )
    assert p.returncode == 1
    assert p.stderr.endswith("build_openssl_mingw: no OpenSSL source could be fetched\n")


def test_a_failure_to_list_versions_is_reported_as_itself(apt):
    etc, env, log = apt
    (etc / "sources.list.d" / "vendor.list").write_text("deb https://packages.example.com/repo stable main\n")
    p = run(env)
    assert p.returncode == 1
    assert p.stderr == "build_openssl_mingw: no Debian archive entry found to copy as deb-src\n"
    assert fetched(log) == []


def test_a_build_configured_otherwise_is_not_reused(apt):
    etc, env, log = apt
    (etc / "sources.list").write_text(DEBIAN_LINE)
    # A complete build of the installed version in the layout of another set of Configure
    # arguments, and the link the toolchain files follow pointing at it.
    old = Path(env["SUMRIX_DEPS_CACHE"]) / "openssl" / "3.0.2-1" / TRIPLE
    old.mkdir(parents=True)
    (old / ".complete").touch()
    (old.parent.parent / f"current-{TRIPLE}").symlink_to(f"3.0.2-1/{TRIPLE}")
    p = run(env)
    assert "cached" not in p.stdout + p.stderr
    assert fetched(log) == ["3.0.2-1", "3.0.11-1"]
