"""Shared helpers of the end-to-end tests: running the program, reading its report,
and the digests of independent tools.

Everything that depends on the build under test (how a path is shown, the line end,
error numbers, what the platform can do) lives in one `Target` object, so that the same
tests can run against another build by swapping the target.
"""

import contextlib
import json
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
from fingerprint_stamp import TAG  # noqa: E402  (the tag alone; the rest is recomputed here)

KIB = 1024
MIB = 1024 * 1024

USAGE = (
    "  Usage: Sumrix [options] file1(or dir1) [,file2...]\n"
    "       [--(xxh|xxh3|md5|sha1|sha256|sha512|sha3_256|sha3_512)]\n"
    "       [--recur(sive)]\n"
    "       [--non_stop]\n"
    "       [--use_cache]\n"
    "       [--ver(sion)]\n"
)



def _cmake_cache(build_dir):
    """name -> value of a build directory's CMakeCache.txt."""
    values = {}
    for line in (Path(build_dir) / "CMakeCache.txt").read_text().splitlines():
        m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
        if m:
            values[m[1]] = m[2]
    return values


def built_beside(sumrix, name):
    """The test program `name` that the build puts beside the program under test."""
    path = sumrix.binary.parent / (name + sumrix.binary.suffix)
    assert path.exists(), f"no {name} beside the program: {path}"
    return path


def sanitized(binary):
    """True for a program of the sanitizer build, which has no crash probes."""
    return _cmake_cache(Path(binary).parent).get("SUMRIX_SANITIZE") == "ON"


def _header_define(path, name):
    m = re.search(r"#\s*define\s+%s\s+(\S+)" % name, Path(path).read_text())
    assert m, f"no {name} in {path}"
    return m[1].strip('"')


@dataclass
class BuildFacts:
    """What the build of the program under test was made with, read from its build directory
    and the headers it used, not from the program."""

    version: str
    xxhash_version: str
    openssl_version: str
    toolchain_number: int
    build_date: str

    @classmethod
    def of(cls, binary):
        build_dir = Path(binary).parent
        cache = _cmake_cache(build_dir)
        xxh = Path(cache["XXHASH_INCLUDE_DIR"]) / "xxhash.h"
        xxhash_version = ".".join(
            _header_define(xxh, "XXH_VERSION_" + part) for part in ("MAJOR", "MINOR", "RELEASE")
        )
        openssl_version = _header_define(
            Path(cache["OPENSSL_INCLUDE_DIR"]) / "openssl" / "opensslv.h", "OPENSSL_VERSION_STR"
        )
        # The compiler's own numbers, laid out major, minor (2 digits), patch (5 digits).
        (compiler_file,) = build_dir.glob("CMakeFiles/*/CMakeCXXCompiler.cmake")
        compiler = re.search(r'set\(CMAKE_CXX_COMPILER "([^"]+)"\)', compiler_file.read_text())[1]
        macros = subprocess.run(
            [compiler, "-dM", "-E", "-x", "c++", "/dev/null"],
            capture_output=True, text=True, check=True,
        ).stdout
        number = {m[1]: int(m[2]) for m in re.finditer(r"#define (__GNUC\w*__) (\d+)", macros)}
        toolchain = (
            number["__GNUC__"] * 10**7
            + number["__GNUC_MINOR__"] * 10**5
            + number["__GNUC_PATCHLEVEL__"]
        )
        # The version and the build date as the build recorded them when it stamped the program.
        stamped = json.loads((build_dir / "build_facts.json").read_text())
        return cls(
            stamped["version"], xxhash_version, openssl_version, toolchain, stamped["build_date"]
        )

    @property
    def version_line(self):
        return "Sumrix ver" + self.version


def banner(facts):
    """The version banner, as text."""
    return (
        f"{facts.version_line}\n"
        "  Copyright (C) 2024-2026 Sumrix developers\n"
        "  Using Library:\r\n"
        f"   xxHash: Copyright (C) Yann Collet, v{facts.xxhash_version}\r\n"
        f"   OpenSSL: Copyright (C) The OpenSSL Project Authors, v{facts.openssl_version}\n"
    )


def build_report(facts, fingerprint="00"):
    """The build report, as text."""
    return (
        f"{facts.version_line} \n"
        "    Copyright (C) 2026 Sumrix developers\n"
        f"    Build: {facts.build_date}\n"
        f"    xxh3 : {fingerprint}\n"
        f"    VC++ : {facts.toolchain_number}\n"
    )


# (option word, name printed in result lines, hex digits of the digest)
ALGORITHMS = [
    ("--xxh3", "xxh3", 32),
    ("--xxh", "xxhash", 16),
    ("--md5", "md5", 32),
    ("--sha1", "sha1", 40),
    ("--sha256", "sha256", 64),
    ("--sha512", "sha512", 128),
    ("--sha3_256", "sha3_256", 64),
    ("--sha3_512", "sha3_512", 128),
]
HEX_DIGITS = {name: digits for _, name, digits in ALGORITHMS}


class PosixTarget:
    """The native Linux build: paths as the file system spells them, LF everywhere."""

    sep = b"/"
    eol = b"\n"  # stdout through a pipe
    file_eol = b"\n"  # stdout redirected into a disk file
    # The error numbers messages show, by situation.
    errors = {
        "not_found": 2,  # ENOENT: a name that does not exist
        "not_a_directory": 20,  # ENOTDIR: a file used as a directory
        "denied": 13,  # EACCES
        "empty_operand": 2,  # an empty operand names nothing
        "disk_full": 28,  # ENOSPC: standard output on a full device
        "no_output": 9,  # EBADF: standard output closed at start
        "broken_pipe": 32,  # EPIPE: the reader of the pipe is gone (SIGPIPE ignored)
    }
    has_symlinks = True
    sees_links = True  # the program can tell a link from the directory it leads to
    streams_outlive_program = False  # see WineTarget
    has_raw_byte_names = True  # file names that are not valid UTF-8
    dies_by_sigpipe = True
    slash_is_root = True  # "/word" is an absolute path, so only "/-word" is an option
    # Linux specifics: "*" and "?" in file names, file modes under another user (setpriv),
    # sysfs and tmpfs.
    native_posix = True

    def command(self, binary):
        return [str(binary)]

    def arg(self, path):
        """A path as it is passed on the command line."""
        return os.fspath(path)

    def shown(self, path):
        """An absolute path as the program prints it."""
        return os.fsencode(os.path.abspath(path))

    def header(self, directory):
        """The header line of a directory, without its line end."""
        shown = self.shown(directory)
        if not shown.endswith(self.sep):
            shown += self.sep
        return shown + b" :"

    def pattern(self, directory):
        """The search pattern of a directory, as error messages show it."""
        return self.shown(directory).rstrip(self.sep) + self.sep + b"*"

    def make_unopenable(self, path):
        """Makes an entry at `path` that a listing shows but that cannot be opened for reading,
        and returns the error number the program reports for it."""
        os.symlink(path.parent / "gone", path)  # a link whose target does not exist
        return self.errors["not_found"]

    def listed(self, directory):
        """The names of a directory in the order the program lists them: the file system's."""
        return os.listdir(directory)

    def decode_stderr(self, raw):
        return raw.decode("utf-8")

    def stderr_bytes(self, text):
        """The bytes standard error carries for a text: UTF-8 as it is."""
        return text.encode("utf-8")


class WineTarget(PosixTarget):
    """A Windows build run under Wine, which maps the drive Z: to the root of the Linux file
    system: /tmp/x is passed and shown as Z:\\tmp\\x. Standard output is UTF-8 with CR LF in a
    disk file and LF through a pipe; standard error is UTF-16 with CR LF."""

    sep = b"\\"
    eol = b"\n"
    file_eol = b"\r\n"
    errors = {
        "not_found": 2,  # ERROR_FILE_NOT_FOUND
        "not_a_directory": 3,  # ERROR_PATH_NOT_FOUND: a file used as a directory
        "denied": 5,  # ERROR_ACCESS_DENIED
        # ERROR_INVALID_NAME: GetFullPathNameW fails on an empty name without an error number
        # (under Wine at least), and the program names the fault itself.
        "empty_operand": 123,
        "disk_full": 112,  # ERROR_DISK_FULL
        "no_output": 6,  # ERROR_INVALID_HANDLE: no standard output handle
        # ERROR_PIPE_NOT_CONNECTED under Wine; Windows itself may say 232, ERROR_NO_DATA.
        "broken_pipe": 233,
    }
    # Links made on the Linux side are followed by Wine as if they were the entries they lead to;
    # a link that leads nowhere is not listed at all.
    has_symlinks = True
    sees_links = False
    has_raw_byte_names = False  # Windows names are UTF-16
    # Wine's server keeps a program's standard output and error open for a while after the
    # program has ended (a second, once COM was started), so a run is over when the program is.
    streams_outlive_program = True
    dies_by_sigpipe = False  # a failed write ends the run with exit 1, as any failed write does
    slash_is_root = False  # "/word" is an option word, as on Windows
    native_posix = False

    launcher = Path(__file__).resolve().parents[2] / "cmake" / "wine_run.sh"

    def command(self, binary):
        return [str(self.launcher), str(binary)]

    def prefix(self):
        """The Wine prefix the program runs in (made first if need be)."""
        out = subprocess.run([str(self.launcher), "--prefix"], capture_output=True, check=True)
        return Path(out.stdout.decode().strip())

    def arg(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def shown(self, path):
        return self.arg(path).encode("utf-8")

    def make_unopenable(self, path):
        # Wine lists a Linux socket as a file but cannot open it (ERROR_NO_SUCH_DEVICE), much as
        # Windows lists a file that another program holds open without sharing.
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(os.fspath(path))
        return 433

    def listed(self, directory):
        # Wine reads a directory whole and hands its names out sorted, without regard to case.
        return sorted(os.listdir(directory), key=str.upper)

    def decode_stderr(self, raw):
        # The runtime's UTF-16 text mode writes each line end as CR LF.
        return raw.decode("utf-16-le").replace("\r\n", "\n")

    def stderr_bytes(self, text):
        return text.replace("\n", "\r\n").encode("utf-16-le")


def target_for(binary):
    """The target of a build, told by its program: Windows programs run under Wine."""
    if str(binary).lower().endswith(".exe"):
        return WineTarget()
    return PosixTarget()


# What standard error says when a failure stops the rest of the run, or of a directory (shown
# with its closing separator, as its header shows it), because --non_stop is not given.
SKIPPED_RUN = "Skipped the rest of the run after that failure; --non_stop goes on\n"


def skipped_dir(target, directory):
    """The standard error line for a directory cut short by a failure."""
    shown = target.header(directory)[: -len(b" :")].decode("utf-8")
    return f'Skipped the rest of "{shown}" after that failure; --non_stop goes on\n'


def result_line(hexdigest, algo, name):
    """A result line without its line end; name is bytes or str."""
    return b"  %s <%s>: %s" % (hexdigest.encode(), algo.encode(), os.fsencode(name))


def verbose_line(unit_kb, slots):
    return b"  io_unit=%dKB ovl=%d" % (unit_kb, slots)


def quoted(text):
    return b'"' + os.fsencode(text) + b'"'


RESULT_RE = re.compile(rb"  ([0-9a-f]+) <([0-9a-z_]+)>: (.*)", re.S)
VERBOSE_RE = re.compile(rb"  io_unit=(\d+)KB ovl=(\d+)")
TOTAL_RE = re.compile(rb"Total: (\d+)files, (\d+\.\d)MiB, (\d+\.\d)sec, (\d+\.\d)MiB/s")


@dataclass
class Total:
    files: int
    mib: str
    sec: str
    rate: str


@dataclass
class Report:
    """What a finished run printed on stdout: the lines before the total, and the total."""

    body: list
    total: Total
    target: PosixTarget = field(repr=False)

    @classmethod
    def parse(cls, raw, target, eol=None):
        eol = eol or target.eol
        assert raw.endswith(eol), f"output does not end with a line end: {raw[-80:]!r}"
        lines = raw[: -len(eol)].split(eol)
        assert len(lines) >= 2 and lines[-2] == b"", f"no blank line before the total: {raw!r}"
        m = TOTAL_RE.fullmatch(lines[-1])
        assert m, f"bad total line: {lines[-1]!r}"
        total = Total(int(m[1]), m[2].decode(), m[3].decode(), m[4].decode())
        return cls(lines[:-2], total, target)

    def is_header(self, line):
        return not line.startswith(b"  ") and line.endswith(self.target.sep + b" :")

    def results(self):
        """(hex, algo, name) of every result line, in output order."""
        out = []
        for line in self.body:
            m = RESULT_RE.fullmatch(line)
            if m:
                out.append((m[1].decode(), m[2].decode(), m[3]))
        return out

    def digests(self):
        """name -> hex; fails when a name was printed twice."""
        res = self.results()
        names = [r[2] for r in res]
        assert len(names) == len(set(names)), f"a file was printed twice: {names}"
        return {name: hexd for hexd, _, name in res}

    def groups(self):
        """[(header, [lines after it])], in output order; lines before any header go under None."""
        groups = []
        for line in self.body:
            if self.is_header(line):
                groups.append((line, []))
            else:
                if not groups:
                    groups.append((None, []))
                groups[-1][1].append(line)
        return groups

    def messages(self):
        """Lines that are neither headers, result lines nor verbose lines."""
        return [
            line
            for line in self.body
            if not self.is_header(line)
            and not RESULT_RE.fullmatch(line)
            and not VERBOSE_RE.fullmatch(line)
        ]


@dataclass
class Run:
    args: list
    rc: int
    out: bytes
    err: bytes
    target: PosixTarget = field(repr=False)

    def report(self, rc=0, stderr=""):
        """The report of a run that ended with exit code `rc` (1: something failed) and wrote
        `stderr` (text) to standard error."""
        assert self.rc == rc, f"exit code {self.rc} for {self.args}\nstdout: {self.out!r}\nstderr: {self.err!r}"
        assert self.stderr == stderr, f"standard error of {self.args}: {self.err!r}"
        return Report.parse(self.out, self.target)

    @property
    def stderr(self):
        return self.target.decode_stderr(self.err)


class Sumrix:
    """Runs the program under test."""

    def __init__(self, binary, target):
        self.binary = Path(binary)
        self.target = target

    def run(self, *args, cwd=None, stdout=subprocess.PIPE, user=None, timeout=600, env=None, wrapper=(),
            stdin=subprocess.DEVNULL, input=None):
        """env: variables to set on top of the test's own environment; wrapper: a command that
        runs the program (after the switch to `user`); stdin: what standard input is (a file
        object), or input: bytes fed to it through a pipe."""
        argv = [a if isinstance(a, (str, bytes)) else self.target.arg(a) for a in args]
        cmd = list(wrapper) + self.target.command(self.binary) + argv
        if user is not None:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        environ = None if env is None else {**os.environ, **env}
        if not self.target.streams_outlive_program:
            p = subprocess.run(
                cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, stdin=None if input is not None else stdin,
                input=input, timeout=timeout,
                env=environ,
            )
            return Run(argv, p.returncode, p.stdout if p.stdout is not None else b"", p.stderr, self.target)
        if input is not None:
            stdin = subprocess.PIPE
        p = subprocess.Popen(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, stdin=stdin, env=environ)
        if input is not None:
            # Fed beside the reading of the output, so that neither side waits for the other.
            def feed():
                with contextlib.suppress(BrokenPipeError):
                    p.stdin.write(input)
                p.stdin.close()

            threading.Thread(target=feed, daemon=True).start()
        try:
            out, err = read_until_exit(p, timeout)
        finally:
            p.kill()
            p.wait()
        return Run(argv, p.returncode, out, err, self.target)


def read_until_exit(p, timeout):
    """Reads a process's piped standard output and error until it has ended and they hold nothing
    more, without waiting for their end of file, which someone else may keep open."""
    pipes = [f for f in (p.stdout, p.stderr) if f is not None]
    got = {f: bytearray() for f in pipes}
    for f in pipes:
        os.set_blocking(f.fileno(), False)
    deadline = time.monotonic() + timeout
    while pipes:
        # Asked before reading: once it has ended, all it wrote is in the pipes.
        ended = p.poll() is not None
        ready, _, _ = select.select(pipes, [], [], 0.05)
        for f in ready:
            chunk = os.read(f.fileno(), 1 << 16)
            if chunk:
                got[f] += chunk
            else:
                pipes.remove(f)
        if ended and not ready:
            break
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(p.args, timeout)
    return bytes(got.get(p.stdout, b"")), bytes(got[p.stderr])


def write_random(path, size, seed):
    """A file of `size` bytes that differ from run to run only by seed."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(random.Random(seed).randbytes(size))
    return path


# Independent tools, fed the file on stdin so that no file name needs quoting.
REFERENCE_TOOLS = {
    "xxh3": ["xxhsum", "-H2"],
    "xxhash": ["xxhsum", "-H1"],
    "md5": ["md5sum"],
    "sha1": ["sha1sum"],
    "sha256": ["sha256sum"],
    "sha512": ["sha512sum"],
    "sha3_256": ["openssl", "dgst", "-sha3-256"],
    "sha3_512": ["openssl", "dgst", "-sha3-512"],
}

_reference_cache = {}


def sysfs_attribute():
    """A readable sysfs attribute that holds something (its size says 4096 bytes, whatever it
    holds), or None."""
    for candidate in [
        "/sys/kernel/mm/transparent_hugepage/enabled",
        "/sys/kernel/mm/transparent_hugepage/defrag",
        "/sys/power/state",
        "/sys/kernel/kexec_loaded",
    ]:
        p = Path(candidate)
        if p.is_file() and os.access(p, os.R_OK) and p.read_bytes():
            return p
    return None


@contextlib.contextmanager
def disk_temp_dir():
    """A new directory on the real disk (/var/tmp, not tmpfs), removed with what it holds."""
    d = Path(tempfile.mkdtemp(prefix="sumrix-cli-", dir="/var/tmp"))
    try:
        yield d
    finally:
        shutil.rmtree(d)


def reference_digest(algo, path):
    """Lower-case hex digest of the file by an independent tool."""
    st = os.stat(path)
    key = (algo, os.path.abspath(path), st.st_size, st.st_mtime_ns)
    if key not in _reference_cache:
        with open(path, "rb") as f:
            out = subprocess.run(REFERENCE_TOOLS[algo], stdin=f, capture_output=True, check=True).stdout
        digits = HEX_DIGITS[algo]
        # md5sum & co.: "hex  -"; xxhsum: "hex  stdin"; openssl: "NAME(stdin)= hex"
        found = re.findall(rb"(?<![0-9a-fA-F])[0-9a-fA-F]{%d}(?![0-9a-fA-F])" % digits, out)
        assert len(found) == 1, f"cannot read {REFERENCE_TOOLS[algo]} output: {out!r}"
        _reference_cache[key] = found[0].decode().lower()
    return _reference_cache[key]


def result_names(lines):
    """The set of file names of the result lines among lines."""
    return {m[3] for m in map(RESULT_RE.fullmatch, lines) if m}


# The executable's fingerprint, computed here with xxhsum over a copy of the file, so that
# neither the program nor the stamping script is trusted with it.


def xxh3_64(data):
    out = subprocess.run(["xxhsum", "-H3"], input=data, capture_output=True, check=True).stdout
    found = re.findall(rb"(?<![0-9a-fA-F])([0-9a-f]{16})(?![0-9a-fA-F])", out)
    assert len(found) == 1, f"cannot read xxhsum output: {out!r}"
    return found[0].decode()


def zeroed_fields(data):
    """(offset, length) of the slot's value and, in a PE image, of the CheckSum."""
    assert data.count(TAG) == 1, "the image must hold the fingerprint tag exactly once"
    fields = [(data.index(TAG) + len(TAG), 16)]
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe : pe + 4] == b"PE\0\0"
        fields.append((pe + 24 + 64, 4))
    return fields


def fingerprint(data):
    copy = bytearray(data)
    for at, n in zeroed_fields(data):
        copy[at : at + n] = bytes(n)
    return xxh3_64(bytes(copy))
