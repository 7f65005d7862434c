// Windows body of tree_prefetch.h: no reading ahead. There the reader's threads open the next
// files ahead of the walk (open_threads.h), and a listing already carries each file's size.
#include "qvex/tree_prefetch.h"

namespace qvex {

struct TreePrefetch::Thread {};

bool TreePrefetch::WouldWait(FileHandle /*dir*/, const NChar* /*name*/) {
  return false;
}

std::unique_ptr<TreePrefetch> TreePrefetch::Start(FileHandle /*dir*/, bool /*recursive*/,
                                                  uint32_t /*lead*/) {
  return nullptr;
}

TreePrefetch::~TreePrefetch() = default;

}  // namespace qvex
