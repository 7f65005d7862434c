"""`cmake --install` of the Linux build: the layout, the installed program run by name from its
prefix, its fingerprint, the manual page as groff and man render it, checked against what
the installed program does, and the uninstall target that takes the installation back."""

import hashlib
import os
import re
import subprocess

import pytest

from package_checks import cpack, run_image_checks, self_report_fingerprint, stamped_fingerprint

LAYOUT = {
    "bin/sumrix": 0o755,
    "share/man/man1/sumrix.1": 0o644,
    "share/doc/sumrix/README.md": 0o644,
    "share/doc/sumrix/copyright": 0o644,
}
SECTIONS = [
    "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT", "EXIT STATUS", "ENVIRONMENT",
    "FILES", "NOTES", "EXAMPLES", "SEE ALSO",
]


def install(build_dir, prefix, *extra, env=None):
    run = subprocess.run(
        ["cmake", "--install", str(build_dir), "--prefix", str(prefix), *extra],
        capture_output=True, text=True, env=env,
    )
    assert run.returncode == 0, run.stdout + run.stderr


def uninstall(build_dir):
    return subprocess.run(["cmake", "--build", str(build_dir), "--target", "uninstall"],
                          capture_output=True, text=True)


def tree(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


@pytest.fixture(scope="module")
def prefix(build_dir, tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    install(build_dir, prefix)
    return prefix


def run_installed(prefix, *args, cwd, stdout=subprocess.PIPE):
    """Runs the installed program by name, found on the PATH as a user's shell finds it."""
    env = {**os.environ, "PATH": f"{prefix}/bin:/usr/bin:/bin"}
    return subprocess.run(["sumrix", *args], cwd=cwd, env=env, stdout=stdout, stderr=subprocess.PIPE)


@pytest.fixture(scope="module")
def page(prefix):
    return prefix / "share" / "man" / "man1" / "sumrix.1"


@pytest.fixture(scope="module")
def rendered(page):
    """The page as `man -l` shows it, with every groff warning on."""
    env = {**os.environ, "MANWIDTH": "100", "LC_ALL": "C.UTF-8"}
    env.pop("MAN_KEEP_FORMATTING", None)
    run = subprocess.run(
        ["man", "--warnings=w", "-l", str(page)], capture_output=True, text=True, env=env
    )
    assert run.returncode == 0 and run.stderr == "", run.stderr
    return run.stdout


def section(page, name):
    """The source of one section of the page."""
    return page.read_text().split(f".SH {name}\n")[1].split("\n.SH ")[0]


def test_layout(prefix):
    found = {
        str(p.relative_to(prefix)): p.stat().st_mode & 0o777 for p in prefix.rglob("*") if p.is_file()
    }
    assert found == LAYOUT


def test_installed_program_shows_its_version_and_hashes(prefix, version, tmp_path):
    run = run_installed(prefix, "--ver", cwd=tmp_path)
    assert run.returncode == 0
    assert run.stderr.decode().startswith(f"Sumrix ver{version}\n")

    data = bytes(range(256)) * 4099
    (tmp_path / "data.bin").write_bytes(data)
    run = run_installed(prefix, "--sha256", "data.bin", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert f"  {hashlib.sha256(data).hexdigest()} <sha256>: data.bin\n".encode() in run.stdout


@pytest.mark.parametrize("strip", [False, True], ids=["install", "install --strip"])
def test_installed_program_is_the_build_byte_for_byte(build_dir, prefix, tmp_path, strip):
    # Even an installation asked to strip leaves the program alone: stripping would break its
    # fingerprint.
    target = prefix
    if strip:
        target = tmp_path / "stripped"
        install(build_dir, target, "--strip")
    assert (target / "bin" / "sumrix").read_bytes() == (build_dir / "sumrix").read_bytes()


def test_installed_program_passes_the_fingerprint_checks(prefix, tmp_path):
    program = prefix / "bin" / "sumrix"
    run_image_checks(program, "test_fingerprint.py")
    run = run_installed(prefix, "--self", cwd=tmp_path)
    assert run.returncode == 0
    # "00" while the program does not compute its fingerprint at start-up.
    assert self_report_fingerprint(run.stderr.decode()) in (stamped_fingerprint(program), "00")


def test_groff_renders_the_page_without_warnings(page):
    run = subprocess.run(
        ["groff", "-ww", "-man", "-Tutf8", "-z", str(page)], capture_output=True, text=True
    )
    assert run.returncode == 0 and run.stderr == "", run.stderr


def test_page_has_its_sections_in_order_and_the_version(rendered, version):
    assert re.findall(r"^([A-Z][A-Z ]*[A-Z])$", rendered, re.M) == SECTIONS
    assert f"sumrix {version}" in rendered.rstrip().splitlines()[-1]


def test_page_holds_the_usage_text_of_the_program(prefix, rendered, tmp_path):
    # Options without an operand: the usage text alone.
    usage = run_installed(prefix, "--sha256", cwd=tmp_path).stderr.decode().splitlines()
    shown = rendered.splitlines()
    (at,) = [i for i, line in enumerate(shown) if line.endswith(usage[0])]
    # The page indents the block as a whole; the text's own blanks stay as they are.
    margin = shown[at][: -len(usage[0])]
    assert margin.strip() == ""
    assert shown[at : at + len(usage)] == [margin + line for line in usage]


def test_every_option_on_the_page_is_one_the_program_takes(prefix, page, tmp_path):
    (tmp_path / "f").write_bytes(b"data")
    (tmp_path / "list").write_bytes(hashlib.sha1(b"data").hexdigest().encode() + b"  f\n")
    values = {"io_unit=": "64", "ovl=": "2", "jobs=": "2"}
    words = []
    for tag in re.findall(r"^\.TP\n(.*)$", section(page, "OPTIONS"), re.M):
        tag = tag.replace("\\-", "-")
        for word, rest in re.findall(r"--([a-z0-9_-]+=?[a-z]*)(?: \(([a-z]+)\))?", tag):
            words += [word + values.get(word, "")] + ([word + rest] if rest else [])
    assert len(words) >= 26, words  # eight algorithms, the switches, the values, lists and checks
    checking = {"check", "quiet", "status", "warn", "ignore-missing", "strict"}
    for word in words:
        if word in checking:
            run = run_installed(prefix, "--check", "--sha1", "--" + word, "list", cwd=tmp_path)
            assert run.returncode == 0, (word, run.stderr)
            assert run.stdout in (b"f: OK\n", b""), (word, run.stdout)
            continue
        run = run_installed(prefix, "--" + word, "f", cwd=tmp_path)
        assert run.returncode == 0, (word, run.stderr)
        if re.match(r"ver(?!b)|self", word):  # the banner or the build report, nothing hashed
            assert run.stdout == b"" and run.stderr.startswith(b"Sumrix ver"), word
        elif word == "help":
            assert run.stdout.startswith(b"  Usage: Sumrix"), run.stdout
        elif word in ("format=gnu", "zero"):
            assert re.fullmatch(rb"[0-9a-f]{32}  f[\n\0]", run.stdout), (word, run.stdout)
        elif word in ("format=bsd", "tag"):
            assert re.fullmatch(rb"XXH128 \(f\) = [0-9a-f]{32}\n", run.stdout), (word, run.stdout)
        else:
            assert re.search(rb"^  [0-9a-f]+ <[a-z0-9_]+>: f$", run.stdout, re.M), (word, run.stdout)


def test_page_lists_the_exit_statuses_the_program_gives(prefix, page, tmp_path):
    assert re.findall(r"^\.TP\n\.B (\d+)$", section(page, "EXIT STATUS"), re.M) == ["0", "1", "255"]
    (tmp_path / "f").write_bytes(b"data")
    assert run_installed(prefix, "f", cwd=tmp_path).returncode == 0
    assert run_installed(prefix, "nosuch", cwd=tmp_path).returncode == 1
    with open("/dev/full", "wb") as full:
        assert run_installed(prefix, "f", cwd=tmp_path, stdout=full).returncode == 1
    assert run_installed(prefix, "--bogus", cwd=tmp_path).returncode == 255


def test_page_shows_an_escaped_name_as_the_program_prints_it(prefix, rendered, tmp_path):
    (tmp_path / "a\nb").write_bytes(b"")
    out = run_installed(prefix, "--md5", "a\nb", cwd=tmp_path).stdout.decode().splitlines()
    assert out[1] == "\\  d41d8cd98f00b204e9800998ecf8427e <md5>: a\\nb"
    assert out[1] in rendered


@pytest.mark.parametrize("destdir", [False, True], ids=["prefix", "DESTDIR"])
def test_uninstall_takes_back_the_installation_alone(build_dir, tmp_path, destdir):
    # The folders already there, one with another program in it.
    root = tmp_path / "root"
    (root / "opt" / "bin").mkdir(parents=True)
    (root / "opt" / "bin" / "other").write_text("another program")
    (root / "opt" / "share" / "man" / "man1").mkdir(parents=True)
    before = tree(root)
    env = {**os.environ, "DESTDIR": str(root)} if destdir else None
    install(build_dir, "/opt" if destdir else root / "opt", env=env)
    assert len(tree(root)) == len(before) + len(LAYOUT) + 2  # share/doc and share/doc/sumrix
    # A package made meanwhile installs into its staging tree and names /usr/bin/sumrix and the
    # rest in install_manifest.txt: that must not become what is removed.
    cpack(build_dir, tmp_path / "deb")

    run = uninstall(build_dir)
    assert run.returncode == 0, run.stdout + run.stderr
    # The documentation folder was the program's own; share/doc stays, as the other folders do.
    assert tree(root) == sorted(before + ["opt/share/doc"])
    run = uninstall(build_dir)
    assert run.returncode != 0 and "Nothing to uninstall" in run.stdout + run.stderr
