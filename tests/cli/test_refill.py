"""Refilling each slot as soon as its block is digested changes nothing a user sees: over files
that end at every offset a read can end at (none, one byte, a unit less one, a whole unit, one
more, exactly the reads in flight, a byte either side of that, many units and an odd tail), with
every digest, with files changed after their directory was listed and one that cannot be opened,
the program prints with --refill byte for byte what it prints without it, and exits alike. Small
reads (32 KiB, three in flight) make the big files many rounds of the ring. Only the total
line's seconds and MiB/s, which measure time, are left out. How the reads are ordered, and reads
that fail, come back short or find the file changed while it is read, are shown against a fake
file in tests/hash/read_ring_test.cpp, where they can be made at any read."""

import shutil

import pytest

from sumrix_cli import KIB, Sumrix, built_beside, write_random
from test_cross_file import comparable

UNIT = 32 * KIB
OVL = 3
SMALL = [f"--io_unit={UNIT // KIB}", f"--ovl={OVL}"]

SIZES = {
    "empty": 0,
    "one": 1,
    "unit-1": UNIT - 1,
    "unit": UNIT,
    "unit+1": UNIT + 1,
    "ring-1": OVL * UNIT - 1,
    "ring": OVL * UNIT,
    "ring+1": OVL * UNIT + 1,
    "many": 37 * UNIT + 4321,
    "many-units": 40 * UNIT,
}


def build_tree(root, target):
    """Every offset class; then, for the walk probe's hook, big files that are deleted, grown,
    shrunk or emptied between the listing and their opening, and one that cannot be opened."""
    for seed, (name, size) in enumerate(SIZES.items()):
        write_random(root / f"f-{name}", size, seed)
    for seed, name in enumerate(("gone-big", "grow-big", "shrink-big", "empty-big"), start=100):
        write_random(root / name, 11 * UNIT + 7, seed)
    write_random(root / "sub" / "s", 5 * UNIT + 1, 200)
    write_random(root / "locked-big", 9 * UNIT + 3, 201)
    (root / "locked-big").unlink()
    target.make_unopenable(root / "locked-big")


def run_on_fresh_tree(program, root, target, *args):
    if root.exists():
        shutil.rmtree(root)
    root.mkdir()
    build_tree(root, target)
    return program.run(*args)


@pytest.fixture(scope="module")
def probe(sumrix):
    return Sumrix(built_beside(sumrix, "walk_probe"), sumrix.target)


ALGOS = ["--xxh3", "--xxh", "--md5", "--sha1", "--sha256", "--sha512", "--sha3_256", "--sha3_512"]


@pytest.mark.parametrize("algo", ALGOS)
def test_every_digest_prints_the_same_with_refill(sumrix, target, tmp_path, algo):
    root = tmp_path / "t"
    args = [algo, "--recur", "--non_stop", *SMALL, root]
    default = run_on_fresh_tree(sumrix, root, target, *args)
    assert default.rc == 1  # the file that cannot be opened
    refill = run_on_fresh_tree(sumrix, root, target, "--refill", *args)
    assert comparable(refill) == comparable(default)


OPTIONS = [
    SMALL,
    SMALL + ["--non_stop", "--recur", "--verbose"],
    # The default sizes: only "many" and "many-units" fill the ring, and only one round of it.
    ["--non_stop", "--recur"],
    # Through the cache, or with lanes, the option changes nothing.
    SMALL + ["--non_stop", "--recur", "--use_cache"],
    SMALL + ["--non_stop", "--recur", "--jobs=2"],
]


@pytest.mark.parametrize("options", OPTIONS, ids=" ".join)
@pytest.mark.parametrize("mutate", [False, True], ids=["still", "changed after listing"])
def test_changed_and_failing_files_print_the_same_with_refill(probe, target, tmp_path, options, mutate):
    root = tmp_path / "t"
    hook = ["--mutate"] if mutate else []
    default = run_on_fresh_tree(probe, root, target, *hook, *options, root)
    assert default.rc == 1
    refill = run_on_fresh_tree(probe, root, target, *hook, "--refill", *options, root)
    assert comparable(refill) == comparable(default)
