#include <windows.h>

#include <gtest/gtest.h>

#include "qvex/kernel_entry_win.h"

namespace qvex {
namespace {

// The runtime's objects call GetTickCount64 through its import slot, as this code does: the slot
// holds the program's own function, which gives the system's reading where there is one.
TEST(ImportFallbacks, GetTickCount64GoesThroughTheProgramsOwnSlot) {
  using Fn = ULONGLONG(WINAPI*)();
  const Fn system = KernelEntry<Fn>("GetTickCount64");
  ASSERT_NE(system, nullptr) << "this test needs a Windows that has the call";
  const Fn imported = &GetTickCount64;  // the address the import slot holds
  EXPECT_NE(reinterpret_cast<void*>(imported), reinterpret_cast<void*>(system));
  const ULONGLONG before = system();
  const ULONGLONG read = GetTickCount64();
  const ULONGLONG after = system();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

}  // namespace
}  // namespace qvex
