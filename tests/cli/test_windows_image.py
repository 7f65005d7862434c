"""The Windows executables as files: machine, console subsystem, the oldest system they declare,
what they import at load time, and the manifest resource, read from the PE headers here, so no
tool's output format matters; and the 32-bit program's frame pointers, read from its code as
mingw-w64's objdump disassembles it.

The i686 program cannot be started on this machine; it is found beside the program under test
by the build layout (build/windows-i686/sumrix.exe next to build/windows-x86_64/sumrix.exe)."""

import re
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path

import pytest

RT_MANIFEST = 24
# What Windows XP's kernel32 and msvcrt export, as "DLL!name" lines (see the file's header).
WINXP_EXPORTS = Path(__file__).parent / "fixtures" / "winxp_exports.txt"
SUBSYSTEM_WINDOWS_CUI = 3
# Vista, 7, 8, 8.1 and 10.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}


@dataclass
class PeImage:
    machine: int
    magic: int  # 0x10b PE32, 0x20b PE32+
    os_version: tuple
    subsystem_version: tuple
    subsystem: int
    resources: dict  # (type id, name id) -> bytes
    imports: dict  # DLL name -> names (or "#ordinal") bound at load time; delay loads not included

    @classmethod
    def read(cls, path):
        data = Path(path).read_bytes()
        assert data[:2] == b"MZ", f"{path} is no executable"
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe : pe + 4] == b"PE\0\0"
        machine, sections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        os_version = struct.unpack_from("<HH", data, opt + 40)
        subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        directories = opt + (96 if magic == 0x10B else 112)
        import_rva, import_size = struct.unpack_from("<II", data, directories + 1 * 8)
        rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)

        table = opt + opt_size
        spans = []
        for i in range(sections):
            vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            spans.append((vaddr, max(vsize, raw_size), raw_ptr))

        def at(rva):
            for vaddr, size, raw_ptr in spans:
                if vaddr <= rva < vaddr + size:
                    return raw_ptr + rva - vaddr
            raise AssertionError(f"RVA {rva:#x} is in no section")

        resources = {}
        if rsrc_size:
            base = at(rsrc_rva)

            def entries(offset):
                named, ids = struct.unpack_from("<HH", data, base + offset + 12)
                for k in range(named + ids):
                    name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * k)
                    yield name, target

            # Three levels: type, name, language; the leaves hold an RVA and a size.
            for type_id, type_dir in entries(0):
                for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
                    for _, leaf in entries(name_dir & 0x7FFFFFFF):
                        rva, size = struct.unpack_from("<II", data, base + leaf)
                        resources[(type_id, name_id)] = data[at(rva) : at(rva) + size]

        def c_string(rva):
            start = at(rva)
            return data[start : data.index(b"\0", start)].decode("ascii")

        # The import directory: 20-byte descriptors up to an empty one, each naming a DLL and
        # its lookup table of ordinals (top bit set) or RVAs of a 2-byte hint and a name.
        imports = {}
        if import_size:
            thunk_size, ordinal_bit = (4, 1 << 31) if magic == 0x10B else (8, 1 << 63)
            for offset in range(at(import_rva), len(data), 20):
                lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, offset)
                if name_rva == 0:
                    break
                names = imports.setdefault(c_string(name_rva), [])
                entry = at(lookup or first_thunk)
                while True:
                    (thunk,) = struct.unpack_from("<Q" if thunk_size == 8 else "<I", data, entry)
                    if thunk == 0:
                        break
                    names.append(f"#{thunk & 0xFFFF}" if thunk & ordinal_bit else c_string(thunk + 2))
                    entry += thunk_size
        return cls(machine, magic, os_version, subsystem_version, subsystem, resources, imports)


def images(sumrix):
    x64 = sumrix.binary
    i686 = x64.parent.parent / "windows-i686" / "sumrix.exe"
    return {"x86_64": x64, "i686": i686}


@pytest.fixture(params=["x86_64", "i686"])
def image(request, sumrix, target):
    if target.native_posix:
        pytest.skip("Windows builds only")
    path = images(sumrix)[request.param]
    assert path.exists(), f"no {path}: build the windows-{request.param} preset first"
    return request.param, PeImage.read(path)


def test_console_program_for_its_processor(image):
    arch, pe = image
    expected = {"x86_64": (0x8664, 0x20B), "i686": (0x14C, 0x10B)}[arch]
    assert (pe.machine, pe.magic) == expected
    assert pe.subsystem == SUBSYSTEM_WINDOWS_CUI


def test_32_bit_program_declares_windows_xp(image):
    arch, pe = image
    if arch != "i686":
        pytest.skip("the 64-bit program keeps the linker's minimum")
    assert pe.subsystem_version == (5, 1)
    assert pe.os_version == (5, 1)


def test_32_bit_program_imports_only_what_windows_xp_exports(image):
    arch, pe = image
    if arch != "i686":
        pytest.skip("the 64-bit program needs a 64-bit Windows, which is newer than 5.1")
    # The loader compares DLL names without case and export names exactly.
    exports = {
        (dll.upper(), name)
        for dll, _, name in (
            line.partition("!") for line in WINXP_EXPORTS.read_text().splitlines()
            if line and not line.startswith("#")
        )
    }
    # The list itself: 5.1's functions in, a 6.0 one out.
    assert {("KERNEL32.DLL", "CreateFileW"), ("MSVCRT.DLL", "_vsnwprintf")} <= exports
    assert ("KERNEL32.DLL", "GetTickCount64") not in exports
    assert {dll.upper() for dll in pe.imports} >= {"KERNEL32.DLL", "MSVCRT.DLL"}, pe.imports
    missing = [
        f"{dll}!{name}" for dll, names in pe.imports.items() for name in names
        if (dll.upper(), name) not in exports
    ]
    assert missing == []


def test_manifest_resource(image):
    _, pe = image
    assert (RT_MANIFEST, 1) in pe.resources, f"no manifest among {sorted(pe.resources)}"
    root = ET.fromstring(pe.resources[(RT_MANIFEST, 1)])

    identity = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", NS)
    assert identity is not None
    assert identity.attrib == {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "processorArchitecture": "*",
        "publicKeyToken": "6595b64144ccf1df",
        "language": "*",
    }

    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NS)
    assert level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"}

    settings = root.find("v3:application/v3:windowsSettings", NS)
    assert settings is not None
    assert settings.find("ws2005:dpiAware", NS).text.strip() == "true"
    assert settings.find("ws2016:longPathAware", NS).text.strip() == "true"

    supported = root.findall("compat:compatibility/compat:application/compat:supportedOS", NS)
    assert {s.attrib["Id"] for s in supported} == SUPPORTED_OS


# Functions of the crash path and of the hashing, as objdump names them (demangled). On x86 the
# crash listing's RtlCaptureStackBackTrace follows the chain of EBP frames: a function of the
# program's own that keeps no frame pointer cuts the listing short, and the foreign-module
# verdict with it.
FRAMED_FUNCTIONS = [
    r"qvex::crash::TopLevelExceptionFilter\(",
    r"qvex::crash::\(anonymous namespace\)::HandleCrash\(",
    r"qvex::crash::WriteCrashEntry\(",
    r"qvex::crash::FormatStackListing\(",
    r"qvex::crash::WriteCrashDump\(",
    r"sumrix::hash::THasher::Update\(",
    r"sumrix::hash::TFileHasher::ReadAndHash\(",
    r"sumrix::hash::TFileHasher::HashFile\(",
    r"sumrix::hash::xxh3_sse2::Update\(",
    r"sumrix::hash::xxh_baseline::Xxh64Update\(",
]
FUNCTION_RE = re.compile(r"^[0-9a-f]+ <(.+)>:$", re.M)


def sets_up_an_ebp_frame(body):
    """True when the code pushes EBP and soon after copies ESP into it, as a frame's prologue
    does (the compiler may schedule an unrelated instruction or two between them)."""
    instructions = [line.split("\t")[-1].strip() for line in body.splitlines() if "\t" in line]
    return any(a == "push   %ebp" and "mov    %esp,%ebp" in instructions[i + 1 : i + 4]
               for i, a in enumerate(instructions))


def test_32_bit_program_keeps_its_frame_pointers(sumrix, target):
    if target.native_posix:
        pytest.skip("Windows builds only")
    objdump = shutil.which("i686-w64-mingw32-objdump")
    assert objdump, "no i686-w64-mingw32-objdump: scripts/setup_windows.sh installs it"
    path = images(sumrix)["i686"]
    assert path.exists(), f"no {path}: build the windows-i686 preset first"
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", str(path)],
                          capture_output=True, text=True, check=True).stdout
    heads = list(FUNCTION_RE.finditer(text))
    bodies = {}
    for head, following in zip(heads, heads[1:] + [None]):
        bodies.setdefault(head[1], text[head.end(): following.start() if following else len(text)])
    for pattern in FRAMED_FUNCTIONS:
        # A function's cold part ("[clone .cold]") runs inside the frame its function set up.
        found = [name for name in bodies if re.search(pattern, name) and "[clone .cold" not in name]
        assert found, f"no function {pattern} in {path.name}"
        for name in found:
            assert sets_up_an_ebp_frame(bodies[name]), f"{name} sets up no EBP frame"
