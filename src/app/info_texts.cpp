// Usage, version banner and build report.
#include "app/info_texts.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "qvex/console.h"
#include "qvex/crash/handler/crash_install.h"
#include "qvex/sys_error.h"
#include "qvex/text/format.h"
#include "qvex/text/path_join.h"
#include "qvex/text/temp_text.h"
#include "qvex/text/utf.h"

namespace sumrix::app {

using qvex::NChar;

// One line of the text per line of code.
// clang-format off
#define SUMRIX_USAGE_TEXT \
    NT("  Usage: Sumrix [options] file1(or dir1) [,file2...]\n") \
    NT("       [--(xxh|xxh3|md5|sha1|sha256|sha512|sha3_256|sha3_512)]\n") \
    NT("       [--recur(sive)]\n") \
    NT("       [--non_stop]\n") \
    NT("       [--use_cache]\n") \
    NT("       [--ver(sion)]\n")

// Built from the same macro that opens kHelpText, so an edit to the usage lines reaches both the
// answer to a bad command line and --help.
const NChar kUsageText[] = SUMRIX_USAGE_TEXT;
// The usage text first, then a line per option word.
const NChar kHelpText[] =
    SUMRIX_USAGE_TEXT
    NT("\n")
    NT("Options:\n")
    NT("  --xxh3             the 128-bit XXH3 digest (the default)\n")
    NT("  --xxh              the 64-bit XXH64 digest, named xxhash in result lines\n")
    NT("  --md5              the MD5 digest\n")
    NT("  --sha1             the SHA-1 digest\n")
    NT("  --sha256           the SHA-256 digest\n")
    NT("  --sha512           the SHA-512 digest\n")
    NT("  --sha3_256         the SHA3-256 digest\n")
    NT("  --sha3_512         the SHA3-512 digest\n")
    NT("  --recur(sive)      walk the subdirectories too\n")
    NT("  --non_stop         go on after a failure\n")
    NT("  --use_cache        read through the system file cache\n")
    NT("  --verb(ose)        show each file's read size and reads in flight\n")
    NT("  --progress         on a terminal, show the file being read and the run's MiB/s\n")
    NT("  --io_unit=N        the largest read in KiB, 32 times a power of two (1024)\n")
    NT("  --ovl=N            the reads in flight at once (8)\n")
    NT("  --jobs=N           digest up to N files at once on N threads; 0: one per processor (1)\n")
    NT("  --refill           big files read directly: each read starts once its slot is digested\n")
    NT("                     (with --jobs above 1 it changes nothing: the lanes do so already)\n")
    NT("  --format=gnu       print \"HEX  NAME\" lines, as sha256sum and xxhsum do\n")
    NT("  --format=bsd       print \"TAG (NAME) = HEX\" lines\n")
    NT("  --tag              the same as --format=bsd\n")
    NT("  -z, --zero         end lines with NUL, names unescaped (with --check, lists too)\n")
    NT("  -c, --check        read digest lists (the operands) and check the files they name\n")
    NT("  --quiet            with --check: no line for a file that matched\n")
    NT("  --status           with --check: print nothing, the exit status tells\n")
    NT("  --ignore-missing   with --check: pass over listed files that do not exist\n")
    NT("  --strict           with --check: an improperly formatted line fails the check\n")
    NT("  --warn             with --check: name each improperly formatted line\n")
    NT("  --ver(sion)        print the version banner and exit\n")
    NT("  --self             print the build report and exit\n")
    NT("  -h, --help         print this help and exit\n")
    NT("  --                 end the options: every argument after it is an operand\n")
    NT("\n")
    NT("Operands: files, directories, patterns with * and ? in the last component, and -\n")
    NT("for standard input.\n")
    NT("Exit status: 0 when every file was hashed (with --check: matched), 1 when not,\n")
    NT("255 for a command line that cannot be used.\n")
    NT("The manual: man sumrix, and the README (share/doc/sumrix/README.md; README.txt\n")
    NT("beside sumrix.exe).\n");
// clang-format on

namespace {

// Filled once each by the first call that finds them empty, kept until the process ends. Only
// the main thread prints these texts, before any other work starts, so they need no lock.
char bannerNotice[kInfoCacheBytes];
// Kept apart from bannerNotice because the two are cut from different records: a filled cache is
// never refilled, so a shared one would show whichever notice was cut first.
char reportNotice[kInfoCacheBytes];
// A zero first byte means not yet filled; PrintVersion tests just that byte before copying.
char librariesCopy[kInfoCacheBytes];

// Overloaded on the character type so that WriteStderr compiles for either width of NChar. A build
// calls one of the pair, hence maybe_unused on both.
[[maybe_unused]] void Put(const char* text) {
  std::fputs(text, stderr);
}
[[maybe_unused]] void Put(const wchar_t* text) {
  std::fputws(text, stderr);
}

// A new native copy of a UTF-8 text: UTF-16 where the native type is wide, the bytes otherwise.
template <class C>
std::unique_ptr<C[]> NativeDup(const char* utf8) {
  // The branch not taken is discarded when the template is instantiated, so the UTF-16 helper is
  // never asked for a one-byte type.
  if constexpr (sizeof(C) == 1) {
    const size_t n = std::strlen(utf8);
    std::unique_ptr<C[]> copy(new C[n + 1]);
    // The count n + 1 takes the terminating zero along.
    std::memcpy(copy.get(), utf8, n + 1);
    return copy;
  } else {
    // The unique_ptr frees with delete[], so the helper has to hand over an array made with new[].
    // PrintVersion allows for a null result.
    return std::unique_ptr<C[]>(qvex::Utf8ToUtf16Dup<C>(utf8));
  }
}

// A UTF-8 text as a native ring text (Utf8ToUtf16Temp where the native type is wide).
template <class C>
const C* NativeTemp(const char* utf8) {
  if constexpr (sizeof(C) == 1) {
    // No copy is made here: the result is the argument itself and lives no longer than it does.
    return utf8;
  } else {
    return qvex::Utf8ToUtf16Temp<C>(utf8);
  }
}

}  // namespace

void WriteStderr(const NChar* text) {
  Put(text);
}

// For a record "ab Cd\tef" the 'C' is at index 3 and the TAB at 5, so the two characters "Cd" are
// kept. The array reference fixes the cache size at compile time.
void CutNoticeOnce(const char* record, char (&cache)[kInfoCacheBytes]) {
  if (cache[0] != 0) return;
  const char* c = std::strchr(record, 'C');
  const char* tab = std::strchr(record, '\t');
  // Tested before the subtraction below: with the TAB first, tab - c would be negative, and a
  // negative precision counts as none, so "%.*s" would run on to the record's end.
  if (c == nullptr || tab == nullptr || tab < c) return;
  qvex::FormatBounded(cache, kInfoCacheBytes, "%.*s", static_cast<int>(tab - c), c);
}

// Where the system keeps the low eight bits of an exit code, -1 arrives as 255, the status the
// help text names.
int PrintUsage() {
  WriteStderr(kUsageText);
  return -1;
}

int PrintHelp() {
  // The flush runs only after a successful write, so the error number read below belongs to
  // whichever call failed.
  if (qvex::WriteStdout(kHelpText, qvex::NLen(kHelpText)) && qvex::FlushStdout()) return 0;
  // The error number is taken as the argument, before PrintOutputFailure makes calls of its own
  // that could replace it.
  return PrintOutputFailure(qvex::LastSysError());
}

int PrintOutputFailure(int writeError) {
  // The fixed text takes 34 characters and the longest 32-bit number 11, so with the terminator 46
  // of the 64 are used at most.
  NChar text[64];
  qvex::FormatBoundedN(text, 64, NT("Can't write to standard output (%d)\n"), writeError);
  WriteStderr(text);
  return 1;
}

int PrintVersion() {
  if (librariesCopy[0] == 0) qvex::CopyBoundedW(librariesCopy, kLibrariesBlock, kInfoCacheBytes);
  CutNoticeOnce(kBannerVersionRecord, bannerNotice);
  // Both copies are held in named owners because the format call below reads through their raw
  // pointers.
  const auto notice = NativeDup<NChar>(bannerNotice);
  const auto libraries = NativeDup<NChar>(librariesCopy);
  // Version, suffix, a notice and the block, each within its cache: far below this size.
  NChar text[1024];
  // A conversion that gave null is shown as an empty text, since "%s" must not be handed a null
  // pointer.
  qvex::FormatBoundedN(text, 1024, NT("Sumrix ver%s%s\n  %s\n%s\n"), NT(SUMRIX_VERSION),
                       NT(SUMRIX_BUILD_SUFFIX), notice ? notice.get() : NT(""),
                       libraries ? libraries.get() : NT(""));
  WriteStderr(text);
  return 0;
}

int PrintBuildReport() {
  // Has to run before the report is formatted, which reads reportNotice directly; if nothing could
  // be cut, that line stays blank after its indent.
  CutNoticeOnce(kReportVersionRecord, reportNotice);
  // Unlike the banner, the report is put together from narrow strings first and converted once as
  // a whole.
  const char* report =
      qvex::FormatTemp("Sumrix ver%s %s\n    %s\n    Build: %s\n    xxh3 : %s\n    VC++ : %d\n",
                       SUMRIX_VERSION, SUMRIX_BUILD_SUFFIX, reportNotice, GetBuildDate(),
                       qvex::crash::ExeFingerprintText(), static_cast<int>(kToolchainNumber));
  const NChar* text = NativeTemp<NChar>(report);
  // Without a converted text nothing is printed, and the return value is still 0.
  if (text != nullptr) WriteStderr(text);
  return 0;
}

}  // namespace sumrix::app
