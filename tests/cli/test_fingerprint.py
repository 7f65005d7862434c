"""The fingerprint the build stamps into the program: the slot after the tag holds the XXH3-64
digest of the file with that slot, and a PE image's CheckSum, read as zeros. The digest is
computed here with xxhsum over a copy of the file, so neither the program nor the stamping
script is trusted with it. A Windows build checks the i686 image beside it too, which this
machine cannot start."""

import re
import struct

import pytest

from sumrix_cli import fingerprint, zeroed_fields


@pytest.fixture(params=["program", "i686"])
def image(request, sumrix, target):
    if request.param == "program":
        return sumrix.binary.read_bytes()
    if target.native_posix:
        pytest.skip("the i686 image belongs to the Windows builds")
    path = sumrix.binary.parent.parent / "windows-i686" / "sumrix.exe"
    assert path.exists(), f"no {path}: build the windows-i686 preset first"
    return path.read_bytes()


def test_slot_holds_the_fingerprint_of_the_file(image):
    (slot, _), *_ = zeroed_fields(image)
    stamped = image[slot : slot + 16].decode("ascii")
    assert re.fullmatch("[0-9a-f]{16}", stamped), f"unstamped slot: {stamped!r}"
    assert stamped == fingerprint(image)


def test_a_copy_with_one_byte_changed_no_longer_matches(image):
    (slot, _), *_ = zeroed_fields(image)
    stamped = image[slot : slot + 16].decode("ascii")
    for at in (len(image) // 3, slot - 17, len(image) - 1):
        changed = bytearray(image)
        changed[at] ^= 0x01
        assert fingerprint(bytes(changed)) != stamped, f"byte {at} is not covered"
    # The zeroed fields are the only bytes outside the digest.
    restamped = bytearray(image)
    for at, n in zeroed_fields(image):
        restamped[at : at + n] = b"f" * n
    assert fingerprint(bytes(restamped)) == stamped


def test_pe_checksum_matches_the_stamped_file(image):
    if image[:2] != b"MZ":
        pytest.skip("PE images only")
    offset = zeroed_fields(image)[1][0]
    words = bytearray(image)
    words[offset : offset + 4] = bytes(4)
    words += bytes(len(words) % 2)
    total = sum(struct.unpack_from("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    assert struct.unpack_from("<I", image, offset)[0] == total + len(image)
