// Linux body of minidump_regions_linux.h: the memory info list, one region per mapping. Crash
// context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_regions_linux.h"

namespace qvex::crash {

// Fills one region per mapping, at the same index, from the mapping's permissions and from
// whichever module s.ModuleOf finds for it; a module's mappings all report its base as their
// allocation base.
bool CollectRegions(CollectState& s) {
  MinidumpRegionEntry* regions = s.arena.Allocate<MinidumpRegionEntry>(s.mapCount);
  if (regions == nullptr && s.mapCount != 0) return false;
  for (uint32_t i = 0; i < s.mapCount; ++i) {
    const MapsEntry& m = s.maps[i];
    MinidumpRegionEntry& r = regions[i];
    r.base = m.start;
    r.size = m.end - m.start;
    r.allocationBase = m.start;
    static constexpr uint32_t kProtect[8] = {
        kPageNoAccess, kPageReadOnly,    kPageReadWrite,        kPageReadWrite,
        kPageExecute,  kPageExecuteRead, kPageExecuteReadWrite, kPageExecuteReadWrite};
    // Read adds 1, write 2 and execute 4, so r-x picks index 5, kPageExecuteRead. Write without
    // read shares the read-write entries.
    r.protect = kProtect[(m.read ? 1 : 0) | (m.write ? 2 : 0) | (m.execute ? 4 : 0)];
    if (const MinidumpModuleEntry* mod = s.ModuleOf(m)) {
      r.type = kMemImage;
      r.allocationBase = mod->base;
    } else {
      r.type = m.inode != 0 || m.shared ? kMemMapped : kMemPrivate;
    }
  }
  s.p.regions = {regions, s.mapCount};
  return true;
}

}  // namespace qvex::crash
