"""Digesting several files at once changes nothing a user sees: over the trees of the cross-file
test (files that cannot be opened, files deleted, grown, shrunk or emptied after their directory
was listed, empty files, a file longer than the ring), with every digest and in check mode, the
program prints with --jobs=0, 2, 3 and 8 byte for byte what it prints with --jobs=1, which
digests each file on the walk's own thread. Only the total line's seconds and MiB/s, which
measure time, are left out."""

import os
import select
import subprocess
import time

import pytest

from sumrix_cli import KIB, Sumrix, built_beside, reference_digest, result_line, write_random
from test_cross_file import comparable, run_on_fresh_tree

MANY = ["--jobs=0", "--jobs=2", "--jobs=3", "--jobs=8"]


@pytest.fixture(scope="module")
def probe(sumrix):
    return Sumrix(built_beside(sumrix, "walk_probe"), sumrix.target)


# The xxHash digests stay on the walk's thread (the defaults); the others go to the lanes.
OPTIONS = [
    [],
    ["--md5", "--non_stop"],
    ["--sha1", "--recur"],
    ["--sha256", "--recur", "--non_stop"],
    # Small slots: "big" takes three rounds of a ring of three, and the blocks of one file wait
    # for the lanes of the files before it.
    ["--sha512", "--recur", "--non_stop", "--verbose", "--io_unit=32", "--ovl=3"],
    ["--sha3_256", "--recur", "--use_cache", "--io_unit=32", "--ovl=1"],
    # Through the cache, files of a granule or less are read on their lanes.
    ["--sha512", "--recur", "--use_cache"],
    ["--md5", "--recur", "--non_stop", "--use_cache", "--ovl=2"],
]


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: " ".join(o) or "defaults")
@pytest.mark.parametrize("mutate", [False, True], ids=["still", "changed after listing"])
def test_output_with_many_jobs_is_that_of_one(probe, target, tmp_path, options, mutate):
    root = tmp_path / "t"
    hook = ["--mutate"] if mutate else []
    args = options + [root, root / "after"]
    one, _ = run_on_fresh_tree(probe, root, target, *hook, "--jobs=1", *args)
    assert one.rc == 1  # a file failed
    default, _ = run_on_fresh_tree(probe, root, target, *hook, *args)
    assert comparable(default) == comparable(one)
    for jobs in MANY:
        many, _ = run_on_fresh_tree(probe, root, target, *hook, jobs, *args)
        assert comparable(many) == comparable(one), jobs


ALGOS = ["--xxh3", "--xxh", "--md5", "--sha1", "--sha256", "--sha512", "--sha3_256", "--sha3_512"]


@pytest.mark.parametrize("algo", ALGOS)
def test_every_digest_gives_the_same_lines_with_many_jobs(sumrix, target, tmp_path, algo):
    root = tmp_path / "t"
    one, _ = run_on_fresh_tree(sumrix, root, target, algo, "--recur", "--non_stop", "--jobs=1", root)
    for jobs in MANY:
        many, _ = run_on_fresh_tree(sumrix, root, target, algo, "--recur", "--non_stop", jobs, root)
        assert comparable(many) == comparable(one), jobs


@pytest.mark.parametrize("options", [["--sha256"], ["--sha3_512"], ["--sha512", "--use_cache"]], ids=" ".join)
def test_many_small_files_give_the_same_lines_with_many_jobs(sumrix, tmp_path, options):
    # Hundreds of files of a block or less: many lanes hold a file each at once, the threads go
    # from lane to lane, and the walk's thread digests too while it waits for a slot (or, through
    # the cache, for a cell to read a file into).
    for i in range(400):
        write_random(tmp_path / f"d{i % 7}" / f"f{i:03d}", (i * 389) % (12 * KIB), seed=i)
    one = sumrix.run(*options, "--recur", "--jobs=1", tmp_path)
    assert one.rc == 0 and one.out.count(b"\n") > 400
    for jobs in MANY:
        many = sumrix.run(*options, "--recur", jobs, tmp_path)
        assert comparable(many) == comparable(one), jobs


@pytest.mark.parametrize("options", [["--sha256", "--jobs=0"], ["--sha256", "--jobs=3"], ["--refill"], []],
                         ids=" ".join)
def test_files_before_and_after_the_first_big_file_keep_their_digests(sumrix, target, tmp_path, options):
    # The first file read directly in whole rings has the buffer block moved to large pages:
    # the blocks of the files before it, which lanes may still be digesting, and every later
    # file must come out as they would without.
    for i in range(24):
        write_random(tmp_path / f"s{i:02d}", (i * 7919) % (40 * KIB) + 1, seed=i)
    write_random(tmp_path / "big", 8 * 1024 * KIB + 4099, seed=99)  # more than a ring of 8 MiB
    write_random(tmp_path / "big2", 9 * 1024 * KIB, seed=98)
    run = sumrix.run(*options, tmp_path)
    assert run.rc == 0, run.err
    algo = "sha256" if "--sha256" in options else "xxh3"
    expected = sorted(
        result_line(reference_digest(algo, p), algo, p.name) for p in tmp_path.iterdir() if p.is_file()
    )
    assert sorted(run.report(rc=0).body[1:]) == expected


def test_check_mode_gives_the_same_lines_with_many_jobs(sumrix, target, tmp_path):
    # One list of two algorithms, so that each file's digest is set up for its own; then a file
    # changed, one removed and one emptied.
    data = tmp_path / "data"
    for i in range(30):
        write_random(data / f"f{i:02d}", (i * 7919) % (200 * KIB), seed=i)
    (data / "zero").touch()
    lists = []
    for algo in ("--sha256", "--md5", "--xxh3"):
        made = sumrix.run(algo, "--format=bsd", "data", cwd=tmp_path)
        assert made.rc == 0
        lists.append(made.out)
    listing = tmp_path / "list"
    listing.write_bytes(b"".join(lists))
    write_random(data / "f03", 1000, seed=99)
    (data / "f07").unlink()
    (data / "f11").write_bytes(b"")
    one = sumrix.run("--check", "--jobs=1", "list", cwd=tmp_path)
    assert one.rc == 1 and b"FAILED" in one.out
    for jobs in MANY:
        many = sumrix.run("--check", jobs, "list", cwd=tmp_path)
        assert (many.rc, many.out, many.err) == (one.rc, one.out, one.err), jobs


@pytest.mark.parametrize("word", ["--jobs=", "--jobs=x", "--jobs=-1"])
def test_a_job_count_that_is_no_number_is_refused(sumrix, tmp_path, word):
    (tmp_path / "a").write_bytes(b"a")
    refused = sumrix.run(word, tmp_path / "a")
    assert refused.rc == 255 and refused.out == b""


@pytest.mark.parametrize("algo, threads", [("--xxh3", 1), ("--sha256", 3)])
def test_digest_threads_start_with_the_first_file_worth_one(probe, target, tmp_path, algo, threads):
    # xxHash digests stay on the reading thread: a run of them starts no thread, and its process
    # stays one of a single thread, as with --jobs=1. The probe is held inside the read of
    # "stall" while its threads are counted (io_uring's own workers aside).
    if not target.native_posix:
        pytest.skip("counts threads in /proc")
    write_random(tmp_path / "a", 1000, seed=1)
    write_random(tmp_path / "stall", 100 * KIB, seed=2)
    p = subprocess.Popen([str(probe.binary), "--stall", "--jobs=3", algo, str(tmp_path)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        err = b""
        deadline = time.monotonic() + 30
        while b"stalled\n" not in err:
            assert time.monotonic() < deadline and p.poll() is None, err
            if select.select([p.stderr], [], [], 1)[0]:
                err += os.read(p.stderr.fileno(), 4096)
        tasks = f"/proc/{p.pid}/task"
        names = [open(f"{tasks}/{t}/comm").read().strip() for t in os.listdir(tasks)]
    finally:
        p.kill()
        p.wait()
        p.stderr.close()
    # (A sanitizer's runtime may add a thread of its own beside the digest threads.)
    ours = [n for n in names if not n.startswith("iou-")]
    assert len(ours) == 1 if threads == 1 else len(ours) >= threads, names
