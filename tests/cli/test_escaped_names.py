"""Names that hold control characters: one file is always one line. Such a line is printed
escaped whole: a leading backslash, then "\\\\" for a backslash, "\\n", "\\r", "\\t" for LF, CR,
TAB, and "\\xHH" for each UTF-8 byte of any other control character (C0, DEL, C1, U+2028,
U+2029). Every other line is printed as it always was."""

import os

import pytest

from sumrix_cli import reference_digest, result_line, write_random

GHOST = b"  " + b"0" * 32 + b" <md5>: ghost.bin"

# (name as the file system holds it, the line's text after "<md5>: " as printed, escaped)
NAMES = [
    (b"a\n" + GHOST, b"a\\n" + GHOST, True),
    (b"cr\r", b"cr\\r", True),
    (b"tab\there", b"tab\\there", True),
    (b"esc\x1b[31mred", b"esc\\x1b[31mred", True),
    (b"del\x7f", b"del\\x7f", True),
    (b"back\\slash\nend", b"back\\\\slash\\nend", True),
    (b"c1\xc2\x85", b"c1\\xc2\\x85", True),
    (b"ls\xe2\x80\xa8ps\xe2\x80\xa9", b"ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9", True),
    (b"raw\xff\n", b"raw\xff\\n", True),  # an invalid byte stays as it is
    # No control character: printed exactly as the name is, backslashes and all.
    (b"back\\nslash", b"back\\nslash", False),
    (b"quote\"x\\x41", b"quote\"x\\x41", False),
    (b"raw\xff\xfe", b"raw\xff\xfe", False),
    (b"caf\xc3\xa9\xc2\xa0", b"caf\xc3\xa9\xc2\xa0", False),
]
# What a Windows file name can hold: no C0 control, and UTF-16 text only.
WINDOWS_NAMES = [
    (b"del\x7f", b"del\\x7f", True),
    (b"c1\xc2\x85", b"c1\\xc2\\x85", True),
    (b"ls\xe2\x80\xa8ps\xe2\x80\xa9", b"ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9", True),
    (b"back\\nslash", None, False),  # a backslash separates paths there
    (b"caf\xc3\xa9\xc2\xa0", b"caf\xc3\xa9\xc2\xa0", False),
]


def names_for(target):
    return NAMES if target.has_raw_byte_names else [n for n in WINDOWS_NAMES if n[1] is not None]


def expected_line(digest, shown, escaped):
    line = b"  %s <md5>: %s" % (digest.encode(), shown)
    return b"\\" + line if escaped else line


def test_each_file_is_one_line_and_control_characters_are_escaped(sumrix, target, tmp_path):
    names = names_for(target)
    d = tmp_path / "names"
    d.mkdir()
    digests = {}
    for i, (name, _, _) in enumerate(names):
        path = os.path.join(os.fsencode(d), name)
        write_random(os.fsdecode(path), 10 + i, seed=i)
        digests[name] = reference_digest("md5", os.fsdecode(path))
    rep = sumrix.run("--md5", d).report()
    assert rep.body[0] == target.header(d)
    assert sorted(rep.body[1:]) == sorted(
        expected_line(digests[name], shown, escaped) for name, shown, escaped in names
    )
    assert rep.total.files == len(names)


def test_header_and_message_paths_are_escaped(sumrix, target, tmp_path):
    if not target.has_raw_byte_names:
        pytest.skip("a Windows path holds no line break")
    d = tmp_path / "dir\nname"
    write_random(d / "f", 5, seed=1)
    missing = tmp_path / "no\tsuch"
    rep = sumrix.run("--md5", "--non_stop", d, missing).report(rc=1)
    root = target.shown(tmp_path)
    assert rep.body == [
        b"\\" + root + b"/dir\\nname/ :",
        result_line(reference_digest("md5", d / "f"), "md5", "f"),
        b'\\"' + root + b'/no\\tsuch" not found',
    ]


def test_wine_lists_a_line_break_that_windows_cannot_open(sumrix, target, tmp_path):
    # A Windows name holds no C0 control; Wine still lists a Linux name that has one, and the
    # open fails as an invalid name. The message names it escaped, on one line.
    if target.has_raw_byte_names:
        pytest.skip("Linux hashes such a file: see the table above")
    d = tmp_path / "lf"
    write_random(os.fsdecode(os.path.join(os.fsencode(d), b"a\n" + GHOST)), 3, seed=1)
    rep = sumrix.run("--md5", d).report(rc=1)
    assert rep.body == [target.header(d), b"\\Can't open \"a\\n" + GHOST + b"\" (123)"]
