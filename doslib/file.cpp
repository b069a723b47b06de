#include "doslib/file.h"

#include <algorithm>

#include "doslib/console.h"
#include "doslib/fixedtext.h"
#include "platform/failure.h"

namespace dos {

namespace {

// The longest name any platform opens, plus room for the terminator.
constexpr std::uint16_t kNameBuffer = 256;
// Names kept for the error report, one per open handle (a run holds at
// most eight open at once), cut to this room; the DOS build, whose names are
// short, sets less.
#ifndef AREAROLL_REPORTED_NAME_BYTES
#define AREAROLL_REPORTED_NAME_BYTES 127
#endif
#ifndef AREAROLL_NAMED_HANDLES
#define AREAROLL_NAMED_HANDLES 16
#endif
constexpr std::uint16_t kNamedHandles = AREAROLL_NAMED_HANDLES;
constexpr std::uint16_t kReportedName = AREAROLL_REPORTED_NAME_BYTES;

constexpr std::uint8_t kSeekStart = 0;
constexpr std::uint8_t kSeekEnd = 2;
constexpr std::uint8_t kAccessMask = 0x07;

struct NamedHandle {
  Handle handle = -1;
  FixedText<kReportedName> name;
};
NamedHandle g_names[kNamedHandles];
DosError g_last_open_error = DosError::None;
DosError g_last_find_error = DosError::None;
bool g_search_started = false;

// A zero-terminated copy of a name, made fresh for every call as DOS wants it.
class NameBuffer {
 public:
  // False when DOS could not be given the name: empty, too long, wildcards.
  bool Set(std::string_view name, bool wildcards_allowed) {
    if (name.empty() || name.size() > SysNameLimit() || name.size() >= kNameBuffer) return false;
    if (!wildcards_allowed && name.find_first_of("*?") != std::string_view::npos) return false;
    std::fill(bytes_, bytes_ + kNameBuffer, '\0');
    std::copy(name.begin(), name.end(), bytes_);
    return true;
  }
  const char* CStr() const { return bytes_; }

 private:
  char bytes_[kNameBuffer] = {};
};

void Remember(Handle h, std::string_view name) {
  for (auto& slot : g_names) {
    if (slot.handle == -1 || slot.handle == h) {
      slot.handle = h;
      slot.name.Clear();
      slot.name.Append(std::string_view(name.data(), std::min<std::size_t>(name.size(), kReportedName)));
      return;
    }
  }
}

void Forget(Handle h) {
  for (auto& slot : g_names) {
    if (slot.handle == h) slot.handle = -1;
  }
}

std::string_view NameOf(Handle h) {
  for (const auto& slot : g_names) {
    if (slot.handle == h) return slot.name.View();
  }
  return {};
}

// The last routine here, its result and the file it named: the failure of
// an error that no caller passes over names them, as DOS names the call that
// met a critical error. The name is the routine's own (a handle's, or the one
// it was given), and the failure is made of it at once, before it can change.
struct LastRoutine {
  DosError error = DosError::None;
  const char* step = nullptr;
  std::string_view name;
};
LastRoutine g_last;
bool g_wait_past_stop = false;

// Notes every result for the failure that it may become, and passes it on.
// Once, not at every call: the DOS program's code has little room.
[[gnu::noinline]] DosError Checked(DosError e, const char* step, std::string_view file) {
  g_last = {e, step, file};
  return e;
}

// After this many pauses a wait says what it waits for, once.
constexpr std::int32_t kPausesBeforeNotice = 2;
constexpr std::string_view kNodeNotice = "Waiting for another node: ";
constexpr std::string_view kRunNotice = "Waiting for another run of arearoll: ";
constexpr std::string_view kNoticeEnd = "...";

// Tries op until it no longer meets a conflict, pausing between tries; a
// conflict that outlasts the wait bound gives given_up. A stop request cuts
// the wait short with Stopped, unless the run is being undone.
template <class Op>
DosError WaitFor(Op op, const char* step, std::string_view file, std::string_view notice,
                 DosError given_up) {
  std::int32_t pauses = 0;
  for (;;) {
    DosError e = Checked(op(), step, file);
    if (!IsConflict(e)) return e;
    if (SysStopRequested() && !g_wait_past_stop) return Checked(DosError::Stopped, step, file);
    if (pauses >= WaitBoundPauses()) return given_up;
    if (pauses == kPausesBeforeNotice) PrintNotice(notice, file, kNoticeEnd);
    RetryPause();
    ++pauses;
  }
}

// WaitFor a conflict with another node; one that outlasts the wait bound
// gives WaitGivenUp, which no caller passes over.
template <class Op>
DosError WaitOut(Op op, const char* step, std::string_view file) {
  DosError e = WaitFor(op, step, file, kNodeNotice, DosError::WaitGivenUp);
  return e == DosError::WaitGivenUp ? Checked(e, step, file) : e;
}

DosError Seek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos,
              const char* step) {
  return Checked(SysSeek(h, offset, method, pos), step, NameOf(h));
}

// Writes all of data at the file pointer, or at the end of the file with
// append; a write that moves fewer bytes than asked, and then nothing more,
// is a full disk.
DosError WriteAll(Handle h, const std::uint8_t* data, std::size_t length, const char* step,
                  bool append = false) {
  while (length > 0) {
    auto chunk = static_cast<std::uint32_t>(length);
    std::uint32_t done = 0;
    DosError e = WaitOut([&] { return append ? SysAppend(h, data, chunk, &done) : SysWrite(h, data, chunk, &done); },
                         step, NameOf(h));
    if (e != DosError::None) return e;
    if (done == 0) return DosError::DiskFull;
    data += done;
    length -= done;
  }
  return DosError::None;
}

}  // namespace

Failure FailureOf(DosError error, const char* step, std::string_view file) {
  if (IsFinal(error) && g_last.error == error) {
    step = g_last.step;
    file = g_last.name;
  }
  Failure failure(error, step, file);
  failure.SetDetailLength(SysFailureDetail(error, failure.Step(), file, failure.DetailRoom()));
  return failure;
}

Failure FinalFailure(DosError error) { return IsFinal(error) ? FailureOf(error, nullptr) : Failure(); }

void KeepFirst(Failure* first, DosError error, const char* step, std::string_view file) {
  if (error != DosError::None && !*first) *first = FailureOf(error, step, file);
}

void FileWaitPastStop(bool on) { g_wait_past_stop = on; }

Handle FileOpen(std::string_view name, std::uint8_t mode, bool* created) {
  if (created != nullptr) *created = false;
  NameBuffer buffer;
  if (!buffer.Set(name, false)) {
    g_last_open_error = DosError::BadName;
    return -1;
  }
  constexpr const char* kStep = "opening";
  Handle h = -1;
  DosError e = WaitOut([&] { return SysOpen(buffer.CStr(), mode, &h); }, kStep, name);
  if (e == DosError::FileNotFound && (mode & kAccessMask) != 0) {
    e = Checked(SysCreate(buffer.CStr(), &h), "creating", name);
    if (e == DosError::None && created != nullptr) *created = true;
  }
  if (e != DosError::None) {
    g_last_open_error = e;
    return -1;
  }
  Remember(h, name);
  return h;
}

DosError FileLastError() { return g_last_open_error; }

Handle FileCreateNew(std::string_view name) {
  NameBuffer buffer;
  if (!buffer.Set(name, false)) {
    g_last_open_error = DosError::BadName;
    return -1;
  }
  Handle h = -1;
  DosError e = Checked(SysCreateNew(buffer.CStr(), &h), "creating", name);
  if (e != DosError::None) {
    g_last_open_error = e;
    return -1;
  }
  Remember(h, name);
  return h;
}

DosError FileEnsure(std::string_view name, bool* created) {
  // A create that refuses an existing name asks once, and meets no sharing
  // conflict: a file that another node holds is there.
  Handle h = FileCreateNew(name);
  *created = h != -1;
  if (h == -1) return FileLastError() == DosError::FileExists ? DosError::None : FileLastError();
  return FileClose(h);
}

DosError FileClose(Handle h) {
  std::string_view name = NameOf(h);
  DosError e = SysClose(h);
  Forget(h);
  return Checked(e, "closing", name);
}

DosError FileSize(Handle h, std::int32_t* size) {
  *size = 0;
  return Seek(h, 0, kSeekEnd, size, "measuring");
}

IoResult FileReadAt(Handle h, std::int32_t pos, std::span<std::uint8_t> buffer) {
  std::int32_t at = 0;
  DosError e = Seek(h, pos, kSeekStart, &at, "reading");
  if (e != DosError::None) return {e, 0};
  return FileRead(h, buffer);
}

IoResult FileRead(Handle h, std::span<std::uint8_t> buffer) {
  DosError e = DosError::None;
  std::size_t total = 0;
  while (e == DosError::None && total < buffer.size()) {
    auto chunk = static_cast<std::uint32_t>(buffer.size() - total);
    std::uint32_t done = 0;
    e = WaitOut([&] { return SysRead(h, buffer.data() + total, chunk, &done); }, "reading", NameOf(h));
    if (done == 0) break;
    total += done;
  }
  return {e, static_cast<std::uint32_t>(total)};
}

DosError FileWrite(Handle h, std::span<const std::uint8_t> data) {
  return WriteAll(h, data.data(), data.size(), "writing");
}

DosError FileAppend(Handle h, std::span<const std::uint8_t> data) {
  return WriteAll(h, data.data(), data.size(), "appending to", true);
}

DosError FileWriteAt(Handle h, std::int32_t pos, std::span<const std::uint8_t> data) {
  constexpr const char* kStep = "writing";
  std::int32_t at = 0;
  DosError e = Seek(h, pos, kSeekStart, &at, kStep);
  if (e != DosError::None) return e;
  return WriteAll(h, data.data(), data.size(), kStep);
}

DosError FilePutRecord(Handle h, std::uint16_t recno, std::uint16_t reclen,
                       const std::uint8_t* record) {
  return FilePutRecords(h, recno, reclen, std::span(record, reclen));
}

DosError FilePutRecords(Handle h, std::uint16_t recno, std::uint16_t reclen,
                        std::span<const std::uint8_t> records) {
  if (reclen == 0 || records.empty()) return DosError::None;
  constexpr const char* kStep = "writing a record of";
  std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::uint16_t>(recno - 1u)) * reclen;
  auto length = static_cast<std::uint32_t>(records.size());
  auto pos = static_cast<std::int32_t>(offset);
  std::int32_t at = 0;
  DosError e = Seek(h, pos, kSeekStart, &at, kStep);
  if (e != DosError::None) return e;
  // Only a lock that another node holds is waited for; without file-sharing
  // support the lock call fails and the write goes ahead unlocked.
  // Locking leaves the file pointer where it is.
  DosError lock = WaitOut([&] { return SysLock(h, offset, length, true); }, kStep, NameOf(h));
  if (IsFinal(lock)) return lock;
  e = WriteAll(h, records.data(), length, kStep);
  if (lock != DosError::None) return e;
  // The write's error is the one to name: the unlock after it is not noted.
  if (e != DosError::None) {
    SysLock(h, offset, length, false);
    return e;
  }
  const DosError unlock = Checked(SysLock(h, offset, length, false), kStep, NameOf(h));
  return IsFinal(unlock) ? unlock : DosError::None;
}

DosError FileLockRun(Handle h, std::uint32_t offset, std::uint32_t length) {
  constexpr const char* kStep = "taking the run lock on";
  return WaitFor([&] { return SysLock(h, offset, length, true); }, kStep, NameOf(h), kRunNotice,
                 DosError::RunWaitGivenUp);
}

DosError FileUnlock(Handle h, std::uint32_t offset, std::uint32_t length) {
  return Checked(SysLock(h, offset, length, false), "unlocking", NameOf(h));
}

DosError FileTryLock(Handle h, std::uint32_t offset, std::uint32_t length) {
  const DosError e = SysLock(h, offset, length, true);
  return IsConflict(e) || e == DosError::LockUnsupported ? e : Checked(e, "locking", NameOf(h));
}

DosError FileTruncate(Handle h, std::int32_t size) {
  // A file of that size already is left alone: some file systems refuse a
  // cut that changes nothing.
  std::int32_t now = 0;
  DosError e = FileSize(h, &now);
  if (e != DosError::None || now == size) return e;
  return Checked(SysTruncate(h, size), "truncating", NameOf(h));
}

DosError FileSync(Handle h) { return Checked(SysSync(h), "flushing", NameOf(h)); }

DosError FileDelete(std::string_view name) {
  if (name.empty()) return DosError::None;
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysDelete(buffer.CStr()), "deleting", name);
}

DosError FileSyncDir(std::string_view name) {
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysSyncDir(buffer.CStr()), "flushing the directory of", name);
}

DosError FileRename(std::string_view from, std::string_view to) {
  NameBuffer from_name;
  NameBuffer to_name;
  if (!from_name.Set(from, false) || !to_name.Set(to, false)) return DosError::BadName;
  return Checked(SysRename(from_name.CStr(), to_name.CStr()), "renaming", from);
}

DosError FileStat(std::string_view name, SysFileFacts* facts) {
  *facts = {};
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysStat(buffer.CStr(), facts), "examining", name);
}

DosError FileEntryAt(std::string_view name, SysEntry* entry) {
  *entry = SysEntry::Other;
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysEntryAt(buffer.CStr(), entry), "examining", name);
}

DosError FileCheckWay(std::string_view name, SysLinkRefusal* refusal, SysFileFacts* found) {
  *refusal = {};
  if (found != nullptr) *found = {};
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysCheckWay(buffer.CStr(), refusal, found), "examining", name);
}

DosError FileReplace(std::string_view from, std::string_view to, bool* kept_aside) {
  NameBuffer from_name;
  NameBuffer to_name;
  if (!from_name.Set(from, false) || !to_name.Set(to, false)) return DosError::BadName;
  // Windows does not replace a file that another node holds open, nor DOS
  // under SHARE rename one: a conflict like any other, waited out. The aside
  // is asked for in the same attempt, only while no node holds the file.
  // Where the replacement fails, a second name given for it goes again
  // (Windows); an old file that DOS's replacement left under the aside name
  // alone is the only copy, and stays there for the repair.
  return WaitOut(
      [&] {
        bool linked = false;
        if (kept_aside != nullptr && !*kept_aside) {
          const DosError k = SysKeepAside(to_name.CStr());
          if (IsConflict(k)) return k;
          linked = k == DosError::None;
        }
        const DosError e = SysReplace(from_name.CStr(), to_name.CStr());
        if (linked && e != DosError::None) {
          char aside[kNameBuffer + 8];
          linked = SysAsideName(to_name.CStr(), aside, sizeof aside) && SysSameFile(aside, to_name.CStr()) &&
                   SysDelete(aside) != DosError::None;
        }
        if (kept_aside != nullptr) *kept_aside = *kept_aside || linked;
        return e;
      },
      "renaming", from);
}

DosError FileCopyAccess(std::string_view model, Handle h) {
  NameBuffer name;
  if (!name.Set(model, false)) return DosError::BadName;
  return Checked(SysCopyAccess(name.CStr(), h), "copying the access rights of", model);
}

DosError FileSameDisk(std::string_view a, std::string_view b, bool* same) {
  NameBuffer a_name;
  NameBuffer b_name;
  if (!a_name.Set(a, false) || !b_name.Set(b, false)) return DosError::BadName;
  return Checked(SysSameDisk(a_name.CStr(), b_name.CStr(), same), "locating", a);
}

DosError FileFreeSpace(std::string_view name, std::int32_t* bytes) {
  NameBuffer buffer;
  if (!buffer.Set(name, false)) return DosError::BadName;
  return Checked(SysFreeSpace(buffer.CStr(), bytes), "measuring the disk of", name);
}

std::uint16_t FileFind(std::string_view pattern, FindInfo& info) {
  SysFound found{};
  DosError e;
  if (pattern.empty()) {
    g_last_find_error = DosError::FileNotFound;
    if (!g_search_started) return 0;
    e = SysFindNext(&found);
  } else {
    NameBuffer buffer;
    g_search_started = false;
    g_last_find_error = DosError::BadName;
    if (!buffer.Set(pattern, true)) return 0;
    e = SysFindFirst(buffer.CStr(), &found);
    g_search_started = e == DosError::None;
  }
  g_last_find_error = Checked(e, "searching for", pattern);
  if (g_last_find_error != DosError::None) return 0;

  std::fill(info.bytes, info.bytes + FindInfo::kBytes, std::uint8_t{0});
  std::fill(info.bytes + FindInfo::kNameOffset,
            info.bytes + FindInfo::kNameOffset + FindInfo::kNameSize, std::uint8_t{' '});
  for (std::uint16_t i = 0; i < FindInfo::kNameSize && found.name[i] != '\0'; ++i) {
    info.bytes[FindInfo::kNameOffset + i] = static_cast<std::uint8_t>(found.name[i]);
  }
  for (std::uint16_t i = 0; i < 4; ++i) {
    info.bytes[FindInfo::kSizeOffset + i] = static_cast<std::uint8_t>(found.size >> (8u * i));
  }
  info.bytes[FindInfo::kDateOffset] = static_cast<std::uint8_t>(found.date);
  info.bytes[FindInfo::kDateOffset + 1] = static_cast<std::uint8_t>(found.date >> 8u);
  auto value = static_cast<std::uint16_t>(found.time + found.date + 1u);
  return value == 0 ? std::uint16_t{1} : value;
}

DosError FileFindError() { return g_last_find_error; }

std::uint8_t CurrentDrive() { return SysCurrentDrive(); }

}  // namespace dos
