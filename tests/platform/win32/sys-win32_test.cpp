// The Win32 backend of platform/sys.h, and whole runs of arearoll.exe against
// another node: a second Windows process (arearoll_holder.exe) that holds a
// LockFileEx lock or a file open without sharing. Faults come from the
// backend's seam, in a run of this program as arearoll (test_main.cpp).
#include "platform/win32/sys-win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "doslib/file.h"
#include "platform/sys.h"
#include "support/bbs_drive.h"
#include "support/env_guard.h"
#include "support/run_checks.h"
#include "support/program-win32.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace dos {
namespace {

// The size of an open file, -1 when it cannot be measured.
std::int32_t MeasuredSize(Handle h) {
  std::int32_t size = -1;
  return FileSize(h, &size) == DosError::None ? size : -1;
}

using test::BbsDrive;
using test::TypicalDrive;

constexpr const char* kAdding = "\x1b[0;32mAdding areas...";
constexpr const char* kDone = "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n";
// What the report of a wait given up says when the undo put everything back.
constexpr const char* kAsBefore = "Every file is as it was before the run.\r\n";
constexpr DWORD kNewRecord = 41 * 108;  // the first new area record of a TypicalDrive
constexpr DWORD kRunLock = 0x7FFF0000;

// --- The error map ----------------------------------------------------------

TEST(ErrorFromWin32, MapsByContext) {
  using C = Win32Context;
  struct Case {
    DWORD code;
    C context;
    DosError expected;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, C::Open, DosError::None},
      {ERROR_FILE_NOT_FOUND, C::Open, DosError::FileNotFound},
      {ERROR_PATH_NOT_FOUND, C::Open, DosError::PathNotFound},
      {ERROR_INVALID_DRIVE, C::Name, DosError::PathNotFound},
      {ERROR_INVALID_NAME, C::Open, DosError::BadName},
      {ERROR_TOO_MANY_OPEN_FILES, C::Open, DosError::TooManyOpenFiles},
      {ERROR_FILE_EXISTS, C::Open, DosError::FileExists},
      {ERROR_ALREADY_EXISTS, C::Open, DosError::FileExists},
      {ERROR_DISK_FULL, C::Handle, DosError::DiskFull},
      {ERROR_HANDLE_DISK_FULL, C::Handle, DosError::DiskFull},
      {ERROR_DISK_FULL, C::Console, DosError::DiskFull},
      {ERROR_DISK_FULL, C::Replace, DosError::DiskFull},
      // Another node: waited out.
      {ERROR_SHARING_VIOLATION, C::Open, DosError::SharingConflict},
      {ERROR_SHARING_VIOLATION, C::Replace, DosError::SharingConflict},
      {ERROR_LOCK_VIOLATION, C::Handle, DosError::LockViolation},
      {ERROR_LOCK_VIOLATION, C::Lock, DosError::LockViolation},
      {ERROR_DELETE_PENDING, C::Open, DosError::SharingConflict},
      // No locks here: the write goes ahead.
      {ERROR_NOT_SUPPORTED, C::Lock, DosError::LockUnsupported},
      {ERROR_INVALID_FUNCTION, C::Lock, DosError::LockUnsupported},
      {ERROR_NOT_SAME_DEVICE, C::Replace, DosError::NotSameDevice},
      {ERROR_ACCESS_DENIED, C::Handle, DosError::AccessDenied},
      // The reader of the output has gone: nothing to report.
      {ERROR_BROKEN_PIPE, C::Console, DosError::None},
      {ERROR_NO_DATA, C::Console, DosError::None},
      // Critical: the run ends on them at once.
      {ERROR_NOT_READY, C::Open, DosError::DiskNotReady},
      {ERROR_WRITE_PROTECT, C::Handle, DosError::WriteProtected},
      {ERROR_CRC, C::Handle, DosError::DeviceIo},
      {ERROR_GEN_FAILURE, C::Handle, DosError::DeviceIo},
      {ERROR_WRITE_FAULT, C::Handle, DosError::WriteFault},
      {ERROR_UNRECOGNIZED_MEDIA, C::Open, DosError::MediaUnknown},
      {ERROR_SEM_TIMEOUT, C::Handle, DosError::DeviceTimeout},
      {ERROR_OUT_OF_PAPER, C::Console, DosError::OutOfPaper},
      {ERROR_CALL_NOT_IMPLEMENTED, C::Handle, DosError::IllegalFunction},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorFromWin32(c.code, c.context), c.expected) << c.code << " in context " << static_cast<int>(c.context);
  }
}

class SysWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Unset("AREAROLL_WAIT_SECONDS");
    std::string error;
    ASSERT_EQ(test::StartBackend(&error), DosError::None) << error;
    ASSERT_FALSE(dir_.Path().empty());
  }
  void TearDown() override { test::ResetBackendFaults(); }

  std::wstring Wide(const std::string& relative) const { return test::Widen(dir_ / relative); }
  void SetAttributes(const std::string& relative, DWORD attributes) const {
    ASSERT_TRUE(::SetFileAttributesW(Wide(relative).c_str(), attributes)) << relative;
  }

  test::EnvGuard env_;
  test::TempDir dir_;
};

TEST_F(SysWin32Test, AccessDeniedIsToldApartByTheAttributes) {
  dir_.Write("READONLY.DAT", "r");
  SetAttributes("READONLY.DAT", FILE_ATTRIBUTE_READONLY);
  dir_.MakeDir("SUBDIR");
  dir_.Write("PLAIN.DAT", "p");
  // A read-only file and a directory are refused; on a plain file that is
  // there, the file's security denied this user.
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Open, Wide("READONLY.DAT").c_str()),
            DosError::AccessDenied);
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Open, Wide("SUBDIR").c_str()), DosError::AccessDenied);
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Open, Wide("PLAIN.DAT").c_str()),
            DosError::AccessDenied);
  // A replace over a read-only file or a directory cannot take the name; over
  // a plain file, a node holds it open.
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Replace, Wide("READONLY.DAT").c_str()),
            DosError::FileExists);
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Replace, Wide("SUBDIR").c_str()),
            DosError::FileExists);
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, Win32Context::Replace, Wide("PLAIN.DAT").c_str()),
            DosError::SharingConflict);

  // A file deleted while another handle keeps it open is pending deletion:
  // its name comes free once that handle closes, so it is waited for.
  std::wstring pending = Wide("PENDING.DAT");
  HANDLE keeper = ::CreateFileW(pending.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(keeper, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::DeleteFileW(pending.c_str()));
  Handle h = -1;
  // Windows says access denied, and the attributes cannot be read; Wine
  // says sharing violation. Both are a conflict.
  EXPECT_TRUE(IsConflict(SysOpen((dir_ / "PENDING.DAT").c_str(), ShareMode, &h)));
  ::CloseHandle(keeper);
  EXPECT_EQ(SysOpen((dir_ / "PENDING.DAT").c_str(), ShareMode, &h), DosError::FileNotFound);
}

// --- Files -------------------------------------------------------------------

TEST_F(SysWin32Test, AReadOnlyFileIsRefusedAtOnceAndStillRead) {
  std::string path = dir_.Write("USERMSGS", "read only");
  SetAttributes("USERMSGS", FILE_ATTRIBUTE_READONLY);
  env_.Set("AREAROLL_WAIT_SECONDS", "60");
  ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(FileOpen(path, ShareMode), -1);
  EXPECT_EQ(FileLastError(), DosError::AccessDenied);
  EXPECT_LT(::GetTickCount64() - start, 1000u);
  Handle h = FileOpen(path, ReadShareMode);
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_EQ(test::ReadHostFile(path), "read only");
}

// A device opens like a file on Windows: a data file must be one on a disk,
// and a directory is no data file either.
TEST_F(SysWin32Test, ADeviceOrADirectoryIsNoRegularFile) {
  Handle h = -1;
  EXPECT_EQ(SysOpen("NUL", ShareMode, &h), DosError::NotRegularFile);
  EXPECT_EQ(SysCreate("NUL", &h), DosError::NotRegularFile);
  dir_.MakeDir("USERMSGS");
  SysFileFacts facts{};
  ASSERT_EQ(SysStat((dir_ / "USERMSGS").c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.exists);
  EXPECT_FALSE(facts.regular);
  const std::string path = dir_.Write("MSGBASES.DAT", "areas");
  ASSERT_EQ(SysStat(path.c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.regular);
  EXPECT_EQ(facts.size, 5);
}

TEST_F(SysWin32Test, NamesTakeEitherSeparatorAndAnyLetter) {
  ASSERT_TRUE(::CreateDirectoryW(Wide("Grüße").c_str(), nullptr));
  const std::string forward = dir_ / "Grüße/Übersicht.dat";
  Handle h = FileOpen(forward, ShareMode);
  ASSERT_GE(h, 0);
  const std::uint8_t bytes[] = {'o', 'k'};
  EXPECT_EQ(FileAppend(h, bytes), DosError::None);
  FileClose(h);
  std::string backward = forward;
  for (char& c : backward) c = c == '/' ? '\\' : c;
  h = FileOpen(backward, ReadShareMode);
  ASSERT_GE(h, 0);
  EXPECT_EQ(MeasuredSize(h), 2);
  FileClose(h);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(test::Widen(dir_.Path())) / L"Grüße" / L"Übersicht.dat"));
}

TEST_F(SysWin32Test, CurrentDriveAndDirectoryAreWindowsOwn) {
  test::CwdGuard cwd;
  dir_.MakeDir("NODE2");
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide("NODE2").c_str()));
  wchar_t here[MAX_PATH];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH, here);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(SysCurrentDrive(), (here[0] & ~0x20) - L'A');
  char dir[256];
  ASSERT_EQ(SysCurrentDir(dir, sizeof dir), DosError::None);
  std::string expected = (dir_ / "NODE2").substr(2);
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(std::string(dir), expected);
  // A name without a drive or a leading separator is in the current directory.
  Handle h = FileOpen("TEMPFILE.TMP", ShareMode);
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NODE2/TEMPFILE.TMP"));
  char small[4];
  EXPECT_EQ(SysCurrentDir(small, sizeof small), DosError::BadName);
}

TEST_F(SysWin32Test, FindTakesNormalFilesByDosRules) {
  dir_.Write("A.DAT", "a");
  dir_.Write("B.DAT", "hidden");
  SetAttributes("B.DAT", FILE_ATTRIBUTE_HIDDEN);
  dir_.Write("C.DAT", "system");
  SetAttributes("C.DAT", FILE_ATTRIBUTE_SYSTEM);
  dir_.MakeDir("D.DAT");
  dir_.Write("E.DAT", "read only");
  SetAttributes("E.DAT", FILE_ATTRIBUTE_READONLY);
  dir_.Write("F", "no extension");
  dir_.Write("LONGER.DATA", "long extension");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.DAT", {"A.DAT", "E.DAT"}},
      {"?.dat", {"A.DAT", "E.DAT"}},
      {"*.*", {"A.DAT", "E.DAT", "F", "LONGER.DATA"}},
      {"*", {"F"}},
      {"LONGER.DAT", {}},
      {"b.dat", {}},
      {"d.dat", {}},
      {"e.dat", {"E.DAT"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    FindInfo info{};
    for (std::uint16_t found = FileFind(dir_ / c.pattern, info); found != 0; found = FileFind("", info)) {
      std::string name(reinterpret_cast<const char*>(info.bytes + FindInfo::kNameOffset), FindInfo::kNameSize);
      names.push_back(name.substr(0, name.find(' ')));
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST_F(SysWin32Test, LocksConflictBetweenHandles) {
  std::string path = dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  Handle a = FileOpen(path, ShareMode);
  Handle b = FileOpen(path, ShareMode);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(SysLock(a, 216, 108, true), DosError::None);
  EXPECT_EQ(SysLock(b, 216, 108, true), DosError::LockViolation);
  EXPECT_EQ(SysLock(b, 300, 10, true), DosError::LockViolation);  // overlaps
  EXPECT_EQ(SysLock(b, 324, 108, true), DosError::None);          // beside it
  // Past the end of the file, as the run lock is.
  EXPECT_EQ(SysLock(a, kRunLock, 1, true), DosError::None);
  EXPECT_EQ(SysLock(b, kRunLock, 1, true), DosError::LockViolation);
  EXPECT_EQ(SysLock(b, 0, 0, true), DosError::None);  // no bytes: nothing to lock
  EXPECT_EQ(SysLock(a, 216, 108, false), DosError::None);
  EXPECT_EQ(SysLock(b, 216, 108, true), DosError::None);
  FileClose(a);
  FileClose(b);
}

TEST_F(SysWin32Test, SameDiskAndFreeSpaceComeFromTheVolume) {
  dir_.MakeDir("SYSTEM");
  bool same = false;
  EXPECT_EQ(SysSameDisk((dir_ / "TEMPFILE.TMP").c_str(), (dir_ / "SYSTEM/USERMSGS").c_str(), &same), DosError::None);
  EXPECT_TRUE(same);
  std::int32_t free_bytes = 0;
  EXPECT_EQ(SysFreeSpace((dir_ / "SYSTEM/USERMSGS").c_str(), &free_bytes), DosError::None);
  EXPECT_GT(free_bytes, 0);
  EXPECT_EQ(SysFreeSpace((dir_ / "NONE/USERMSGS").c_str(), &free_bytes), DosError::PathNotFound);
  EXPECT_EQ(SysSameDisk((dir_ / "NONE/X").c_str(), (dir_ / "SYSTEM/X").c_str(), &same), DosError::PathNotFound);
  Win32FailNth(Win32Call::DiskFreeSpace, 1, ERROR_NOT_READY);
  EXPECT_EQ(SysFreeSpace((dir_ / "SYSTEM/USERMSGS").c_str(), &free_bytes), DosError::DiskNotReady);
}

TEST_F(SysWin32Test, AFullDiskIsReportedToTheCaller) {
  Handle h = FileOpen(dir_ / "ECHOS.DAT", ShareMode);
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> data(40000, 'e');
  Win32FailNth(Win32Call::WriteFile, 1, ERROR_DISK_FULL);
  EXPECT_EQ(FileAppend(h, data), DosError::DiskFull);
  Win32FailNth(Win32Call::WriteFile, 1, ERROR_HANDLE_DISK_FULL);
  EXPECT_EQ(FileWriteAt(h, 0, data), DosError::DiskFull);
  // A write that moves nothing is a full disk too.
  Win32CallTable().write_file = [](HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) -> BOOL {
    *done = 0;
    return TRUE;
  };
  EXPECT_EQ(FileAppend(h, data), DosError::DiskFull);
  Win32ResetFaults();
  EXPECT_EQ(MeasuredSize(h), 0);
  FileClose(h);
}

// --- Whole runs against another node -----------------------------------------

// Another node: arearoll_holder.exe holding a file, for ms milliseconds or,
// when ms is negative, until the holder is ended.
class Holder {
 public:
  Holder(const std::vector<std::string>& args, long ms) {
    std::wstring line = test::QuoteArgument(Program());
    for (const auto& a : args) line += L" " + test::QuoteArgument(test::Widen(a));
    line += L" " + std::to_wstring(ms);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!::CreatePipe(&read_, &write, &inherit, 0)) return;
    ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write;
    start.hStdError = write;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(Program().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                         &process)) {
      process_ = process.hProcess;
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(write);
    char said[64] = {};
    DWORD n = 0;
    ::ReadFile(read_, said, sizeof said - 1, &n, nullptr);
    held_ = std::strncmp(said, "held", 4) == 0;
    what_ = said;
  }
  ~Holder() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 0);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    if (read_ != nullptr) ::CloseHandle(read_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  const std::string& what() const { return what_; }

 private:
  static std::wstring Program() { return test::ProgramDir() + L"arearoll_holder.exe"; }
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
  bool held_ = false;
  std::string what_;
};

// A TypicalDrive, the files of a clean run on a copy of it, and runs that
// another node disturbs.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = drive_.Take();
    TypicalDrive copy;
    auto r = copy.Run({"C:\\NEW.LST", "/TAGS"});
    ASSERT_EQ(r.code, 0) << r.output;
    done_ = copy.Take();
  }
  std::string Path(const char* relative) const { return drive_ / relative; }
  test::ChildResult Run(const char* wait_seconds) const {
    return drive_.Run({"C:\\NEW.LST", "/TAGS"}, {{"AREAROLL_WAIT_SECONDS", wait_seconds}});
  }
  // A run while another node holds what args say for hold_ms: done, and not
  // before the node let go.
  void ExpectWaitedOut(const std::vector<std::string>& args) {
    constexpr long kHoldMs = 2500;
    test::ChildResult r;
    ULONGLONG start = ::GetTickCount64();
    {
      Holder node(args, kHoldMs);
      ASSERT_TRUE(node.held()) << node.what();
      start = ::GetTickCount64();
      r = Run("30");
    }
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, kDone);
    EXPECT_GE(::GetTickCount64() - start, kHoldMs - 500u);
    EXPECT_EQ(r.errors.rfind("Waiting for another node: ", 0), 0u) << r.errors;
    EXPECT_EQ(drive_.Take(), done_);
  }
  // A run while another node holds what args say for good: it gives up after
  // the bound, with every file as it was, and says so after output.
  // The snapshot is taken once the node has let go, so that it can read
  // what the node held.
  void ExpectGivenUp(const std::vector<std::string>& args, const std::string& output) {
    test::ChildResult r;
    ULONGLONG elapsed = 0;
    {
      Holder node(args, -1);
      ASSERT_TRUE(node.held()) << node.what();
      ULONGLONG start = ::GetTickCount64();
      r = Run("3");
      elapsed = ::GetTickCount64() - start;
    }
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_EQ(r.output, output + kAsBefore);
    EXPECT_LT(elapsed, 15000u);
    EXPECT_EQ(drive_.Take(), before_);
  }

  TypicalDrive drive_;
  test::Snapshot before_;
  test::Snapshot done_;
};

TEST_F(NodeTest, ALockOnANewRecordIsWaitedOut) {
  ExpectWaitedOut({"lock", Path(test::kAreaFile), std::to_string(kNewRecord), "108"});
}

TEST_F(NodeTest, ALockOnANewRecordOutlastingTheBoundIsUndone) {
  ExpectGivenUp({"lock", Path(test::kAreaFile), std::to_string(kNewRecord), "108"},
                std::string(kAdding) +
                    "\r\nGave up waiting for another node in writing a record of "
                    "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n");
}

TEST_F(NodeTest, AFileOpenWithoutSharingIsWaitedOut) {
  ExpectWaitedOut({"deny", Path(test::kUserFile)});
}

TEST_F(NodeTest, AFileOpenWithoutSharingOutlastingTheBoundIsUndone) {
  ExpectGivenUp({"deny", Path(test::kUserFile)},
                std::string(kAdding) +
                    "\r\nGave up waiting for another node in opening C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n");
}

// A node that keeps USERMSGS open, sharing reads and writes but not
// deletion: Windows does not replace the file under it.
TEST_F(NodeTest, AUserFileHeldOpenAtTheReplaceIsWaitedOut) {
  ExpectWaitedOut({"open", Path(test::kUserFile)});
}

TEST_F(NodeTest, AUserFileHeldOpenPastTheBoundIsUndone) {
  ExpectGivenUp({"open", Path(test::kUserFile)},
                std::string(kAdding) +
                    "Updating user Last-Read's for 3 areas...\r\nGave up waiting for another node in renaming "
                    "TEMPFILE.TMP\r\n");
  EXPECT_FALSE(std::filesystem::exists(drive_ / "TEMPFILE.TMP"));
}

TEST_F(NodeTest, AnotherRunsLockIsWaitedForAndGivenUp) {
  Holder other_run({"lock", Path(test::kAreaFile), std::to_string(kRunLock), "1"}, -1);
  ASSERT_TRUE(other_run.held()) << other_run.what();
  auto r = Run("4");
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output, std::string(kAdding) +
                          "\r\nGave up waiting for another run in taking the run lock on "
                          "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n" + kAsBefore);
  EXPECT_EQ(r.errors, "Waiting for another run of arearoll: C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT...\r\n");
  EXPECT_EQ(drive_.Take(), before_);
}

TEST_F(NodeTest, CheckJudgesNothingWhileARunHoldsTheLock) {
  Holder other_run({"lock", Path(test::kAreaFile), std::to_string(kRunLock), "1"}, -1);
  ASSERT_TRUE(other_run.held()) << other_run.what();
  auto r = drive_.Run({"/CHECK"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.output, "A run holds the run lock: the files are mid-run; nothing judged.\r\n");
}

// --- What the run keeps of USERMSGS ----------------------------------------------

std::wstring DaclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  LPWSTR text = nullptr;
  std::wstring out = L"(none)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return out;
}

TEST(UserFile, KeepsItsAttributesAndAccessList) {
  TypicalDrive drive;
  const std::wstring users = test::Widen(drive / test::kUserFile);
  ASSERT_TRUE(::SetFileAttributesW(users.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Everyone and the system may do anything; nothing inherited.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                     &wanted, nullptr));
  ASSERT_TRUE(::SetFileSecurityW(users.c_str(), DACL_SECURITY_INFORMATION, wanted));
  ::LocalFree(wanted);
  const std::wstring dacl = DaclText(users);
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kUserFile), test::ExpectedWidened(drive.users, 41, 3));
  EXPECT_EQ(::GetFileAttributesW(users.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(DaclText(users), dacl);
}

// --- Faults through the seam ------------------------------------------------------

// Runs this program as arearoll on drive, with the nth call of which failing
// with code (test_main.cpp).
test::ChildResult RunFailing(const BbsDrive& drive, Win32Call which, int nth, DWORD code) {
  std::string letter(1, drive.Path()[0]);
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  test::ChildResult r = test::RunWindowsProgram(
      std::wstring(self, n),
      {"--run", std::to_string(static_cast<int>(which)), std::to_string(nth), std::to_string(code), letter + ":\\NEW.LST",
       "/TAGS"},
      drive.Path(), {});
  return r;
}

// A failure of the nth call of a kind ends the run soundly, whatever n, as
// on the host.
void ExpectEveryFailureSound(Win32Call which, DWORD code, const char* report, int at_least) {
  TypicalDrive drive;
  const test::Snapshot before = drive.Take();
  TypicalDrive copy;
  ASSERT_EQ(copy.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  test::ExpectEveryFailureSound(
      drive, before, copy.Take(), [&](int nth) { return RunFailing(drive, which, nth, code); }, report, at_least);
}

TEST(FailingRun, AFullDiskAtAnyWriteLeavesEveryFileAsItWas) {
  // The run record, the area records, the echo tags, the user records and
  // the record again: each file's bytes of a short list go in one write.
  ExpectEveryFailureSound(Win32Call::WriteFile, ERROR_DISK_FULL, "\r\nDisk full in ", 5);
  ExpectEveryFailureSound(Win32Call::WriteFile, ERROR_HANDLE_DISK_FULL, "\r\nDisk full in ", 5);
}

TEST(FailingRun, AFailedFlushLeavesEveryFileAsItWas) {
  ExpectEveryFailureSound(Win32Call::FlushFileBuffers, ERROR_IO_DEVICE, "\r\nDevice I/O error in ", 4);
}

TEST(FailingRun, AFailedReplaceLeavesEveryFileAsItWas) {
  struct Case {
    DWORD code;
    const char* report;
  };
  const Case cases[] = {
      {ERROR_NOT_SAME_DEVICE, "\r\nRename across disks in renaming TEMPFILE.TMP to "},
      {ERROR_DISK_FULL, "\r\nDisk full in renaming TEMPFILE.TMP to "},
      {ERROR_WRITE_PROTECT, "\r\nPermission denied in renaming TEMPFILE.TMP"},
  };
  for (const auto& c : cases) {
    TypicalDrive drive;
    const test::Snapshot before = drive.Take();
    // The replace of USERMSGS is the run's one move.
    auto r = RunFailing(drive, Win32Call::MoveFile, 1, c.code);
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    EXPECT_EQ(drive.Take(), before) << c.code << ": " << r.output;
  }
}

}  // namespace
}  // namespace dos
