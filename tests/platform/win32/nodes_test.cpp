// Nodes that keep writing users' last-read marks while arearoll.exe widens
// USERMSGS, or /UNDO narrows it, under Windows: every mark written into the
// old file before the replacement is in the new one, and a mark written into
// the new file is never overwritten by an older one. The nodes are threads
// of this process, each on its own handle, as the BBS's record routines do:
// open USERMSGS shared, lock one user's record under LockFileEx at the width
// of the file open, write, unlock, close. Only what is certain is asserted:
// whether a write landed in the old file while it still had the name is
// seen by the node itself, by the file's identity.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_drive.h"
#include "support/node_marks.h"
#include "support/program-win32.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::Written;

constexpr int kUsers = 2000;
constexpr int kOldAreas = 400;

// The users of the USERMSGS that the nodes write.
int g_users = kUsers;

std::uint64_t IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return 0;
  return std::uint64_t{info.nFileIndexHigh} << 32u | info.nFileIndexLow;
}

// The identity of the file that path names now, or 0 where it names nothing.
std::uint64_t IdentityOf(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const std::uint64_t id = IdentityOfHandle(h);
  ::CloseHandle(h);
  return id;
}

// One mark for area 1 of a user, the way a node writes it: the record width
// is the file's size over the users.
bool WriteMark(const std::wstring& path, int user, std::uint32_t mark, Written* out) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = ::GetFileSizeEx(h, &size) && size.QuadPart % g_users == 0;
  const auto at = static_cast<std::uint64_t>(user) * static_cast<std::uint64_t>(size.QuadPart / g_users);
  const auto width = static_cast<DWORD>(size.QuadPart / g_users);
  OVERLAPPED range{};
  range.Offset = static_cast<DWORD>(at);
  range.OffsetHigh = static_cast<DWORD>(at >> 32u);
  ok = ok && ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, width, 0, &range);
  OVERLAPPED write_at = range;
  DWORD wrote = 0;
  ok = ok && ::WriteFile(h, &mark, sizeof mark, &wrote, &write_at) && wrote == sizeof mark;
  ok = ok && ::UnlockFileEx(h, 0, width, 0, &range);
  const std::uint64_t own = IdentityOfHandle(h);
  *out = {user, mark, own, IdentityOf(path) == own};
  ::CloseHandle(h);
  return ok;
}

// A node's write and then a pause, as a BBS node makes between writes:
// under Wine a file that any node holds open cannot be replaced, and the
// run waits for a moment when none does.
bool WriteMarkAndPause(const std::wstring& path, int user, std::uint32_t mark, Written* out) {
  const bool ok = WriteMark(path, user, mark, out);
  ::Sleep(20);
  return ok;
}

// Runs tail with four nodes writing throughout; checks USERMSGS against
// model (of areas areas) with the nodes' marks.
void ExpectNoMarkLost(BbsDrive& drive, const std::vector<std::string>& tail, const std::string& model, int areas,
                      std::uint32_t phase) {
  const auto path = test::Widen(drive / test::kUserFile);
  const std::uint64_t old = IdentityOf(path);
  ASSERT_NE(old, 0u);
  test::ExpectNoMarkLost(path, WriteMarkAndPause, old, drive / test::kUserFile, g_users,
                         [&] { return drive.Run(tail); }, model, areas, phase);
  // The old file's second name is gone with the run.
  EXPECT_EQ(IdentityOf(path + L".$$$"), 0u);
}

// At a small USERMSGS and at the bench's shapes.
TEST(NodesWriting, NoMarkIsLostWhileARunWidensUsermsgsOrAnUndoNarrowsIt) {
  test::AtEachShape<BbsDrive>(
      {{kUsers, kOldAreas, 3}, {32767, 100, 3}, {2000, 6000, 500}, {32767, 1000, 3}}, &g_users,
      [&](BbsDrive& drive, const std::vector<std::string>& tail, const std::string& model, int areas,
          std::uint32_t phase) { ExpectNoMarkLost(drive, tail, model, areas, phase); });
}

// A run held by a node that has USERMSGS open, once the copy is whole:
// Windows does not replace a file that any handle holds open, so no node's
// handle of the old file may stay open across the replacement. The
// carry-over is kept from a user's record instead by a lock in the new
// file, taken through TEMPFILE.TMP before it has the name USERMSGS, on a
// handle that lets it be renamed: the node that holds that record writes a
// newer mark there once the new file has the name, before the carry-over
// can come to it.
class WindowsHolder : public test::RunHolder {
 public:
  explicit WindowsHolder(BbsDrive& drive)
      : path_(test::Widen(drive / test::kUserFile)), temp_(test::Widen(drive / "TEMPFILE.TMP")) {}
  ~WindowsHolder() override {
    Release();
    LetGo();
  }
  bool Hold() override {
    old_ = IdentityOf(path_);
    open_ = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          0, nullptr);
    return old_ != 0 && open_ != INVALID_HANDLE_VALUE;
  }
  // By name, without opening the file.
  std::int64_t CopySize() override {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!::GetFileAttributesExW(temp_.c_str(), GetFileExInfoStandard, &facts)) return -1;
    return static_cast<std::int64_t>(std::uint64_t{facts.nFileSizeHigh} << 32u | facts.nFileSizeLow);
  }
  bool Write(int user, std::uint32_t mark, Written* out) override { return WriteMark(path_, user, mark, out); }
  bool HoldUser(int user) override {
    held_ = ::CreateFileW(temp_.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    if (held_ == INVALID_HANDLE_VALUE || !::GetFileSizeEx(held_, &size) || size.QuadPart % kUsers != 0) return false;
    width_ = static_cast<DWORD>(size.QuadPart / kUsers);
    range_ = {};
    range_.Offset = static_cast<DWORD>(std::uint64_t{width_} * static_cast<std::uint64_t>(user));
    held_user_ = user;
    return ::LockFileEx(held_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, width_, 0, &range_) != 0;
  }
  bool Release() override {
    if (open_ == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(open_);
    open_ = INVALID_HANDLE_VALUE;
    return true;
  }
  // TEMPFILE.TMP's name is asked for without opening anything: a handle of
  // USERMSGS would keep the run from the replacement.
  bool Replaced() override {
    return ::GetFileAttributesW(temp_.c_str()) == INVALID_FILE_ATTRIBUTES && IdentityOf(path_) != old_;
  }
  bool WriteNewer(int user, std::uint32_t mark, Written* out) override {
    if (user != held_user_) return WriteMark(path_, user, mark, out);
    OVERLAPPED at = range_;
    DWORD wrote = 0;
    const bool ok = ::WriteFile(held_, &mark, sizeof mark, &wrote, &at) && wrote == sizeof mark;
    const std::uint64_t own = IdentityOfHandle(held_);
    *out = {user, mark, own, IdentityOf(path_) == own};
    return ok;
  }
  bool LetGo() override {
    if (held_ == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::UnlockFileEx(held_, 0, width_, 0, &range_) != 0;
    ::CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  std::wstring path_, temp_;
  std::uint64_t old_ = 0;
  HANDLE open_ = INVALID_HANDLE_VALUE;
  HANDLE held_ = INVALID_HANDLE_VALUE;
  int held_user_ = -1;
  DWORD width_ = 0;
  OVERLAPPED range_{};
};

// A run held once its copy is whole, and then an /UNDO held so: marks
// written into the old file then are carried over, and a mark that a node
// writes into the new file before the carry-over comes to that user stays.
TEST(NodesWriting, MarksWrittenAfterTheCopyAreCarriedAndNewerOnesStay) {
  constexpr int kAdded = 3;
  BbsDrive drive;
  drive.WriteAreas(kOldAreas);
  const std::string users = drive.WriteUsers(kUsers, kOldAreas);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  const std::string file = drive / test::kUserFile;
  const auto held = [&](const std::vector<std::string>& tail, const std::string& model, int areas,
                        std::uint32_t phase) {
    WindowsHolder holder(drive);
    test::ExpectLateMarksCarried(
        holder, [&] { return drive.Run(tail); }, std::int64_t{kUsers} * 5 * areas,
        IdentityOf(test::Widen(file)), file, model, areas, phase);
    // The old file's second name is gone with the run.
    EXPECT_EQ(IdentityOf(test::Widen(file) + L".$$$"), 0u);
  };
  held({"C:\\NEW.LST", "/TAGS"}, test::ExpectedWidened(users, kOldAreas, kAdded), kOldAreas + kAdded, 1);
  if (HasFailure()) return;
  held({"/UNDO"}, test::NarrowedUsers(test::ReadHostFile(file), kUsers, kOldAreas, kAdded), kOldAreas, 2);
}

}  // namespace
