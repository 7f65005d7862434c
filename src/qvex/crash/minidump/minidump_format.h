// The on-disk records of the minidump file format (MDMP), as dbghelp defines them, with the
// extensions Linux readers (lldb, the stack walkers) expect: the Linux platform id, the maps
// stream and the ELF build-id CodeView record.
//
// Every record is little-endian and packed to 4 bytes, as in dbghelp's headers; the sizes and
// the offsets readers depend on are pinned by the static_asserts below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qvex::crash {

static_assert(std::endian::native == std::endian::little, "minidump records are little-endian");

constexpr uint32_t kMinidumpSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kMinidumpVersion = 0xa793;

// Stream types of the directory.
enum MinidumpStreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kHandleDataStream = 12,
  kUnloadedModuleListStream = 14,
  kMiscInfoStream = 15,
  kMemoryInfoListStream = 16,
  kThreadInfoListStream = 17,
  kLinuxMapsStream = 0x47670009,  // the /proc/<pid>/maps text, as Linux readers name it
};

// MINIDUMP_TYPE bits that choose the optional streams; the rest are always written.
enum MinidumpTypeBits : uint32_t {
  kDumpWithDataSegs = 0x0001,
  kDumpWithHandleData = 0x0004,
  kDumpWithUnloadedModules = 0x0020,
  kDumpWithPrivateReadWriteMemory = 0x0200,
  kDumpWithFullMemoryInfo = 0x0800,
  kDumpWithThreadInfo = 0x1000,
};

constexpr uint16_t kProcessorArchitectureAmd64 = 9;
constexpr uint32_t kPlatformIdLinux = 0x8201;

// CONTEXT_AMD64 flags: which parts of a context hold values.
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = kContextAmd64 | 0x01;  // rip, rsp, cs, ss, eflags
constexpr uint32_t kContextInteger = kContextAmd64 | 0x02;
constexpr uint32_t kContextSegments = kContextAmd64 | 0x04;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x08;

// CodeView signature of a record holding an ELF GNU build id: 'BpEL' as a little-endian
// number, so the record starts with the bytes "LEpB".
constexpr uint32_t kCvSignatureElfBuildId = 0x4270454c;

// MINIDUMP_MISC_INFO Flags1 bits.
constexpr uint32_t kMiscProcessId = 0x1;
constexpr uint32_t kMiscProcessTimes = 0x2;

// MINIDUMP_MEMORY_INFO State, Protect and Type values.
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageExecute = 0x10;
constexpr uint32_t kPageExecuteRead = 0x20;
constexpr uint32_t kPageExecuteReadWrite = 0x40;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kMemMapped = 0x40000;
constexpr uint32_t kMemImage = 0x1000000;

// MINIDUMP_THREAD_INFO DumpFlags values.
constexpr uint32_t kThreadInfoWritingThread = 0x02;
constexpr uint32_t kThreadInfoInvalidContext = 0x10;

#pragma pack(push, 4)

struct MinidumpHeader {
  uint32_t signature;
  uint32_t version;
  uint32_t numberOfStreams;
  uint32_t streamDirectoryRva;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint64_t flags;  // the dump type the file was written with
};

struct MinidumpLocation {
  uint32_t dataSize;
  uint32_t rva;
};

struct MinidumpDirectory {
  uint32_t streamType;
  MinidumpLocation location;
};

struct MinidumpMemoryDescriptor {
  uint64_t startOfMemoryRange;
  MinidumpLocation memory;
};

struct MinidumpSystemInfo {
  uint16_t processorArchitecture;
  uint16_t processorLevel;
  uint16_t processorRevision;
  uint8_t numberOfProcessors;
  uint8_t productType;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  uint32_t csdVersionRva;
  uint16_t suiteMask;
  uint16_t reserved2;
  uint32_t vendorId[3];         // cpuid 0: ebx, edx, ecx
  uint32_t versionInformation;  // cpuid 1: eax
  uint32_t featureInformation;  // cpuid 1: edx
  uint32_t amdExtendedCpuFeatures;
};

struct MinidumpMiscInfo {
  uint32_t sizeOfInfo;
  uint32_t flags1;
  uint32_t processId;
  uint32_t processCreateTime;  // seconds since 1970
  uint32_t processUserTime;    // seconds
  uint32_t processKernelTime;  // seconds
};

struct MinidumpM128 {
  uint64_t low;
  uint64_t high;
};

// The FXSAVE image: the same 512 bytes as the kernel's and glibc's fpstate.
struct MinidumpXmmSaveArea {
  uint16_t controlWord;
  uint16_t statusWord;
  uint8_t tagWord;
  uint8_t reserved1;
  uint16_t errorOpcode;
  uint32_t errorOffset;
  uint16_t errorSelector;
  uint16_t reserved2;
  uint32_t dataOffset;
  uint16_t dataSelector;
  uint16_t reserved3;
  uint32_t mxCsr;
  uint32_t mxCsrMask;
  MinidumpM128 floatRegisters[8];
  MinidumpM128 xmmRegisters[16];
  uint8_t reserved4[96];
};

struct MinidumpContextAmd64 {
  uint64_t p1Home, p2Home, p3Home, p4Home, p5Home, p6Home;
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
  uint32_t eFlags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  MinidumpXmmSaveArea fltSave;
  MinidumpM128 vectorRegister[26];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip;
  uint64_t lastBranchFromRip;
  uint64_t lastExceptionToRip;
  uint64_t lastExceptionFromRip;
};

struct MinidumpException {
  uint32_t exceptionCode;
  uint32_t exceptionFlags;
  uint64_t exceptionRecord;
  uint64_t exceptionAddress;
  uint32_t numberParameters;
  uint32_t unusedAlignment;
  uint64_t exceptionInformation[15];
};

struct MinidumpExceptionStream {
  uint32_t threadId;
  uint32_t alignment;
  MinidumpException exceptionRecord;
  MinidumpLocation threadContext;
};

struct MinidumpThread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MinidumpMemoryDescriptor stack;
  MinidumpLocation threadContext;
};

struct MinidumpFixedFileInfo {
  uint32_t fields[13];  // VS_FIXEDFILEINFO; ELF modules carry none, so it stays zero
};

struct MinidumpModule {
  uint64_t baseOfImage;
  uint32_t sizeOfImage;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint32_t moduleNameRva;
  MinidumpFixedFileInfo versionInfo;
  MinidumpLocation cvRecord;
  MinidumpLocation miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};

struct MinidumpUnloadedModuleList {
  uint32_t sizeOfHeader;
  uint32_t sizeOfEntry;
  uint32_t numberOfEntries;
};

struct MinidumpThreadInfo {
  uint32_t threadId;
  uint32_t dumpFlags;
  uint32_t dumpError;
  uint32_t exitStatus;
  uint64_t createTime;  // 100 ns units since 1601 (FILETIME)
  uint64_t exitTime;
  uint64_t kernelTime;  // 100 ns units
  uint64_t userTime;
  uint64_t startAddress;
  uint64_t affinity;
};

struct MinidumpThreadInfoList {
  uint32_t sizeOfHeader;
  uint32_t sizeOfEntry;
  uint32_t numberOfEntries;
};

struct MinidumpHandleDescriptor {
  uint64_t handle;
  uint32_t typeNameRva;
  uint32_t objectNameRva;
  uint32_t attributes;
  uint32_t grantedAccess;
  uint32_t handleCount;
  uint32_t pointerCount;
};

struct MinidumpHandleDataStream {
  uint32_t sizeOfHeader;
  uint32_t sizeOfDescriptor;
  uint32_t numberOfDescriptors;
  uint32_t reserved;
};

struct MinidumpMemoryInfo {
  uint64_t baseAddress;
  uint64_t allocationBase;
  uint32_t allocationProtect;
  uint32_t alignment1;
  uint64_t regionSize;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
  uint32_t alignment2;
};

struct MinidumpMemoryInfoList {
  uint32_t sizeOfHeader;
  uint32_t sizeOfEntry;
  uint64_t numberOfEntries;
};

#pragma pack(pop)

static_assert(sizeof(MinidumpHeader) == 32);
static_assert(sizeof(MinidumpDirectory) == 12);
static_assert(sizeof(MinidumpMemoryDescriptor) == 16);
static_assert(sizeof(MinidumpSystemInfo) == 56);
static_assert(sizeof(MinidumpMiscInfo) == 24);
static_assert(sizeof(MinidumpXmmSaveArea) == 512);
static_assert(sizeof(MinidumpContextAmd64) == 1232);
static_assert(offsetof(MinidumpContextAmd64, contextFlags) == 48);
static_assert(offsetof(MinidumpContextAmd64, rax) == 120);
static_assert(offsetof(MinidumpContextAmd64, rip) == 248);
static_assert(offsetof(MinidumpContextAmd64, fltSave) == 256);
static_assert(offsetof(MinidumpContextAmd64, vectorRegister) == 768);
static_assert(sizeof(MinidumpException) == 152);
static_assert(sizeof(MinidumpExceptionStream) == 168);
static_assert(sizeof(MinidumpThread) == 48);
static_assert(sizeof(MinidumpModule) == 108);
static_assert(offsetof(MinidumpModule, cvRecord) == 76);
static_assert(sizeof(MinidumpUnloadedModuleList) == 12);
static_assert(sizeof(MinidumpThreadInfo) == 64);
static_assert(sizeof(MinidumpThreadInfoList) == 12);
static_assert(sizeof(MinidumpHandleDescriptor) == 32);
static_assert(sizeof(MinidumpHandleDataStream) == 16);
static_assert(sizeof(MinidumpMemoryInfo) == 48);
static_assert(sizeof(MinidumpMemoryInfoList) == 16);

}  // namespace qvex::crash
