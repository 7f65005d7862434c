// The entry run in this process, its standard output caught in a file: set-up failures that no
// command line can bring about.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/sumrix_main.h"
#include "hash/digest/hasher.h"

namespace sumrix::app {
namespace {

// An engine that cannot begin a computation, as OpenSSL's is when it cannot fetch a digest.
class RefusingEngine final : public hash::DigestEngine {
 public:
  bool Start() override { return false; }
  bool Update(const void*, size_t) override { return false; }
  bool Finish(uint8_t*) override { return false; }
};

// Runs the entry with `args` and gives its exit code and what it wrote to standard output.
int RunMain(std::initializer_list<const char*> args, std::string* out) {
  char tmpl[] = "/tmp/sumrix-main-XXXXXX";
  const int capture = mkstemp(tmpl);
  unlink(tmpl);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(capture, STDOUT_FILENO);
  const int rc = SumrixMain(static_cast<int>(args.size()), std::data(args));
  dup2(saved, STDOUT_FILENO);
  close(saved);
  out->clear();
  char buf[4096];
  for (ssize_t n; (n = pread(capture, buf, sizeof buf, static_cast<off_t>(out->size()))) > 0;) {
    out->append(buf, static_cast<size_t>(n));
  }
  close(capture);
  return rc;
}

TEST(SumrixMainTest, ADigestThatCannotBeSetUpEndsTheRunBeforeTheFirstFile) {
  hash::testing::SetEngineFactory([](hash::HashAlgo) -> std::unique_ptr<hash::DigestEngine> {
    return std::make_unique<RefusingEngine>();
  });
  std::string out;
  const int rc = RunMain({"sumrix", "--sha256", "/proc/self/exe"}, &out);
  hash::testing::SetEngineFactory(nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "Can't set up the sha256 digest\n");

  // One the library cannot make at all.
  hash::testing::SetEngineFactory([](hash::HashAlgo) { return nullptr; });
  const int rc2 = RunMain({"sumrix", "--md5", "/proc/self/exe"}, &out);
  hash::testing::SetEngineFactory(nullptr);
  EXPECT_EQ(rc2, -1);
  EXPECT_EQ(out, "Can't set up the md5 digest\n");
}

}  // namespace
}  // namespace sumrix::app
