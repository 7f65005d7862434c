"""The Windows archives CPack makes of the two Windows builds: their names and contents, text
files with CR LF line ends, and unpacked images that pass the build tree's image and
fingerprint checks; the x86-64 one runs under Wine. Run by the windows-x86_64 build, with the
windows-i686 build beside it."""

import hashlib
import stat
import zipfile

import pytest

from package_checks import cpack, run_image_checks, self_report_fingerprint, stamped_fingerprint
from sumrix_cli import Sumrix, WineTarget

# build preset -> archive suffix
BUILDS = {"windows-x86_64": "win64", "windows-i686": "win32"}
LIBRARIES = ["Sumrix", "xxHash", "OpenSSL", "Apache License", "zlib", "mingw-w64", "winpthreads"]


@pytest.fixture(scope="module")
def archives(build_dir, tmp_path_factory):
    """preset -> (archive, build directory)."""
    made = {}
    for preset in BUILDS:
        config = build_dir.parent / preset
        assert (config / "sumrix.exe").exists(), f"no {config}/sumrix.exe: build {preset} first"
        made[preset] = cpack(config, tmp_path_factory.mktemp(preset)), config
    return made


@pytest.fixture(scope="module")
def unpacked(archives, tmp_path_factory):
    """The archives unpacked side by side as the build tree lays out its builds, so that the
    image checks find the i686 program beside the x86-64 one."""
    root = tmp_path_factory.mktemp("unpacked")
    for preset, (archive, _) in archives.items():
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                top, _, rest = info.filename.partition("/")
                if not rest or info.is_dir():
                    continue
                target = root / preset / rest
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(z.read(info))
                mode = info.external_attr >> 16
                if stat.S_ISREG(mode):
                    target.chmod(stat.S_IMODE(mode))
    return root


@pytest.mark.parametrize("preset", BUILDS)
def test_archive_name_and_contents(archives, version, preset):
    archive, build = archives[preset]
    top = f"sumrix-{version}-{BUILDS[preset]}"
    assert archive.name == top + ".zip"
    with zipfile.ZipFile(archive) as z:
        files = {i.filename: i for i in z.infolist() if not i.is_dir()}
        assert set(files) == {f"{top}/sumrix.exe", f"{top}/README.txt", f"{top}/COPYRIGHT.txt"}
        assert z.read(f"{top}/sumrix.exe") == (build / "sumrix.exe").read_bytes()
        for name in ("README.txt", "COPYRIGHT.txt"):
            text = z.read(f"{top}/{name}")
            # CR LF everywhere: no LF without its CR, no CR without its LF.
            assert text.count(b"\n") > 20 and text.count(b"\r\n") == text.count(b"\n") == text.count(b"\r")
        readme = z.read(f"{top}/README.txt").decode()
        assert readme.startswith(f"Sumrix {version} for Windows: ")
        notices = z.read(f"{top}/COPYRIGHT.txt").decode()
        assert [lib for lib in LIBRARIES if lib not in notices] == []


def test_unpacked_images_pass_the_build_trees_checks(unpacked):
    # The same files that check the build tree's images, given the unpacked x86-64 program;
    # they find the i686 one beside it.
    summary = run_image_checks(
        unpacked / "windows-x86_64" / "sumrix.exe", "test_windows_image.py", "test_fingerprint.py"
    )
    assert " passed" in summary and "failed" not in summary


def test_unpacked_x86_64_program_runs_under_wine(unpacked, version, tmp_path):
    program = unpacked / "windows-x86_64" / "sumrix.exe"
    sumrix = Sumrix(program, WineTarget())
    run = sumrix.run("--ver", cwd=tmp_path)
    assert run.rc == 0 and run.stderr.startswith(f"Sumrix ver{version}\n"), run.err

    data = bytes(range(256)) * 4099
    (tmp_path / "data.bin").write_bytes(data)
    digests = sumrix.run("--sha256", tmp_path / "data.bin", cwd=tmp_path).report().digests()
    assert digests == {b"data.bin": hashlib.sha256(data).hexdigest()}

    run = sumrix.run("--self", cwd=tmp_path)
    assert run.rc == 0
    # "00" while the program does not compute its fingerprint at start-up.
    assert self_report_fingerprint(run.stderr) in (stamped_fingerprint(program), "00")
