// The report of a wait given up, and what it says of the files, where a POSIX
// host can hold a lock as another node or run does (an open-file-description
// lock) and make a step of the undo fail through the POSIX seam. The Windows
// tests meet a node's lock in tests/platform/win32.


#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"

namespace {

constexpr const char* kAsBefore = "Every file is as it was before the run.\r\n";
constexpr const char* kAdding = "\x1b[0;32mAdding areas...";

// A lock on bytes of MSGBASES.DAT, as another node or run holds it, for as
// long as the object lives.
class HeldLock {
 public:
  HeldLock(const std::string& path, off_t start, off_t length) : fd_(::open(path.c_str(), O_RDWR)) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST(WaitGivenUp, SaysThatEveryFileIsAsBeforeOnlyWhereItIs) {
  constexpr off_t kFirstNewRecord = 41 * 108;
  const std::string area_report = "\r\nGave up waiting for another node in writing a record of "
                                  "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n";
  struct Case {
    const char* what;
    off_t lock_start;
    off_t lock_length;
    std::function<void(test::BbsDrive&)> before_run;
    std::function<void()> faults;  // in the run's process, before it starts
    std::string says;              // what the console holds
    bool as_before;                // whether the drive is as it was, and the report says so
  };
  const auto none = [](test::BbsDrive&) {};
  const auto no_faults = [] {};
  const Case cases[] = {
      {"another run's lock", 0x7FFF0000, 1, none, no_faults,
       std::string(kAdding) + "\r\nGave up waiting for another run in taking the run lock on "
                              "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n" + kAsBefore,
       true},
      {"a node's lock on the first new record", kFirstNewRecord, 108, none, no_faults,
       kAdding + area_report + kAsBefore, true},
      // The run removed a leftover TEMPFILE.TMP before it waited.
      {"a node's lock, after a leftover was removed", kFirstNewRecord, 108,
       [](test::BbsDrive& d) { d.Write("TEMPFILE.TMP", "left over"); }, no_faults, kAdding + area_report, false},
      {"a node's lock, after the repair of a torn run record", kFirstNewRecord, 108,
       [](test::BbsDrive& d) { d.Write(test::kRunRecord, "ARUN torn"); }, no_faults,
       std::string(kAdding) + "\r\nRemoved a torn run record: the run that wrote it had changed nothing.\r\n" +
           area_report + "The repair of the cut-off run stays.\r\n",
       false},
      // The run's TEMPFILE.TMP cannot be removed (the first removal is of
      // a leftover, and finds none): the undo is not whole.
      {"a node's lock, and the undo cut short", kFirstNewRecord, 108, none,
       [] { dos::PosixFailNth(dos::PosixCall::Unlink, 2, EIO); },
       kAdding + area_report + "Not put back: TEMPFILE.TMP (Device I/O error)\r\n", false},
  };
  for (const auto& c : cases) {
    test::TypicalDrive drive;
    c.before_run(drive);
    const test::Snapshot before = drive.Take();
    HeldLock lock(drive / test::kAreaFile, c.lock_start, c.lock_length);
    ASSERT_TRUE(lock.held()) << c.what;
    auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [&] {
      ::setenv("AREAROLL_WAIT_SECONDS", "0", 1);
      c.faults();
    });
    EXPECT_EQ(r.code, 255) << c.what;
    if (c.as_before) {
      EXPECT_EQ(r.output, c.says) << c.what;
      EXPECT_EQ(drive.Take(), before) << c.what;
    } else {
      EXPECT_EQ(r.output.substr(0, c.says.size()), c.says) << c.what;
      EXPECT_EQ(r.output.find(kAsBefore), std::string::npos) << c.what << ": " << r.output;
    }
  }
}

}  // namespace
