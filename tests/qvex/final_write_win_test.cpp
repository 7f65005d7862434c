// FinalWrite on Windows streams: everything reaches a pipe's reader that reads; a reader that has
// gone or stopped reading costs a bounded wait at most; a disk file is written directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "letter_bytes.h"
#include "qvex/final_write.h"

namespace qvex {
namespace {

using test::Bytes;

intptr_t Stream(HANDLE h) {
  return reinterpret_cast<intptr_t>(h);
}

TEST(FinalWriteWin, EverythingReachesAPipesReaderThatReads) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 4096));
  const std::string sent = Bytes(256 << 10);  // far more than the pipe holds at once
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    DWORD n;
    while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  });
  EXPECT_EQ(FinalWrite(Stream(w), sent.data(), sent.size()), sent.size());
  CloseHandle(w);
  reader.join();
  CloseHandle(r);
  EXPECT_EQ(got, sent);
}

TEST(FinalWriteWin, APipeNobodyReadsIsGivenUpWithinTheBounds) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 4096));
  const std::string sent = Bytes(4 << 20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(FinalWrite(Stream(w), sent.data(), sent.size()), sent.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, kFinalWriteTotalMs / 1000.0 + 1);
  // The writer thread left behind ends when its pipe breaks.
  CloseHandle(r);
  CloseHandle(w);
}

TEST(FinalWriteWin, APipeWithoutReaderTakesNothing) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 4096));
  CloseHandle(r);
  EXPECT_EQ(FinalWrite(Stream(w), "line\r\n", 6), 0u);
  CloseHandle(w);
}

TEST(FinalWriteWin, ADiskFileTakesEverything) {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"fw", 0, path), 0u);
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string sent = Bytes(300000);
  EXPECT_EQ(FinalWrite(Stream(file), sent.data(), sent.size()), sent.size());
  EXPECT_EQ(GetFileSize(file, nullptr), sent.size());
  CloseHandle(file);
}

}  // namespace
}  // namespace qvex
