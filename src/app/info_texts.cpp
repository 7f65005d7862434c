// Usage and version texts.
#include "app/info_texts.h"

#include <cstdio>
#include <cwchar>

#include "app/version.h"

namespace sumrix::app {

const qvex::NChar kUsageText[] =
    NT("  Usage: Sumrix [options] file1(or dir1) [,file2...]\n")
    NT("       [--(xxh|xxh3|md5|sha1|sha256|sha512|sha3_256|sha3_512)]\n")
    NT("       [--recur(sive)]\n")
    NT("       [--non_stop]\n")
    NT("       [--use_cache]\n")
    NT("       [--ver(sion)]\n");

namespace {
void Put(const char* text) { std::fputs(text, stderr); }
[[maybe_unused]] void Put(const wchar_t* text) { std::fputws(text, stderr); }
}  // namespace

void WriteStderr(const qvex::NChar* text) { Put(text); }

int PrintUsage() {
  WriteStderr(kUsageText);
  return -1;
}

int PrintVersion() {
  WriteStderr(NT("Sumrix ver") NT(SUMRIX_VERSION) NT(SUMRIX_BUILD_SUFFIX) NT("\n"));
  return 0;
}

int PrintBuildReport() {
  WriteStderr(NT("Sumrix ver") NT(SUMRIX_VERSION) NT(" ") NT(SUMRIX_BUILD_SUFFIX) NT("\n"));
  return 0;
}

}  // namespace sumrix::app
