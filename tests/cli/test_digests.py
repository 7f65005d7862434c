"""Digests of every algorithm against independent tools, across read-unit boundaries,
in both read modes and with unusual read settings."""

import hashlib
import os
import shutil
import tempfile
from pathlib import Path

import pytest

from sumrix_cli import (
    ALGORITHMS,
    KIB,
    MIB,
    disk_temp_dir,
    reference_digest,
    sysfs_attribute,
    write_random,
)

# Sizes around the smallest read (32 KiB) and the default read unit (1 MiB), plus one
# that takes several full units and a short tail.
SIZES = [0, 1, 32 * KIB - 1, 32 * KIB, 32 * KIB + 1, MIB - 1, MIB, MIB + 1, 5 * MIB + 12345]
BIG_SIZE = 300 * MIB

READ_MODES = {"direct": [], "cached": ["--use_cache"]}


@pytest.fixture(scope="module")
def sized_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("sized")
    for i, size in enumerate(SIZES):
        write_random(d / f"{size:09d}.bin", size, seed=i)
    return d


@pytest.fixture(scope="module")
def big_file():
    # On the real disk, so that the default mode really reads past the cache.
    with disk_temp_dir() as d:
        path = d / "big.bin"
        with open(path, "wb") as f:
            for _ in range(BIG_SIZE // (8 * MIB)):
                f.write(os.urandom(8 * MIB))
            f.write(os.urandom(BIG_SIZE % (8 * MIB)))
        yield path


# A sparse file a little over 2 GiB on the real disk, with marks at the start, across the 2 GiB
# boundary and at the end, and its sha256 worked out from that layout without reading it.
HUGE_SIZE = 2048 * MIB + 100 * KIB + 7
HUGE_MARKS = [(0, b"head"), (2048 * MIB - 4096 - 2, b"across 2 GiB - 4 KiB"), (2048 * MIB, b"edge"),
              (HUGE_SIZE - 4, b"tail")]


@pytest.fixture(scope="module")
def huge_file():
    with disk_temp_dir() as d:
        path = d / "huge.bin"
        with open(path, "wb") as f:
            f.truncate(HUGE_SIZE)
            for offset, mark in HUGE_MARKS:
                f.seek(offset)
                f.write(mark)
        digest = hashlib.sha256()
        zeros = bytes(MIB)
        at = 0
        for offset, mark in HUGE_MARKS + [(HUGE_SIZE, b"")]:
            while at < offset:
                n = min(offset - at, len(zeros))
                digest.update(zeros[:n])
                at += n
            digest.update(mark)
            at += len(mark)
        yield path, digest.hexdigest()


@pytest.mark.parametrize("mode", READ_MODES)
def test_a_read_of_2_gib_is_read_on_to_its_end(sumrix, huge_file, mode):
    # One read of 2 GiB: Linux delivers 4 KiB less (it caps a read at 0x7ffff000 bytes), and the
    # count of the whole block does not fit in a signed 32-bit number.
    path, sha256 = huge_file
    rep = sumrix.run("--sha256", "--io_unit=2097152", "--ovl=1", *READ_MODES[mode], path).report()
    assert rep.messages() == []
    assert rep.digests() == {b"huge.bin": sha256}
    assert rep.total.files == 1
    assert rep.total.mib == "2048.1"


def expected_digests(algo, *paths):
    out = {}
    for p in paths:
        files = sorted(p.iterdir()) if p.is_dir() else [p]
        out.update({os.fsencode(f.name): reference_digest(algo, f) for f in files})
    return out


@pytest.mark.parametrize("mode", READ_MODES)
@pytest.mark.parametrize("option,algo", [(o, a) for o, a, _ in ALGORITHMS])
def test_digest_matches_reference_tool(sumrix, sized_dir, big_file, option, algo, mode):
    rep = sumrix.run(option, *READ_MODES[mode], sized_dir, big_file).report()

    assert {a for _, a, _ in rep.results()} == {algo}
    assert rep.digests() == expected_digests(algo, sized_dir, big_file)
    assert rep.messages() == []
    assert rep.total.files == len([s for s in SIZES if s]) + 1


@pytest.mark.parametrize(
    "settings",
    [
        ["--io_unit=32", "--ovl=1"],
        ["--io_unit=64", "--ovl=3"],
        ["--io_unit=2048", "--ovl=2"],
        ["--io_unit=32", "--ovl=64", "--use_cache"],
    ],
    ids=" ".join,
)
def test_unusual_read_settings_give_the_same_digests(sumrix, sized_dir, settings):
    rep = sumrix.run("--sha256", *settings, sized_dir).report()
    assert rep.digests() == expected_digests("sha256", sized_dir)
    assert rep.messages() == []


def tmpfs_dir():
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            if fields[1] == "/dev/shm" and fields[2] == "tmpfs":
                return "/dev/shm"
    return None


def test_file_system_without_direct_reads_falls_back_to_cached_reads(sumrix, target):
    if not target.native_posix or tmpfs_dir() is None:
        pytest.skip("no tmpfs at /dev/shm")
    # tmpfs refuses O_DIRECT; the default mode must still read such files.
    d = Path(tempfile.mkdtemp(prefix="sumrix-cli-", dir=tmpfs_dir()))
    try:
        write_random(d / "small", 100, seed=1)
        write_random(d / "unit", MIB + 1, seed=2)
        rep = sumrix.run("--sha256", d).report()
        assert rep.digests() == expected_digests("sha256", d)
        assert rep.total.files == 2
    finally:
        shutil.rmtree(d)


def readable_pseudo_files():
    """Files of procfs and sysfs that hold something: one small, one of several read units, and a
    sysfs attribute, which reports 4096 bytes whatever it holds."""
    found = [Path("/proc/version")]
    if os.access("/proc/kallsyms", os.R_OK):
        found.append(Path("/proc/kallsyms"))
    if sysfs_attribute():
        found.append(sysfs_attribute())
    return found


@pytest.mark.parametrize("mode", READ_MODES)
def test_files_whose_size_is_not_their_length_are_read_to_their_end(sumrix, target, mode):
    if not target.native_posix:
        pytest.skip("procfs and sysfs are Linux's")
    for p in readable_pseudo_files():
        content = p.read_bytes()
        assert p.stat().st_size != len(content), p
        rep = sumrix.run("--sha256", *READ_MODES[mode], p).report()
        assert rep.messages() == [], p
        assert rep.digests() == {os.fsencode(p.name): hashlib.sha256(content).hexdigest()}, p
        assert rep.total.files == 1, p


# OpenSSL's reading of a configuration file that activates only the null provider, which offers
# no algorithm at all: were it loaded, no digest could be fetched.
NULL_PROVIDER_ONLY = """openssl_conf = openssl_init

[openssl_init]
providers = provider_sect

[provider_sect]
null = null_sect

[null_sect]
activate = 1
"""


def test_an_openssl_configuration_changes_no_digest(sumrix, target, tmp_path):
    conf = tmp_path / "null.cnf"
    conf.write_text(NULL_PROVIDER_ONLY)
    data = write_random(tmp_path / "d" / "f.bin", 100 * KIB + 7, seed=77)
    for option, algo, _ in ALGORITHMS:
        if algo.startswith("xx"):
            continue  # not OpenSSL's
        rep = sumrix.run(option, data, env={"OPENSSL_CONF": target.arg(conf)}).report()
        assert rep.digests() == {b"f.bin": reference_digest(algo, data)}, algo
        assert rep.total.files == 1

