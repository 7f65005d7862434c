"""How the Windows program binds system libraries: KERNEL32.dll (and the C runtime) at load time,
every other system library at its first call, after the start-up has restricted the library
search. Read from the executable itself, so the i686 build, which cannot run here, is checked too."""

import re
import shutil
import struct
import subprocess

import pytest

LOAD_TIME_ALLOWED = {"KERNEL32.DLL", "MSVCRT.DLL"}
# What the program itself calls: CommandLineToArgvW, CharUpperW, CoInitialize,
# InitCommonControlsEx, and the crash listing's GetModuleInformation where kernel32 lacks it.
MUST_BE_DELAYED = {"SHELL32.dll", "USER32.dll", "ole32.dll", "COMCTL32.dll", "PSAPI.DLL",
                   # the crash report: HTTP client, base64, the executable's signature
                   "WININET.dll", "CRYPT32.dll", "WINTRUST.dll"}
# Loaded by full path from the system directory at the first crash, never through an import.
LOADED_BY_PATH = {"DBGHELP.DLL"}


def _tool(name):
    path = shutil.which("x86_64-w64-mingw32-" + name)  # reads pei-i386 as well
    if path is None:
        pytest.skip(f"no mingw {name}")
    return path


@pytest.fixture(scope="module")
def pe(sumrix):
    with open(sumrix.binary, "rb") as f:
        if f.read(2) != b"MZ":
            pytest.skip("not a Windows executable")
    return sumrix.binary


def load_time_imports(binary):
    dump = subprocess.run([_tool("objdump"), "-p", binary], capture_output=True, text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump), dump


def delay_loaded(binary, dump):
    """The library names of the delay-import descriptors the linker put in the executable."""
    image_base = int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", dump)[1], 16)
    heads = subprocess.run([_tool("objdump"), "-h", binary], capture_output=True, text=True, check=True).stdout
    # (vma, size, file offset) of every section
    sections = [
        (int(m[2], 16), int(m[1], 16), int(m[3], 16))
        for m in re.finditer(r"^\s*\d+ \S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", heads, re.M)
    ]
    data = binary.read_bytes()

    def at(va, size):
        for vma, length, offset in sections:
            if vma <= va < vma + length:
                return data[offset + va - vma : offset + va - vma + size]
        raise AssertionError(f"address {va:#x} is in no section")

    symbols = subprocess.run([_tool("nm"), binary], capture_output=True, text=True, check=True).stdout
    names = []
    for m in re.finditer(r"^([0-9a-f]+) \S __DELAY_IMPORT_DESCRIPTOR_", symbols, re.M):
        attributes, name_rva = struct.unpack("<II", at(int(m[1], 16), 8))
        assert attributes & 1, "descriptor holds addresses, not RVAs"
        names.append(at(image_base + name_rva, 64).split(b"\0")[0].decode())
    return names


def test_only_kernel32_and_the_c_runtime_are_bound_at_load_time(pe):
    imports, _ = load_time_imports(pe)
    assert {name.upper() for name in imports} <= LOAD_TIME_ALLOWED, imports
    assert "KERNEL32.DLL" in {name.upper() for name in imports}


def test_other_system_libraries_are_delay_loaded_by_bare_name(pe):
    _, dump = load_time_imports(pe)
    names = delay_loaded(pe, dump)
    assert MUST_BE_DELAYED <= set(names), names
    for name in names:
        assert "\\" not in name and "/" not in name, name  # found by the restricted search
        assert name.upper() not in LOAD_TIME_ALLOWED | LOADED_BY_PATH
