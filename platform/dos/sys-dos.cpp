// The operating-system calls over real DOS: INT 21h in real mode, tiny model.
// Names and buffers live in the program's one segment, so DS:offset reaches
// them; only the DTA, the environment and the BIOS data are read far.
#include "platform/dos/sys-dos.h"

#include <cstddef>

#include "platform/dos/far-dos.h"

#include "platform/sys.h"

namespace dos {

namespace {

// INT 21h functions (AH), and AX for those with a sub-function in AL.
enum : std::uint8_t {
  kCharOutput = 0x02,
  kFlushAndRead = 0x0C,
  kReadNoEcho = 0x08,
  kCurrentDrive = 0x19,
  kSetDta = 0x1A,
  kGetDta = 0x2F,
  kFreeSpace = 0x36,
  kCreate = 0x3C,
  kOpen = 0x3D,
  kClose = 0x3E,
  kRead = 0x3F,
  kWrite = 0x40,
  kDelete = 0x41,
  kSeek = 0x42,
  kFindFirst = 0x4E,
  kFindNext = 0x4F,
  kRename = 0x56,
  kLock = 0x5C,
  kCreateNew = 0x5B,
  kCommit = 0x68,
  kCurrentDir = 0x47,
  kExit = 0x4C,
  kHoldMemory = 0x48,
  kDropMemory = 0x49,
  kSetVector = 0x25,
  kGetVector = 0x35,
};
constexpr std::uint16_t kGetBreakCheck = 0x3300;
constexpr std::uint16_t kSetBreakCheck = 0x3301;
constexpr std::uint8_t kBreakCheckOff = 0;
constexpr std::uint8_t kBreakVector = 0x23;
constexpr std::uint8_t kCriticalVector = 0x24;
constexpr std::uint16_t kGetAttributes = 0x4300;
constexpr std::uint16_t kDeviceInfo = 0x4400;
constexpr std::uint16_t kSharingRetry = 0x440B;

// DOS is told to retry sharing and lock conflicts itself before it reports
// them: 5000 times, with a pause count of 5 between tries.
constexpr std::uint16_t kSharingRetries = 5000;
constexpr std::uint16_t kSharingRetryPause = 5;

constexpr std::uint16_t kNormalFile = 0x00;
// Find-first for the size of a file, whatever its attributes.
constexpr std::uint16_t kAnyFile = 0x06;  // hidden and system; read-only always matches
constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kDirectory = 0x10;
constexpr std::uint16_t kVolumeLabel = 0x08;

constexpr std::uint8_t kLockRegion = 0;
constexpr std::uint8_t kUnlockRegion = 1;
constexpr std::uint8_t kSeekStart = 0;
constexpr std::uint16_t kNoClusters = 0xFFFF;  // function 36h: invalid drive
constexpr std::int32_t kMostFreeBytes = 0x7FFFFFFF;

// IOCTL 4400h device information word.
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kConsoleInput = 0x01;
constexpr std::uint16_t kConsoleOutput = 0x02;
constexpr Handle kStdin = 0;
constexpr Handle kStdout = 1;

// The PSP word that holds the environment's segment; the BIOS tick count.
constexpr std::uint16_t kPspEnvironment = 0x2C;
constexpr std::uint16_t kEnvironmentEnd = 0x8000;
constexpr std::uint16_t kBiosDataSegment = 0x40;
constexpr std::uint16_t kBiosTicks = 0x6C;

// The disk transfer area as find-first and find-next fill it.
constexpr std::uint16_t kDtaTime = 0x16;
constexpr std::uint16_t kDtaDate = 0x18;
constexpr std::uint16_t kDtaSize = 0x1A;
constexpr std::uint16_t kDtaName = 0x1E;
constexpr std::uint16_t kDtaBytes = 0x2B;

constexpr std::uint16_t kDosNameLimit = 63;

// DOS error codes.
enum : std::uint16_t {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInvalidDrive = 15,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrFirstCritical = 19,  // 19 + the INT 24h code, up to 31
  kErrLastCritical = 31,
  kErrSharing = 32,
  kErrLock = 33,
  kErrFileExists = 80,
  kErrFailedCritical = 83,  // the INT 24h handler answered "fail"
};

// INT 24h error codes (DI), and the bits that tell the device.
enum : std::uint8_t {
  kCritWriteProtect = 0x00,
  kCritUnknownUnit = 0x01,
  kCritNotReady = 0x02,
  kCritUnknownMedia = 0x07,
  kCritOutOfPaper = 0x09,
  kCritWriteFault = 0x0A,
  kCritSharing = 0x0D,
  kCritLock = 0x0E,
};
constexpr std::uint8_t kCritNotDisk = 0x80;
constexpr std::uint16_t kCharDevice = 0x8000;

// The registers of an INT 21h call.
struct Regs {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
};

std::uint16_t Ah(std::uint8_t function) { return static_cast<std::uint16_t>(function << 8u); }
std::uint16_t Ax(std::uint8_t function, std::uint8_t sub) {
  return static_cast<std::uint16_t>(Ah(function) | sub);
}

// Calls INT 21h; true when DOS set the carry flag, r.ax then holds the error.
bool Int21(Regs& r) {
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di)
               :
               : "memory");
  return carry;
}

std::uint16_t Offset(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint16_t DataSegment() {
  std::uint16_t ds;
  asm volatile("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// The byte may be this program's own, such as a DTA that DOS has just
// filled: without the "memory" clobber the compiler may take that memory for
// unread (SysStat then found a size of 0).
std::uint8_t FarByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t b;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(b) : "r"(segment), "b"(offset) : "memory");
  return b;
}

void FarCopy(std::uint16_t segment, std::uint16_t offset, std::uint8_t* out, std::uint16_t n) {
  for (std::uint16_t i = 0; i < n; ++i) out[i] = FarByte(segment, static_cast<std::uint16_t>(offset + i));
}

struct FarPointer {
  std::uint16_t segment;
  std::uint16_t offset;
};

FarPointer GetDta() {
  FarPointer p;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(p.segment), "=b"(p.offset)
               : "a"(Ah(kGetDta))
               : "memory");
  return p;
}

void SetDta(FarPointer p) {
  asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(Ah(kSetDta)), "r"(p.segment), "d"(p.offset)
               : "memory");
}

FarPointer GetVector(std::uint8_t number) {
  FarPointer v;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(v.segment), "=b"(v.offset)
               : "a"(Ax(kGetVector, number))
               : "memory");
  return v;
}

void SetVector(std::uint8_t number, FarPointer v) {
  asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(Ax(kSetVector, number)), "r"(v.segment), "d"(v.offset)
               : "memory");
}

FarPointer OwnHandler(void (*handler)()) {
  std::uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return {cs, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler))};
}

std::uint8_t BreakCheck() {
  std::uint16_t dx;
  asm volatile("int $0x21" : "=d"(dx) : "a"(kGetBreakCheck) : "memory");
  return static_cast<std::uint8_t>(dx);
}

void SetBreakCheck(std::uint8_t on) {
  asm volatile("int $0x21" : : "a"(kSetBreakCheck), "d"(std::uint16_t{on}) : "memory");
}

// What the start-up took over: the break and critical-error vectors and the
// machine's break setting.
bool g_started = false;
FarPointer g_old_break{};
FarPointer g_old_critical{};
std::uint8_t g_old_break_check = 0;

// The block of DOS memory that FarHold lent, 0 for none.
std::uint16_t g_far_block = 0;

// DOS also puts 23h and 24h back from the PSP when the process ends, and
// takes back its memory; this covers the break setting, which belongs to
// the whole machine.
void GiveBack() {
  FarDrop();
  if (!g_started) return;
  SetBreakCheck(g_old_break_check);
  SetVector(kCriticalVector, g_old_critical);
  SetVector(kBreakVector, g_old_break);
}

// The critical error that the INT 24h handler recorded, or that DOS reported
// as an extended error code (19 + the same code).
DosError CriticalError(std::uint8_t code, bool character_device) {
  switch (code) {
    case kCritWriteProtect:
    case kCritSharing:
    case kCritLock:
      return DosError::WriteProtected;
    case kCritUnknownUnit: return DosError::UnitUnknown;
    case kCritNotReady: return character_device ? DosError::DeviceTimeout : DosError::DiskNotReady;
    case kCritUnknownMedia: return DosError::MediaUnknown;
    case kCritOutOfPaper: return DosError::OutOfPaper;
    case kCritWriteFault: return DosError::WriteFault;
    default: return DosError::DeviceIo;
  }
}

DosError RecordedCriticalError() {
  bool character_device = (dos_critical_class & kCritNotDisk) != 0 &&
                          (dos_critical_device & kCharDevice) != 0;
  return CriticalError(dos_critical_code, character_device);
}

// What kind of call met the error: the codes mean different things.
enum class Call : std::uint8_t {
  kName,    // a call on a name: error 5 is told apart by the attributes
  kHandle,  // a call on a handle: error 5 is another node's conflict
  kLock,    // 5Ch: only a lock violation counts; anything else is no sharing support
  kRename,  // 56h: error 5 means the new name is taken
};

bool AttributesOf(const char* name, std::uint16_t* attributes) {
  Regs r;
  r.ax = kGetAttributes;
  r.dx = Offset(name);
  if (Int21(r)) return false;
  *attributes = r.cx;
  return true;
}

// The one place where DOS error codes become DosErrors.
DosError FromDos(std::uint16_t code, Call call, const char* name = nullptr) {
  if (code == kErrFailedCritical) return RecordedCriticalError();
  if (code >= kErrFirstCritical && code <= kErrLastCritical) {
    return CriticalError(static_cast<std::uint8_t>(code - kErrFirstCritical), false);
  }
  if (call == Call::kLock) return code == kErrLock ? DosError::LockViolation : DosError::LockUnsupported;
  if (call == Call::kRename) {
    switch (code) {
      case kErrFileNotFound: return DosError::FileNotFound;
      case kErrPathNotFound: return DosError::PathNotFound;
      case kErrAccessDenied:
      case kErrFileExists: return DosError::FileExists;
      case kErrNotSameDevice: return DosError::NotSameDevice;
      case kErrSharing: return DosError::SharingConflict;
      default: return DosError::IllegalFunction;
    }
  }
  switch (code) {
    case kErrFileNotFound:
    case kErrNoMoreFiles: return DosError::FileNotFound;
    case kErrPathNotFound:
    case kErrInvalidDrive: return DosError::PathNotFound;
    case kErrTooManyFiles: return DosError::TooManyOpenFiles;
    case kErrAccessDenied: {
      // DOS says "access denied" for a read-only file, a directory and a full
      // directory as well as for a file that another node holds; only the
      // last is worth waiting for.
      if (call == Call::kHandle) return DosError::SharingConflict;
      std::uint16_t attributes = 0;
      if (!AttributesOf(name, &attributes)) return DosError::AccessDenied;
      if ((attributes & (kReadOnly | kDirectory)) != 0) return DosError::AccessDenied;
      return DosError::SharingConflict;
    }
    case kErrInvalidHandle: return DosError::InvalidHandle;
    case kErrNotSameDevice: return DosError::NotSameDevice;
    case kErrSharing: return DosError::SharingConflict;
    case kErrLock: return DosError::LockViolation;
    case kErrFileExists: return DosError::FileExists;
    default: return DosError::IllegalFunction;
  }
}

// Runs r; DosError::None or the mapped error.
DosError Call21(Regs& r, Call call, const char* name = nullptr) {
  if (!Int21(r)) return DosError::None;
  return FromDos(r.ax, call, name);
}

DosError HandleResult(Regs& r, Handle* out, const char* name) {
  DosError e = Call21(r, Call::kName, name);
  if (e == DosError::None) *out = static_cast<Handle>(r.ax);
  return e;
}

DosError Create(std::uint8_t function, const char* name, Handle* out) {
  Regs r;
  r.ax = Ah(function);
  r.cx = kNormalFile;
  r.dx = Offset(name);
  return HandleResult(r, out, name);
}

// One read or write (3Fh, 40h) of len bytes at buf.
DosError Transfer(std::uint8_t function, Handle h, const std::uint8_t* buf, std::uint16_t len,
                  std::uint16_t* done) {
  Regs r;
  r.ax = Ah(function);
  r.bx = static_cast<std::uint16_t>(h);
  r.cx = len;
  r.dx = Offset(buf);
  DosError e = Call21(r, Call::kHandle);
  *done = e == DosError::None ? r.ax : std::uint16_t{0};
  return e;
}

DosError Rename(const char* from, const char* to) {
  Regs r;
  r.ax = Ah(kRename);
  r.dx = Offset(from);
  r.di = Offset(to);  // ES:DI, and ES = DS
  return Call21(r, Call::kRename);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The drive a name lies on, 0 for A; a name without a drive is on the current one.
std::uint8_t DriveOf(const char* name) {
  if (name[0] != '\0' && name[1] == ':') return static_cast<std::uint8_t>(Upper(name[0]) - 'A');
  return SysCurrentDrive();
}

bool IsRoot(const char* name) {
  const char* path = name[0] != '\0' && name[1] == ':' ? name + 2 : name;
  return IsSeparator(path[0]) && path[1] == '\0';
}

std::uint16_t Length(const char* s) {
  std::uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The name that SysReplace keeps the old file under while the new one moves
// in: the same name with DOS's extension for scratch files, $$$ (or OLD for a
// name that has it already).
constexpr char kAsideExtension[] = ".$$$";
constexpr char kAsideFallback[] = ".OLD";
constexpr std::uint16_t kNameBytes = kDosNameLimit + 1;

bool AsideName(const char* to, char (&aside)[kNameBytes]) {
  std::uint16_t length = Length(to);
  std::uint16_t base = 0;
  for (std::uint16_t i = 0; i < length; ++i) {
    if (IsSeparator(to[i]) || to[i] == ':') base = static_cast<std::uint16_t>(i + 1);
  }
  std::uint16_t stem = length;
  for (std::uint16_t i = base; i < length; ++i) {
    if (to[i] == '.') {
      stem = i;
      break;
    }
  }
  const char* extension = kAsideExtension;
  const char* own = to + stem;
  bool same = Length(own) == Length(kAsideExtension);
  for (std::uint16_t i = 0; same && own[i] != '\0'; ++i) same = Upper(own[i]) == kAsideExtension[i];
  if (same) extension = kAsideFallback;
  if (stem + Length(extension) >= kNameBytes) return false;
  for (std::uint16_t i = 0; i < stem; ++i) aside[i] = to[i];
  std::uint16_t at = stem;
  for (const char* p = extension; *p != '\0'; ++p) aside[at++] = *p;
  aside[at] = '\0';
  return true;
}

FarPointer g_search_dta = {0, 0};

void FoundFrom(FarPointer dta, SysFound* found) {
  std::uint8_t bytes[kDtaBytes];
  FarCopy(dta.segment, dta.offset, bytes, kDtaBytes);
  auto word = [&](std::uint16_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1u] << 8u));
  };
  found->time = word(kDtaTime);
  found->date = word(kDtaDate);
  found->size = static_cast<std::uint32_t>(word(kDtaSize)) |
                (static_cast<std::uint32_t>(word(kDtaSize + 2u)) << 16u);
  std::uint16_t i = 0;
  for (; i < sizeof found->name - 1 && bytes[kDtaName + i] != 0; ++i) {
    found->name[i] = static_cast<char>(bytes[kDtaName + i]);
  }
  found->name[i] = '\0';
}

}  // namespace

// Each far access clobbers "memory": the bytes may be written by another
// access, or by DOS, between two of them.
std::uint16_t FarWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t w;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(w) : "r"(segment), "b"(offset) : "memory");
  return w;
}

std::uint32_t FarLong(std::uint16_t segment, std::uint16_t offset) {
  std::uint32_t l;
  asm volatile("movw %1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(l) : "r"(segment), "b"(offset) : "memory");
  return l;
}

void FarPutWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(segment), "b"(offset), "r"(value) : "memory");
}

void FarPutLong(std::uint16_t segment, std::uint16_t offset, std::uint32_t value) {
  asm volatile("movw %0, %%fs\n\tmovl %2, %%fs:(%1)" : : "r"(segment), "b"(offset), "r"(value) : "memory");
}

std::uint16_t FarHold(std::uint16_t paragraphs) {
  FarDrop();
  Regs r;
  r.ax = Ah(kHoldMemory);
  r.bx = paragraphs;
  if (!Int21(r)) g_far_block = r.ax;
  return g_far_block;
}

void FarDrop() {
  if (g_far_block == 0) return;
  std::uint16_t ax = Ah(kDropMemory);
  asm volatile("pushw %%es\n\tmovw %1, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : "r"(g_far_block)
               : "cc", "memory");
  g_far_block = 0;
}

void DosStartUp() {
  g_old_break = GetVector(kBreakVector);
  g_old_critical = GetVector(kCriticalVector);
  g_old_break_check = BreakCheck();
  g_started = true;
  SetVector(kBreakVector, OwnHandler(DosBreakHandler));
  SetVector(kCriticalVector, OwnHandler(DosCriticalHandler));
  SetBreakCheck(kBreakCheckOff);
}

std::uint16_t SysNameLimit() { return kDosNameLimit; }

DosError SysOpen(const char* name, std::uint8_t mode, Handle* out) {
  Regs retry;
  retry.ax = kSharingRetry;
  retry.dx = kSharingRetries;
  retry.cx = kSharingRetryPause;
  Int21(retry);  // a setting of DOS's own; its result does not matter

  Regs r;
  r.ax = Ax(kOpen, mode);
  r.dx = Offset(name);
  return HandleResult(r, out, name);
}

DosError SysCreate(const char* name, Handle* out) { return Create(kCreate, name, out); }

DosError SysCreateNew(const char* name, Handle* out) { return Create(kCreateNew, name, out); }

DosError SysClose(Handle h) {
  Regs r;
  r.ax = Ah(kClose);
  r.bx = static_cast<std::uint16_t>(h);
  return Call21(r, Call::kHandle);
}

DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos) {
  auto u = static_cast<std::uint32_t>(offset);
  Regs r;
  r.ax = Ax(kSeek, method);
  r.bx = static_cast<std::uint16_t>(h);
  r.cx = static_cast<std::uint16_t>(u >> 16u);
  r.dx = static_cast<std::uint16_t>(u);
  DosError e = Call21(r, Call::kHandle);
  if (e == DosError::None) {
    *pos = static_cast<std::int32_t>((static_cast<std::uint32_t>(r.dx) << 16u) | r.ax);
  }
  return e;
}

// One INT 21h read or write moves at most 65535 bytes; the caller goes on
// with the rest.
constexpr std::uint32_t kMostPerCall = 0xFFFF;

DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  std::uint16_t moved = 0;
  DosError e = Transfer(kRead, h, buf, static_cast<std::uint16_t>(len > kMostPerCall ? kMostPerCall : len), &moved);
  *done = moved;
  return e;
}

DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  std::uint16_t moved = 0;
  DosError e = Transfer(kWrite, h, buf, static_cast<std::uint16_t>(len > kMostPerCall ? kMostPerCall : len), &moved);
  *done = moved;
  return e;
}

// DOS has no append in one call: a seek to the end and a write.
DosError SysAppend(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  constexpr std::uint8_t kSeekEnd = 2;
  *done = 0;
  std::int32_t end = 0;
  DosError e = SysSeek(h, 0, kSeekEnd, &end);
  if (e != DosError::None) return e;
  return SysWrite(h, buf, len, done);
}

DosError SysTruncate(Handle h, std::int32_t size) {
  std::int32_t at = 0;
  DosError e = SysSeek(h, size, kSeekStart, &at);
  if (e != DosError::None) return e;
  // A write of no bytes cuts or extends the file at the file pointer.
  Regs r;
  r.ax = Ah(kWrite);
  r.bx = static_cast<std::uint16_t>(h);
  return Call21(r, Call::kHandle);
}

DosError SysSync(Handle h) {
  Regs r;
  r.ax = Ah(kCommit);
  r.bx = static_cast<std::uint16_t>(h);
  DosError e = Call21(r, Call::kHandle);
  // DOS before 3.3 has no commit; its refusal leaves the data to the close.
  return IsCritical(e) ? e : DosError::None;
}

// DOS writes as it is asked to, or at the commit.
void SysStartSync(Handle, std::int32_t, std::int32_t) {}

DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock) {
  Regs r;
  r.ax = Ax(kLock, lock ? kLockRegion : kUnlockRegion);
  r.bx = static_cast<std::uint16_t>(h);
  r.cx = static_cast<std::uint16_t>(offset >> 16u);
  r.dx = static_cast<std::uint16_t>(offset);
  r.si = static_cast<std::uint16_t>(length >> 16u);
  r.di = static_cast<std::uint16_t>(length);
  return Call21(r, Call::kLock);
}

DosError SysDelete(const char* name) {
  Regs r;
  r.ax = Ah(kDelete);
  r.dx = Offset(name);
  return Call21(r, Call::kName, name);
}

// SysKeepAside asked the next SysReplace to leave the old file aside.
bool g_keep_aside = false;

DosError SysReplace(const char* from, const char* to) {
  // DOS's rename does not replace a file: the old one is renamed aside first
  // and removed only once the new one has its name, so that one of the two
  // can always be found. A file already under the aside name may be the only
  // copy left by a run that stopped between the renames: it is never removed.
  // Asked by SysKeepAside, the old file stays aside once the new one has
  // its name.
  const bool keep = g_keep_aside;
  g_keep_aside = false;
  char aside[kNameBytes];
  std::uint16_t attributes = 0;
  if (!AsideName(to, aside)) return DosError::IllegalFunction;
  if (AttributesOf(aside, &attributes)) return DosError::FileExists;
  DosError e = Rename(to, aside);
  // The aside name is free, and DOS renames a read-only file: "access
  // denied" here is SHARE's refusal of a file that a node holds open, a
  // conflict to wait out, not a name taken.
  if (e == DosError::FileExists) e = DosError::SharingConflict;
  bool set_aside = e == DosError::None;
  if (!set_aside && e != DosError::FileNotFound) return e;
  e = Rename(from, to);
  if (e != DosError::None) {
    if (set_aside) Rename(aside, to);
    return e;
  }
  if (set_aside && !keep) SysDelete(aside);
  return DosError::None;
}

// Under SHARE no node holds the old file open at the rename (DOS refuses to
// rename an open file), so no node writes it once it is aside.
bool SysReplaceKeepsOpenFile() { return false; }

DosError SysRename(const char* from, const char* to) { return Rename(from, to); }

bool SysAsideName(const char* to, char* out, std::uint16_t cap) {
  char aside[kNameBytes];
  if (!AsideName(to, aside)) return false;
  std::uint16_t n = Length(aside);
  if (n + 1u > cap) return false;
  for (std::uint16_t i = 0; i <= n; ++i) out[i] = aside[i];
  return true;
}

// SysReplace renames the old file aside itself, and FAT has no second names:
// the next SysReplace leaves it there instead of removing it.
DosError SysKeepAside(const char* to) {
  std::uint16_t attributes = 0;
  if (!AttributesOf(to, &attributes)) return DosError::FileNotFound;
  g_keep_aside = true;
  return DosError::None;
}
bool SysSameFile(const char*, const char*) { return false; }

// Closing a file writes its directory entry, and a commit (68h) its size.
DosError SysSyncDir(const char*) { return DosError::None; }

DosError SysCopyAccess(const char*, Handle) { return DosError::None; }

DosError SysStat(const char* name, SysFileFacts* facts) {
  *facts = {false, false, false, 0, false};
  if (IsRoot(name)) {
    // DOS has no attributes for a root directory.
    *facts = {true, true, false, 0, false};
    return DosError::None;
  }
  Regs attributes;
  attributes.ax = kGetAttributes;
  attributes.dx = Offset(name);
  DosError e = Call21(attributes, Call::kName, name);
  if (e == DosError::FileNotFound || e == DosError::PathNotFound) return DosError::None;
  if (e != DosError::None) return e;
  facts->exists = true;
  facts->directory = (attributes.cx & kDirectory) != 0;
  if (facts->directory) return DosError::None;

  // The size from a search of its own, in a DTA of its own, so that a search
  // of FileFind's goes on undisturbed.
  std::uint8_t dta[kDtaBytes] = {};
  FarPointer own = {DataSegment(), Offset(dta)};
  FarPointer saved = GetDta();
  SetDta(own);
  Regs r;
  r.ax = Ah(kFindFirst);
  r.cx = kAnyFile;
  r.dx = Offset(name);
  e = Call21(r, Call::kName, name);
  SetDta(saved);
  if (e != DosError::None) return e;
  SysFound found{};
  FoundFrom(own, &found);
  // A normal file that the search found; DOS has no links.
  facts->regular = true;
  facts->size = found.size;
  return DosError::None;
}

// DOS has no links: what its attributes say is all there is. A root, a
// directory or a volume label is no plain file.
DosError SysEntryAt(const char* name, SysEntry* entry) {
  *entry = SysEntry::Other;
  if (IsRoot(name)) return DosError::None;
  Regs r;
  r.ax = kGetAttributes;
  r.dx = Offset(name);
  DosError e = Call21(r, Call::kName, name);
  if (e == DosError::FileNotFound || e == DosError::PathNotFound) {
    *entry = SysEntry::Missing;
    return DosError::None;
  }
  if (e != DosError::None) return e;
  if ((r.cx & (kDirectory | kVolumeLabel)) == 0) *entry = SysEntry::PlainFile;
  return DosError::None;
}

// DOS has no owners and no links to follow.
DosError SysCheckWay(const char*, SysLinkRefusal*, SysFileFacts*) { return DosError::None; }

// DOS makes no file without a name.
DosError SysTryCreate(const char*, bool* tried) {
  *tried = false;
  return DosError::None;
}

DosError SysSameDisk(const char* a, const char* b, bool* same) {
  *same = DriveOf(a) == DriveOf(b);
  return DosError::None;
}

DosError SysFreeSpace(const char* name, std::int32_t* bytes) {
  Regs r;
  r.ax = Ah(kFreeSpace);
  r.dx = static_cast<std::uint16_t>(DriveOf(name) + 1u);
  Int21(r);
  if (r.ax == kNoClusters) return DosError::PathNotFound;
  // AX sectors per cluster, BX free clusters, CX bytes per sector.
  std::uint32_t cluster = static_cast<std::uint32_t>(r.ax) * r.cx;
  std::uint32_t clusters = r.bx;
  if (clusters != 0 && cluster > static_cast<std::uint32_t>(kMostFreeBytes) / clusters) {
    *bytes = kMostFreeBytes;
  } else {
    *bytes = static_cast<std::int32_t>(cluster * clusters);
  }
  return DosError::None;
}

DosError SysFindFirst(const char* pattern, SysFound* found) {
  g_search_dta = GetDta();
  Regs r;
  r.ax = Ah(kFindFirst);
  r.cx = kNormalFile;
  r.dx = Offset(pattern);
  DosError e = Call21(r, Call::kName, pattern);
  if (e == DosError::None) FoundFrom(g_search_dta, found);
  return e;
}

DosError SysFindNext(SysFound* found) {
  Regs r;
  r.ax = Ah(kFindNext);
  DosError e = Call21(r, Call::kHandle);
  if (e == DosError::None) FoundFrom(g_search_dta, found);
  return e;
}

std::uint8_t SysCurrentDrive() {
  Regs r;
  r.ax = Ah(kCurrentDrive);
  Int21(r);
  return static_cast<std::uint8_t>(r.ax);
}

DosError SysCurrentDir(char* out, std::uint16_t cap) {
  // 47h gives the path without the drive and the leading backslash, in at
  // most 64 bytes.
  char below[kNameBytes + 1] = {};
  Regs r;
  r.ax = Ah(kCurrentDir);
  r.dx = 0;  // the current drive
  r.si = Offset(below);
  DosError e = Call21(r, Call::kName, below);
  if (e != DosError::None) return e;
  std::uint16_t n = Length(below);
  if (cap < n + 2u) return DosError::BadName;
  out[0] = '\\';
  for (std::uint16_t i = 0; i <= n; ++i) out[i + 1u] = below[i];
  return DosError::None;
}

void SysNotice(const std::uint8_t* bytes, std::uint16_t len) { SysConsoleWrite(bytes, len); }

DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len) {
  // Function 02h reports nothing itself; a critical error shows as a call of
  // the INT 24h handler.
  std::uint16_t criticals = dos_critical_count;
  for (std::uint16_t i = 0; i < len; ++i) {
    Regs r;
    r.ax = Ah(kCharOutput);
    r.dx = bytes[i];
    Int21(r);
    if (dos_critical_count != criticals) return RecordedCriticalError();
  }
  return DosError::None;
}

bool SysConsoleInteractive() {
  auto console = [](Handle h, std::uint16_t bit) {
    Regs r;
    r.ax = kDeviceInfo;
    r.bx = static_cast<std::uint16_t>(h);
    if (Int21(r)) return false;
    return (r.dx & kIsDevice) != 0 && (r.dx & bit) != 0;
  };
  return console(kStdin, kConsoleInput) && console(kStdout, kConsoleOutput);
}

bool SysWaitsForKey() { return SysConsoleInteractive(); }

void SysReadKey() {
  Regs r;
  r.ax = Ax(kFlushAndRead, kReadNoEcho);
  Int21(r);
  if (static_cast<std::uint8_t>(r.ax) == 0) {
    // An extended key: its scan code follows as a second character.
    Regs next;
    next.ax = Ah(kReadNoEcho);
    Int21(next);
  }
}

std::uint16_t SysTicks() {
  std::uint16_t ticks;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:%c2, %0"
               : "=r"(ticks)
               : "r"(kBiosDataSegment), "i"(kBiosTicks)
               : "memory");
  return ticks;
}

void SysIdle() {}

bool SysGetEnv(const char* name, char* out, std::uint16_t cap) {
  std::uint16_t segment = FarWord(dos_psp_segment, kPspEnvironment);
  if (segment == 0 || cap == 0) return false;
  // Each entry is NAME=VALUE and a zero byte; an empty entry ends the block.
  std::uint16_t at = 0;
  while (at < kEnvironmentEnd && FarByte(segment, at) != 0) {
    std::uint16_t i = 0;
    while (name[i] != '\0' && FarByte(segment, at) == static_cast<std::uint8_t>(name[i])) {
      ++i;
      ++at;
    }
    if (name[i] == '\0' && FarByte(segment, at) == '=') {
      ++at;
      std::uint16_t n = 0;
      for (; n + 1u < cap && FarByte(segment, at) != 0; ++n, ++at) {
        out[n] = static_cast<char>(FarByte(segment, at));
      }
      out[n] = '\0';
      return true;
    }
    while (at < kEnvironmentEnd && FarByte(segment, at) != 0) ++at;
    ++at;
  }
  return false;
}

bool SysStopRequested() { return false; }

// DOS's error text is all there is to say.
std::size_t SysFailureDetail(DosError, std::string_view, std::string_view, std::span<char>) { return 0; }

void SysExit(std::uint8_t code) {
  GiveBack();
  Regs r;
  r.ax = Ax(kExit, code);
  Int21(r);
  for (;;) {
  }
}

// Nothing tells this platform for certain that no node opened a file.
bool SysWatchOpenings(Handle) { return false; }
SysWatch SysWatchState() { return SysWatch::Opened; }
void SysHoldOpenings() {}
void SysEndWatch() {}

}  // namespace dos
