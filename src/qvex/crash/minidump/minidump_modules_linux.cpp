// Linux body of minidump_modules_linux.h: the module list, from the memory map and the images'
// ELF headers. Crash context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_modules_linux.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "qvex/crash/minidump/own_memory_linux.h"

namespace qvex::crash {
namespace {

constexpr char kVdsoName[] = "linux-vdso.so.1";

bool SameFile(const MapsEntry& a, const MapsEntry& b) {
  return a.inode == b.inode && a.device == b.device && a.pathSize == b.pathSize &&
         std::memcmp(a.path, b.path, a.pathSize) == 0;
}

bool IsVdso(const MapsEntry& m) {
  return m.pathSize == 6 && std::memcmp(m.path, "[vdso]", 6) == 0;
}

bool IsModuleStart(const MapsEntry& m) {
  return m.offset == 0 && m.read &&
         ((m.inode != 0 && m.pathSize > 0 && m.path[0] == '/') || IsVdso(m));
}

// The GNU build id from the image's note segments, read from memory: what is loaded is
// what the dump describes, even when the file has since been replaced.
void ReadBuildId(const CollectState& s, const Elf64_Ehdr& eh, MinidumpModuleEntry* mod) {
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) return;
  Elf64_Phdr ph[32];
  uint32_t count = std::min<uint32_t>(eh.e_phnum, 32);
  size_t bytes = count * sizeof(Elf64_Phdr);
  if (ReadOwnMemory(s.reserve, mod->base + eh.e_phoff, ph, bytes) != bytes) return;
  uint64_t bias = mod->base;
  for (uint32_t i = 0; i < count; ++i) {
    if (ph[i].p_type == PT_LOAD) {
      bias = mod->base - (ph[i].p_vaddr - ph[i].p_offset);
      break;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    alignas(8) uint8_t notes[2048];
    size_t got = ReadOwnMemory(s.reserve, bias + ph[i].p_vaddr, notes,
                               std::min<uint64_t>(ph[i].p_filesz, sizeof notes));
    uint64_t align = ph[i].p_align == 8 ? 8 : 4;
    for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= got;) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, notes + at, sizeof nh);
      size_t name = at + sizeof nh;
      size_t desc = name + ((nh.n_namesz + align - 1) & ~(align - 1));
      if (desc + nh.n_descsz > got) break;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
          std::memcmp(notes + name, "GNU", 4) == 0 && nh.n_descsz > 0 &&
          nh.n_descsz <= kMaxBuildIdSize) {
        std::memcpy(mod->buildId, notes + desc, nh.n_descsz);
        mod->buildIdSize = nh.n_descsz;
        return;
      }
      at = desc + ((nh.n_descsz + align - 1) & ~(align - 1));
    }
  }
}

}  // namespace

bool CollectModules(CollectState& s) {
  uint32_t candidates = 0;
  for (uint32_t i = 0; i < s.mapCount; ++i) candidates += IsModuleStart(s.maps[i]);
  MinidumpModuleEntry* modules = s.arena.Allocate<MinidumpModuleEntry>(candidates);
  if (modules == nullptr && candidates != 0) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < s.mapCount; ++i) {
    const MapsEntry& m = s.maps[i];
    Elf64_Ehdr eh;
    if (!IsModuleStart(m) || ReadOwnMemory(s.reserve, m.start, &eh, sizeof eh) != sizeof eh)
      continue;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
      continue;
    // The image runs over the file's later mappings; the inaccessible gaps the loader
    // leaves between segments belong to it, anything else ends it.
    uint64_t end = m.end;
    for (uint32_t j = i + 1; j < s.mapCount; ++j) {
      const MapsEntry& next = s.maps[j];
      if (SameFile(next, m)) {
        end = next.end;
      } else if (next.inode != 0 || next.read || next.write || next.execute) {
        break;
      }
    }
    MinidumpModuleEntry& mod = modules[n++];
    mod.base = m.start;
    mod.size = end - m.start;
    mod.path = IsVdso(m) ? kVdsoName : m.path;
    mod.pathSize = IsVdso(m) ? sizeof kVdsoName - 1 : m.pathSize;
    ReadBuildId(s, eh, &mod);
  }
  s.p.modules = {modules, n};
  return true;
}

}  // namespace qvex::crash
