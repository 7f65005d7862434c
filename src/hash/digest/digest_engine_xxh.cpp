// xxHash's XXH64 and XXH3-128 as DigestEngines, through the operation tables of xxh3_dispatch.h.
#include "hash/digest/digest_engine_xxh.h"

#include "hash/digest/xxh3_dispatch.h"

namespace sumrix::hash {
namespace {

// Canonical form: most significant byte first, whatever the host's byte order.
void StoreBigEndian64(uint64_t value, uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

void StoreCanonical(uint64_t value, uint8_t* out) {
  StoreBigEndian64(value, out);
}

void StoreCanonical(Xxh128Halves value, uint8_t* out) {
  StoreBigEndian64(value.high, out);
  StoreBigEndian64(value.low, out + 8);
}

// One state of either digest. The table is asked for at every call, as XXH3's may be rebound
// (by the tests) while the state stays: every XXH3 build shares one state layout.
template <class Ops, const Ops& (*BoundOps)()>
class XxhEngine final : public DigestEngine {
 public:
  explicit XxhEngine(void* state) : state_(state) {}
  ~XxhEngine() override { BoundOps().free_state(state_); }
  XxhEngine(const XxhEngine&) = delete;
  XxhEngine& operator=(const XxhEngine&) = delete;

  bool Start() override { return BoundOps().reset(state_); }

  bool Update(const void* data, size_t length) override {
    return BoundOps().update(state_, data, length);
  }

  bool Finish(uint8_t* out) override {
    StoreCanonical(BoundOps().digest(state_), out);
    return true;
  }

 private:
  void* state_;  // XXH64_state_t or XXH3_state_t, from the table's create_state
};

template <class Ops, const Ops& (*BoundOps)()>
std::unique_ptr<DigestEngine> CreateWith() {
  void* state = BoundOps().create_state();
  if (state == nullptr) return nullptr;
  return std::make_unique<XxhEngine<Ops, BoundOps>>(state);
}

}  // namespace

std::unique_ptr<DigestEngine> CreateXxhEngine(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::xxhash:
      return CreateWith<Xxh64Ops, BoundXxh64Ops>();
    case HashAlgo::xxh3:
      return CreateWith<Xxh3Ops, BoundXxh3Ops>();
    default:
      return nullptr;
  }
}

}  // namespace sumrix::hash
