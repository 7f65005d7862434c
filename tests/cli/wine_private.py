"""A Wine prefix of a test module's own, for tests whose programs leave Wine processes behind.

A Windows program under Wine brings up Wine's desktop process (explorer.exe /desktop) and its
background services, which outlive the program: in the shared prefix (cmake/wine_run.sh) they stay
for as long as Wine likes. A module that uses this prefix ends every process of it when it is done
(wineserver -k) and checks that none is left.

The private prefix is the shared one cloned: its registry and small files copied, the Windows
directory (hundreds of MiB of system libraries, which Wine only reads) hard-linked.

    @pytest.fixture(scope="module", autouse=True)
    def private_prefix(target, tmp_path_factory):
        yield from private_wine_prefix(target, tmp_path_factory)
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

WINESERVER = "/usr/lib/wine/wineserver"
PREFIX_VARIABLE = "SUMRIX_WINEPREFIX"  # what cmake/wine_run.sh takes as its prefix


def clone_prefix(shared, private):
    private.mkdir(parents=True)
    for entry in shared.iterdir():
        if entry.name in ("drive_c", "wineserver"):
            continue
        if entry.is_symlink() or entry.is_file():
            shutil.copy2(entry, private / entry.name, follow_symlinks=False)
        elif entry.is_dir():
            shutil.copytree(entry, private / entry.name, symlinks=True)
    drive_c = private / "drive_c"
    drive_c.mkdir()
    for entry in (shared / "drive_c").iterdir():
        if entry.name == "windows":
            subprocess.run(["cp", "-al", str(entry), str(drive_c / "windows")], check=True)
        elif entry.is_dir() and not entry.is_symlink():
            shutil.copytree(entry, drive_c / entry.name, symlinks=True)
        else:
            shutil.copy2(entry, drive_c / entry.name, follow_symlinks=False)


def processes_of(prefix):
    """The ids of the processes running in the Wine prefix `prefix`."""
    wanted = f"WINEPREFIX={prefix}".encode()
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if wanted in (proc / "environ").read_bytes().split(b"\0"):
                found.append(int(proc.name))
        except OSError:  # gone meanwhile, or not ours to read
            pass
    return found


def end_prefix(prefix):
    """Ends every process of `prefix`; returns those still there after a bounded wait."""
    env = {**os.environ, "WINEPREFIX": str(prefix)}
    subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    deadline = time.monotonic() + 30
    while (left := processes_of(prefix)) and time.monotonic() < deadline:
        time.sleep(0.2)
    return left


def shared_prefix(target):
    """The shared prefix, as cmake/wine_run.sh finds it; made by it only when it is missing, since
    asking wine_run.sh starts Wine's server and services there."""
    configured = os.environ.get(PREFIX_VARIABLE)
    cache = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    path = Path(configured) if configured else Path(cache) / "sumrix" / "wine64"
    return path if (path / "system.reg").exists() else target.prefix()


def private_wine_prefix(target, tmp_path_factory):
    """Generator for a module fixture: runs the module in a prefix of its own and ends every
    process of it afterwards."""
    shared = shared_prefix(target)
    private = tmp_path_factory.mktemp("wine") / "prefix"
    clone_prefix(shared, private)
    before = os.environ.get(PREFIX_VARIABLE)
    os.environ[PREFIX_VARIABLE] = str(private)
    try:
        yield private
    finally:
        if before is None:
            del os.environ[PREFIX_VARIABLE]
        else:
            os.environ[PREFIX_VARIABLE] = before
        left = end_prefix(private)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(private, ignore_errors=True)
        assert not left, f"Wine processes of the module outlived wineserver -k: {left}"
