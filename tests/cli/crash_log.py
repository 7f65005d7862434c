"""A reader of the crash log in the x86-64 layout that every 64-bit build writes, Linux and
Windows alike: it splits a log into entries and checks each line of an entry as it goes, so that
a fault in any line names that line. CR LF line ends throughout.

    entries = parse_log(path.read_bytes())
"""

import re
import zlib
from dataclasses import dataclass, field
from datetime import datetime

# The crash folder's two files, the dump type of a log entry's first dump, and how much of the
# log's end an upload carries.
LOG_NAME = "sumrix_exception.log"
DUMP_NAME = "sumrix_exception.dmp"
FIRST_DUMP_TYPE = 0x1A25
LOG_TAIL = 524_288

TIME = r"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})"
PTR = r"([0-9A-F]{16})"
REG = r"([0-9a-f]{16})"

TITLE_RE = re.compile(rb"------ (.*) -----")
# (name, pattern, whether the value is a date and time)
HEADER_LINES = [
    ("date", r" Date        : " + TIME, True),
    ("start", r" Start       : " + TIME, True),
    ("os", r" OS Infos    : ((?:[0-9a-f]{2,}/){5}[0-9a-f]{2,})", False),
    ("mod_addr", r" Mod Addr    : " + PTR, False),
    ("mod_date", r" Mod Date    : " + TIME, True),
    ("mod_size", r" Mod Size    : (-?\d+)", False),
    ("build_date", r" Build Date  : (\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})", False),
    ("hash", r" Hash        : ([0-9a-f]{16}|00)", False),
]
CODE_RE = re.compile(r" Code/Addr   : ([0-9A-F]{1,8}) / " + PTR)
REGISTER_LINES = [
    (" AX/BX/CX/DX : ", ("rax", "rbx", "rcx", "rdx")),
    (" SI/DI/BP/SP : ", ("rsi", "rdi", "rbp", "rsp")),
    (" R8 - R11    : ", ("r8", "r9", "r10", "r11")),
    (" R12 - R15   : ", ("r12", "r13", "r14", "r15")),
]
PRE_STACK = "----- pre stack info ---"
STACK = "------- stack info -----"
REG_POINT = "---- reg point info ----"
DUMP_INFO = "---- dump info ----"
CLOSING = "------------------------"
# A stack block is 256 bytes: four lines of eight 8-byte words.
STACK_LINE_RE = re.compile(r"(?:[0-9A-F]{16} ){7}[0-9A-F]{16}")
HEX_LINE_RE = re.compile(r"(...)((?: [0-9a-f]{8}){1,8}| \.{8})")
SIZE_RE = re.compile(r" size=(\d+) flags=([0-9a-f]+)")
LISTING_RE = re.compile(r"([ \d]\d): " + PTR + r"(?: : ([ 0-9a-f]{8,}) : (.+))?")
LISTING_CAP = 2047  # characters the listing stops at, inside a line if need be
REGISTER_NAMES = ["Rax", "Rbx", "Rcx", "Rdx", "Rsi", "Rdi", "Rbp", "Rsp", "Rip"]


@dataclass
class ListingLine:
    number: int
    address: int
    offset: int = None  # None for an address outside every module
    module: str = None


@dataclass
class Entry:
    title: str
    header: dict = field(default_factory=dict)
    code: int = None  # None: the entry has no register section
    address: int = None
    registers: dict = field(default_factory=dict)
    pre_stack: list = field(default_factory=list)  # lines of words
    stack: list = field(default_factory=list)
    register_memory: dict = field(default_factory=dict)  # name -> its three hex lines
    dump_size: int = None  # None: no size line
    dump_flags: int = None
    listing: list = field(default_factory=list)
    closed: bool = False  # ends with the closing line and a blank line


class Lines:
    """The lines of one entry with a cursor; every line must end in CR LF."""

    def __init__(self, raw):
        assert raw.endswith(b"\r\n"), f"the entry does not end with CR LF: {raw[-60:]!r}"
        text = raw.decode("utf-8", "surrogateescape")
        self.lines = text[:-2].split("\r\n")
        assert all("\n" not in line and "\r" not in line for line in self.lines), "a bare LF or CR"
        self.at = 0

    def peek(self):
        return self.lines[self.at] if self.at < len(self.lines) else None

    def take(self):
        line = self.peek()
        assert line is not None, "the entry ends early"
        self.at += 1
        return line

    def expect(self, pattern, what):
        line = self.take()
        m = re.fullmatch(pattern, line)
        assert m, f"line {self.at} ({what}) reads {line!r}"
        return m


def parse_entry(raw):
    """One entry's bytes, from its title line through its closing line."""
    lines = Lines(raw)
    m = TITLE_RE.fullmatch(lines.take().encode("utf-8", "surrogateescape"))
    assert m, "no title line"
    entry = Entry(m[1].decode("utf-8", "surrogateescape"))
    for name, pattern, is_time in HEADER_LINES:
        m = lines.expect(pattern, name)
        entry.header[name] = tuple(int(m[i]) for i in range(1, 7)) if is_time else m[1]
    if lines.peek() is None:
        return entry  # cut short after its header, as a fault inside the handler leaves it

    if lines.peek().startswith(" Code/Addr"):
        m = lines.expect(CODE_RE.pattern, "Code/Addr")
        entry.code, entry.address = int(m[1], 16), int(m[2], 16)
        for label, names in REGISTER_LINES:
            m = lines.expect(re.escape(label) + " / ".join([REG] * 4), label.strip())
            entry.registers.update({n: int(m[i + 1], 16) for i, n in enumerate(names)})
        lines.expect(re.escape(PRE_STACK), "pre stack info")
        entry.pre_stack = _stack_lines(lines)
        assert len(entry.pre_stack) in (0, 4), "a partial block below the stack pointer"
        lines.expect(re.escape(STACK), "stack info")
        entry.stack = _stack_lines(lines)
        assert len(entry.stack) % 4 == 0 and len(entry.stack) <= 16, f"{len(entry.stack)} stack lines"
        _parse_register_memory(lines, entry)
    else:
        lines.expect(re.escape(DUMP_INFO), "dump info")

    m = SIZE_RE.fullmatch(lines.peek() or "")
    if m:
        lines.take()
        entry.dump_size, entry.dump_flags = int(m[1]), int(m[2], 16)
    _parse_listing(lines, entry)
    if lines.peek() == CLOSING:
        lines.take()
        assert lines.take() == "", "no blank line after the closing line"
        entry.closed = True
    assert lines.peek() is None, f"text after the entry: {lines.lines[lines.at:]}"
    return entry


def _stack_lines(lines):
    found = []
    while STACK_LINE_RE.fullmatch(lines.peek() or ""):
        found.append(lines.take())
    return found


def _parse_register_memory(lines, entry):
    """The "reg point info" heading and its blocks. The "dump info" heading follows the last
    block's line end, or the heading itself on its line when no block was written."""
    first = lines.take()
    if first == REG_POINT + DUMP_INFO:
        return
    assert first == REG_POINT, f"reg point info reads {first!r}"
    while True:
        block = [lines.take() for _ in range(3)]
        for i, line in enumerate(block):
            m = HEX_LINE_RE.fullmatch(line)
            assert m and (i == 1 or m[1] == "   "), f"register memory line reads {line!r}"
        name = block[1][:3]
        assert name in REGISTER_NAMES and name not in entry.register_memory, f"register {name!r}"
        assert sum(len(line) + 2 for line in block) + 2 >= 50, f"a block under 50 characters: {block}"
        entry.register_memory[name] = block
        following = lines.take()
        if following == DUMP_INFO:
            break
        assert following == "", f"no blank line between register blocks: {following!r}"
    order = [REGISTER_NAMES.index(n) for n in entry.register_memory]
    assert order == sorted(order), f"register blocks out of order: {list(entry.register_memory)}"


def _parse_listing(lines, entry):
    chars = 0
    while lines.peek() not in (None, CLOSING):
        line = lines.peek()
        if line.endswith(CLOSING) and not LISTING_RE.fullmatch(line):
            # The listing reached its cap inside a line: that line is cut there, and the closing
            # line follows on it.
            cut = line[: -len(CLOSING)]
            assert chars + len(cut) == LISTING_CAP, f"a cut line short of the cap: {line!r}"
            lines.lines[lines.at] = CLOSING
            return
        m = lines.expect(LISTING_RE.pattern, "listing line")
        chars += len(line) + 2
        number = int(m[1])
        assert number == len(entry.listing), f"listing line {number} out of order"
        offset = int(m[3].strip(), 16) if m[3] else None
        entry.listing.append(ListingLine(number, int(m[2], 16), offset, m[4]))
    assert chars <= LISTING_CAP, f"a listing of {chars} characters"


def local_time(seconds):
    t = datetime.fromtimestamp(seconds)
    return (t.year, t.month, t.day, t.hour, t.minute, t.second)


def split_entries(log):
    """The bytes of each entry of a log, oldest first."""
    starts = [m.start() for m in re.finditer(rb"(?m)^------ .* -----\r$", log)]
    assert starts and starts[0] == 0, f"the log does not begin with an entry: {log[:80]!r}"
    return [log[a:b] for a, b in zip(starts, starts[1:] + [len(log)])]


def parse_log(log):
    return [parse_entry(raw) for raw in split_entries(log)]


def inflate_dump(data):
    """The minidump inside a crash dump file, which holds it as one zlib stream."""
    d = zlib.decompressobj()
    dump = d.decompress(data) + d.flush()
    assert d.eof and not d.unused_data, "the dump file is not exactly one zlib stream"
    return dump


def check_dump_and_listing(entry, dump_file, program_name):
    """What an entry of a crash of the program named `program_name` says beyond its header and
    registers: the dump file inflates to the minidump whose size the log gives, and the listing
    begins at the exception address and shows the program's frames at their offsets from its base.
    """
    dump = inflate_dump(dump_file.read_bytes())
    assert dump[:4] == b"MDMP" and len(dump) == entry.dump_size
    assert entry.listing and entry.listing[0].address == entry.address, entry.listing[:2]
    module_base = int(entry.header["mod_addr"], 16)
    own = [line for line in entry.listing if line.module == program_name]
    assert own, f"no listing line names {program_name}: {entry.listing}"
    for line in own:
        assert line.offset == line.address - module_base, line
