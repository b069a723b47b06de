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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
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

using test::WithMarks;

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
  struct Case {
    int users;
    int old_areas;
    int added;
  };
  const Case cases[] = {{kUsers, kOldAreas, kAdded}, {32767, 100, 3}, {2000, 6000, 500}};
  for (const Case& c : cases) {
    for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(5000)}) {
      SCOPED_TRACE(std::to_string(c.users) + " x " + std::to_string(c.old_areas) + " + " + std::to_string(c.added) +
                   (pause.count() > 0 ? ", sparse nodes" : ", busy nodes"));
      BbsDrive drive;
      drive.WriteAreas(c.old_areas);
      g_users = c.users;
      test::ExpectNoMarkLostWideningThenNarrowing(
          drive, drive.WriteUsers(c.users, c.old_areas), c.users, c.old_areas,
          [&](const std::vector<std::string>& tail, const std::string& model, int areas, std::uint32_t phase) {
            ExpectNoMarkLost(drive, tail, model, areas, phase, pause);
          },
          c.added);
      g_users = kUsers;
    }
  }
}

// A run that waits at its first area record, its copy made: marks written
// into the old file then are carried over; and a mark that a node writes
// into the new file before the carry-over comes to that user stays.
TEST(NodesWriting, MarksWrittenAfterTheCopyAreCarriedAndNewerOnesStay) {
  BbsDrive drive;
  drive.WriteAreas(kOldAreas);
  const std::string users = drive.WriteUsers(kUsers, kOldAreas);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  const std::string path = drive / test::kUserFile;
  const int new_length = 5 * (kOldAreas + kAdded);
  const ino_t old = test::InodeOf(path);

  // The first new area record is locked, as a node editing it would.
  const int areas_fd = ::open((drive / test::kAreaFile).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(areas_fd, 0);
  ASSERT_TRUE(test::NodeLock(areas_fd, off_t{kOldAreas} * kAreaRecordBytes, kAreaRecordBytes, F_WRLCK));
  test::ChildResult r;
  std::thread run([&] { r = test::RunProgram({"C:\\NEW.LST", "/TAGS"}, drive.Path()); });
  // Its copy is whole: TEMPFILE.TMP has every widened record.
  const std::string temp = drive / "TEMPFILE.TMP";
  struct stat facts {};
  for (int i = 0; i < 60000 && !(::stat(temp.c_str(), &facts) == 0 && facts.st_size == off_t{kUsers} * new_length);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(facts.st_size, off_t{kUsers} * new_length);

  std::map<int, std::uint32_t> marks;
  for (int user = 1; user <= 10; ++user) {
    Written w{};
    ASSERT_TRUE(WriteMark(path, user, 0xA0000000u + static_cast<std::uint32_t>(user), &w));
    ASSERT_TRUE(w.named && w.file == old);
    marks[user] = w.mark;
  }
  // User 5's record in the old file stays locked: the carry-over waits there
  // until a node has written a newer mark into the new file.
  const int old_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  ASSERT_TRUE(test::NodeLock(old_fd, off_t{5} * 5 * kOldAreas, 5 * kOldAreas, F_WRLCK));
  ASSERT_TRUE(test::NodeLock(areas_fd, off_t{kOldAreas} * kAreaRecordBytes, kAreaRecordBytes, F_UNLCK));
  for (int i = 0; i < 60000 && test::InodeOf(path) == old; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(test::InodeOf(path), old);
  for (int user : {5, 12}) {
    Written w{};
    ASSERT_TRUE(WriteMark(path, user, 0xB0000000u + static_cast<std::uint32_t>(user), &w));
    ASSERT_NE(w.file, old);
    marks[user] = w.mark;
  }
  ASSERT_TRUE(test::NodeLock(old_fd, off_t{5} * 5 * kOldAreas, 5 * kOldAreas, F_UNLCK));
  run.join();
  ::close(old_fd);
  ::close(areas_fd);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(path),
            WithMarks(test::ExpectedWidened(users, kOldAreas, kAdded), kOldAreas + kAdded, marks));
}

}  // namespace
