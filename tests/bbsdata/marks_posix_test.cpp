// Nodes that keep writing users' last-read marks while a run widens
// USERMSGS, or /UNDO narrows it: every mark written into the old file before
// the replacement is in the new one, and a mark written into the new file is
// never overwritten by an older one. The nodes are threads of this process,
// each on its own descriptor and open-file-description locks, as the BBS's
// record routines do: open USERMSGS, lock one user's record at the width of
// the file open, write, unlock, close. Only what is certain is asserted:
// whether a write landed in the old file while it still had the name is
// seen by the node itself, by the file's identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bbs_drive.h"
#include "support/node_locks.h"
#include "support/node_marks.h"
#include "support/records.h"

namespace {

using test::BbsDrive;

constexpr int kUsers = 2000;
constexpr int kOldAreas = 400;
constexpr int kAdded = 3;
constexpr int kAreaRecordBytes = 108;

using test::Written;

// The users of the USERMSGS that the nodes write.
int g_users = kUsers;

// One mark for area 1 of a user, the way a node writes it: the record width
// is the file's size over the users.
bool WriteMark(const std::string& path, int user, std::uint32_t mark, Written* out) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat facts {};
  bool ok = ::fstat(fd, &facts) == 0 && facts.st_size % g_users == 0;
  const off_t width = facts.st_size / g_users;
  ok = ok && test::NodeLock(fd, user * width, width, F_WRLCK);
  ok = ok && ::pwrite(fd, &mark, sizeof mark, user * width) == static_cast<ssize_t>(sizeof mark);
  ok = ok && test::NodeLock(fd, user * width, width, F_UNLCK);
  *out = {user, mark, facts.st_ino, test::InodeOf(path) == facts.st_ino};
  ::close(fd);
  return ok;
}

// Runs tail with four nodes writing throughout, pause between each node's
// writes; checks USERMSGS against model (of areas areas) with the nodes'
// marks.
void ExpectNoMarkLost(BbsDrive& drive, const std::vector<std::string>& tail, const std::string& model, int areas,
                      std::uint32_t phase, std::chrono::microseconds pause) {
  const auto path = drive / test::kUserFile;
  const std::uint64_t old = test::InodeOf(path);
  test::ExpectNoMarkLost(path, WriteMark, old, drive / test::kUserFile, g_users,
                         [&] { return test::RunProgram(tail, drive.Path()); }, model, areas, phase, pause);
}

// Busy nodes keep USERMSGS open nearly all the time; sparse ones mostly
// leave it closed, so that a run finds it free and watches its openings,
// and they open it during the copy.
TEST(NodesWriting, NoMarkIsLostWhileARunWidensUsermsgsOrAnUndoNarrowsIt) {
  for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(5000)}) {
    SCOPED_TRACE(pause.count() > 0 ? "sparse nodes" : "busy nodes");
    test::AtEachShape<BbsDrive>(
        {{kUsers, kOldAreas, kAdded}, {32767, 100, 3}, {2000, 6000, 500}}, &g_users,
        [&](BbsDrive& drive, const std::vector<std::string>& tail, const std::string& model, int areas,
            std::uint32_t phase) { ExpectNoMarkLost(drive, tail, model, areas, phase, pause); });
  }
}

// A run held at its first area record, its copy made: a node edits that
// record. The carry-over is kept from a user's record by a lock in the old
// file, which the run keeps open across the rename.
class HostHolder : public test::RunHolder {
 public:
  explicit HostHolder(const BbsDrive& drive)
      : areas_(drive / test::kAreaFile), path_(drive / test::kUserFile), temp_(drive / "TEMPFILE.TMP") {}
  ~HostHolder() override {
    LetGo();
    if (areas_fd_ >= 0) ::close(areas_fd_);
  }
  bool Hold() override {
    old_ = test::InodeOf(path_);
    areas_fd_ = ::open(areas_.c_str(), O_RDWR | O_CLOEXEC);
    return areas_fd_ >= 0 && test::NodeLock(areas_fd_, kFirstNew, kAreaRecordBytes, F_WRLCK);
  }
  std::int64_t CopySize() override {
    struct stat facts {};
    return ::stat(temp_.c_str(), &facts) == 0 ? facts.st_size : -1;
  }
  bool Write(int user, std::uint32_t mark, Written* out) override { return WriteMark(path_, user, mark, out); }
  bool HoldUser(int user) override {
    old_fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    held_ = off_t{user} * 5 * kOldAreas;
    return old_fd_ >= 0 && test::NodeLock(old_fd_, held_, 5 * kOldAreas, F_WRLCK);
  }
  bool Release() override { return areas_fd_ >= 0 && test::NodeLock(areas_fd_, kFirstNew, kAreaRecordBytes, F_UNLCK); }
  bool Replaced() override { return test::InodeOf(path_) != old_; }
  bool WriteNewer(int user, std::uint32_t mark, Written* out) override { return WriteMark(path_, user, mark, out); }
  bool LetGo() override {
    if (old_fd_ < 0) return false;
    const bool ok = test::NodeLock(old_fd_, held_, 5 * kOldAreas, F_UNLCK);
    ::close(old_fd_);
    old_fd_ = -1;
    return ok;
  }

 private:
  static constexpr off_t kFirstNew = off_t{kOldAreas} * kAreaRecordBytes;
  std::string areas_, path_, temp_;
  ino_t old_ = 0;
  int areas_fd_ = -1;
  int old_fd_ = -1;
  off_t held_ = 0;
};

// Marks written into the old file while the run waits at its first area
// record, its copy made, are carried over; and a mark that a node writes
// into the new file before the carry-over comes to that user stays.
TEST(NodesWriting, MarksWrittenAfterTheCopyAreCarriedAndNewerOnesStay) {
  BbsDrive drive;
  drive.WriteAreas(kOldAreas);
  const std::string users = drive.WriteUsers(kUsers, kOldAreas);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  const std::string path = drive / test::kUserFile;
  HostHolder holder(drive);
  test::ExpectLateMarksCarried(
      holder, [&] { return test::RunProgram({"C:\\NEW.LST", "/TAGS"}, drive.Path()); },
      std::int64_t{kUsers} * 5 * (kOldAreas + kAdded), test::InodeOf(path), path,
      test::ExpectedWidened(users, kOldAreas, kAdded), kOldAreas + kAdded, 0);
}

}  // namespace
