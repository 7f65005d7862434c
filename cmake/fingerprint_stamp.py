#!/usr/bin/env python3
"""Writes an executable's fingerprint into its fingerprint slot, right after linking.

The fingerprint is the XXH3-64 digest of the file as 16 lower-case hexadecimal digits, with the
slot's 16-byte value (after its 16-byte tag) and, in a PE image, the optional header's CheckSum
read as zeros; the program computes the same over its own file at run time and compares. The
digest comes from xxhsum -H3, so the build needs nothing it cannot run: the i686 image is
stamped on a machine that cannot start it.

Usage: fingerprint_stamp.py [--xxhsum PATH] IMAGE
"""

import argparse
import re
import struct
import subprocess
import sys
from pathlib import Path

# Must match the slot's tag in src/qvex/crash/fingerprint.cpp.
TAG = b"\x89QVEX-FPRINT\r\n\x1a\n"
VALUE_BYTES = 16


class StampError(Exception):
    pass


def slot_offset(data):
    """Offset of the slot's value; the tag must occur exactly once, with the value after it."""
    first = data.find(TAG)
    if first < 0:
        raise StampError("no fingerprint slot")
    if data.find(TAG, first + 1) >= 0:
        raise StampError("the fingerprint tag occurs more than once")
    value = first + len(TAG)
    if len(data) - value < VALUE_BYTES:
        raise StampError("the fingerprint slot is cut off")
    return value


def pe_checksum_offset(data):
    """Offset of a PE image's CheckSum field, or None for any other file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe > len(data) or len(data) - pe < 4 + 20 + 64 + 4 or data[pe : pe + 4] != b"PE\0\0":
        return None
    optional_size = struct.unpack_from("<H", data, pe + 4 + 16)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    if magic not in (0x10B, 0x20B) or optional_size < 68:
        return None
    return pe + 24 + 64


def fingerprint(data, xxhsum):
    """The fingerprint of an image's bytes, computed by xxhsum over a copy with the fields zeroed."""
    copy = bytearray(data)
    value = slot_offset(copy)
    copy[value : value + VALUE_BYTES] = bytes(VALUE_BYTES)
    checksum = pe_checksum_offset(copy)
    if checksum is not None:
        copy[checksum : checksum + 4] = bytes(4)
    run = subprocess.run([xxhsum, "-H3"], input=bytes(copy), capture_output=True, check=True)
    # "XXH3 (stdin) = <hex>" or, from newer releases, "XXH3_<hex>  stdin".
    found = re.findall(rb"(?<![0-9a-fA-F])([0-9a-f]{16})(?![0-9a-fA-F])", run.stdout)
    if len(found) != 1:
        raise StampError(f"unexpected xxhsum output: {run.stdout!r}")
    return found[0].decode()


def pe_checksum(data, offset):
    """The PE image checksum of `data`, its CheckSum field at `offset` counted as zeros: the
    16-bit words summed with end-around carry, plus the file's length."""
    words = bytearray(data)
    words[offset : offset + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    total = sum(memoryview(words).cast("H"))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def stamp(path, xxhsum):
    """Writes the fingerprint into the slot of the image at `path`. When the linker set the PE
    CheckSum, it is brought up to date as well, so that the image stays consistent."""
    data = bytearray(Path(path).read_bytes())
    value = slot_offset(data)
    text = fingerprint(data, xxhsum).encode()
    writes = {value: text}
    data[value : value + VALUE_BYTES] = text
    checksum = pe_checksum_offset(data)
    if checksum is not None and any(data[checksum : checksum + 4]):
        writes[checksum] = struct.pack("<I", pe_checksum(data, checksum))
    with open(path, "r+b") as f:
        for at, bytes_ in writes.items():
            f.seek(at)
            f.write(bytes_)
    return text.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--xxhsum", default="xxhsum")
    parser.add_argument("image")
    args = parser.parse_args()
    try:
        stamp(args.image, args.xxhsum)
    except (OSError, StampError, subprocess.CalledProcessError) as e:
        print(f"fingerprint_stamp: {args.image}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
