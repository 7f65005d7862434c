"""The Debian package CPack makes of the Linux build: its name and control fields, dependencies
that cover every shared library the program needs, its files, the program among them exactly as
the build made it, and lintian's verdict. A real installation is scripts/check_package.sh's."""

import gzip
import re
import subprocess

import pytest

from package_checks import cpack

FILES = {
    "usr/bin/sumrix": 0o755,
    "usr/share/doc/sumrix/README.md": 0o644,
    "usr/share/doc/sumrix/changelog.gz": 0o644,
    "usr/share/doc/sumrix/copyright": 0o644,
    "usr/share/lintian/overrides/sumrix": 0o644,
    "usr/share/man/man1/sumrix.1.gz": 0o644,
}


def output(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def deb(build_dir, tmp_path_factory):
    return cpack(build_dir, tmp_path_factory.mktemp("deb"))


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root


def field(deb, name):
    return output("dpkg-deb", "-f", str(deb), name).strip()


def test_name_and_control_fields(deb, version, cache):
    arch = output("dpkg", "--print-architecture").strip()
    assert deb.name == f"sumrix_{version}_{arch}.deb"
    assert field(deb, "Package") == "sumrix"
    assert field(deb, "Version") == version
    assert field(deb, "Architecture") == arch
    assert field(deb, "Maintainer") == cache["SUMRIX_PACKAGE_MAINTAINER"]
    assert re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+>", cache["SUMRIX_PACKAGE_MAINTAINER"])
    synopsis, *long = field(deb, "Description").splitlines()
    assert synopsis == "message digests of files as fast as the disk delivers them"
    assert len(long) >= 3 and all(len(line) <= 80 for line in long)


def test_depends_on_the_package_of_every_library_the_program_needs(deb, build_dir):
    depends = {d.split()[0] for d in field(deb, "Depends").split(", ")}
    # The package that holds each shared library the loader resolves for the program.
    libraries = re.findall(r"=> (/\S+)", output("ldd", str(build_dir / "sumrix")))
    assert libraries
    owners = set()
    for library in libraries:
        # With /lib merged into /usr/lib, dpkg knows each file under the one name its package
        # gave it.
        other = library[4:] if library.startswith("/usr/") else "/usr" + library
        found = [subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
                 for name in (library, other)]
        (owner,) = [f.stdout.split(":")[0] for f in found if f.returncode == 0]
        owners.add(owner)
    assert owners <= depends, f"missing: {owners - depends}"
    assert "libc6" in owners
    # libcrypto is loaded at its first use, so the loader does not list it.
    assert "libssl3" in depends
    # Neither does it list libcurl, which only the crash report upload loads.
    assert field(deb, "Recommends") == "libcurl4 | libcurl3-gnutls"


def test_files(unpacked):
    found = {
        str(p.relative_to(unpacked)): p.stat().st_mode & 0o777
        for p in unpacked.rglob("*") if p.is_file()
    }
    assert found == FILES


def test_program_is_the_build_byte_for_byte(unpacked, build_dir):
    assert (unpacked / "usr/bin/sumrix").read_bytes() == (build_dir / "sumrix").read_bytes()


def test_compressed_files_are_reproducible_and_hold_their_text(unpacked, build_dir, version):
    man = unpacked / "usr/share/man/man1/sumrix.1.gz"
    changelog = unpacked / "usr/share/doc/sumrix/changelog.gz"
    for path in (man, changelog):
        header = path.read_bytes()[:10]
        # No file name (FLG.FNAME) and no time (MTIME) in the gzip header.
        assert header[3] & 0x08 == 0 and header[4:8] == bytes(4), path
    assert gzip.decompress(man.read_bytes()) == (build_dir / "packaging" / "sumrix.1").read_bytes()
    first = gzip.decompress(changelog.read_bytes()).decode().splitlines()[0]
    assert first == f"sumrix ({version}) unstable; urgency=medium"


def test_lintian_override_names_the_unstripped_program(unpacked):
    overrides = (unpacked / "usr/share/lintian/overrides/sumrix").read_text()
    assert "sumrix: unstripped-binary-or-object [usr/bin/sumrix]" in overrides.splitlines()


def test_lintian_finds_no_error_or_warning(deb):
    # As scripts/check_package.sh runs it: an error or a warning that no override of the package
    # explains fails.
    run = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
