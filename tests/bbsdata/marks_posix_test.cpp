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
#include "support/records.h"

namespace {

using test::BbsDrive;

constexpr int kUsers = 2000;
constexpr int kOldAreas = 400;
constexpr int kAdded = 3;
constexpr int kAreaRecordBytes = 108;

// One write of a node: the user, the mark, the file it went into, and
// whether that file still had the name USERMSGS once the write was done.
struct Written {
  int user;
  std::uint32_t mark;
  ino_t file;
  bool named;
};

// Locks (or unlocks) bytes of an open file for other descriptors, waiting.
bool Lock(int fd, off_t start, off_t length, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// One mark for area 1 of a user, the way a node writes it: the record width
// is the file's size over the users.
bool WriteMark(const std::string& path, int user, std::uint32_t mark, Written* out) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat facts {};
  bool ok = ::fstat(fd, &facts) == 0 && facts.st_size % kUsers == 0;
  const off_t width = facts.st_size / kUsers;
  ok = ok && Lock(fd, user * width, width, F_WRLCK);
  ok = ok && ::pwrite(fd, &mark, sizeof mark, user * width) == static_cast<ssize_t>(sizeof mark);
  ok = ok && Lock(fd, user * width, width, F_UNLCK);
  *out = {user, mark, facts.st_ino, InodeOf(path) == facts.st_ino};
  ::close(fd);
  return ok;
}

std::uint32_t MarkIn(const std::string& users, int user, int areas) {
  std::uint32_t mark = 0;
  std::memcpy(&mark, users.data() + static_cast<std::size_t>(user) * 5 * areas, sizeof mark);
  return mark;
}

// USERMSGS of areas areas as expected: model, with each user's mark for
// area 1 as marks has it.
std::string WithMarks(std::string model, int areas, const std::map<int, std::uint32_t>& marks) {
  for (const auto& [user, mark] : marks) {
    std::memcpy(model.data() + static_cast<std::size_t>(user) * 5 * areas, &mark, sizeof mark);
  }
  return model;
}

// Nodes writing marks in turns until stopped: node n writes the users
// n, n + nodes, ..., each mark its node, the phase of the test and a
// sequence number, so that no mark is ever written twice. (A node that
// writes into the new file exactly the bytes that the copy made there
// cannot be told from no write, and may be overwritten: doc/DESIGN.md.)
class Nodes {
 public:
  Nodes(std::string path, int nodes, std::uint32_t phase)
      : path_(std::move(path)), logs_(static_cast<std::size_t>(nodes)) {
    for (int n = 0; n < nodes; ++n) {
      threads_.emplace_back([this, n, nodes, phase] {
        std::uint32_t seq = 0;
        for (int user = n; !stop_; user = (user + nodes) % kUsers) {
          Written w{};
          const std::uint32_t mark = (static_cast<std::uint32_t>(n + 1) << 28) | phase << 24 | ++seq;
          if (WriteMark(path_, user, mark, &w)) logs_[static_cast<std::size_t>(n)].push_back(w);
        }
      });
    }
  }
  // Stops the nodes; their writes, each node's in order.
  std::vector<std::vector<Written>> Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    return logs_;
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<Written>> logs_;
  std::vector<std::thread> threads_;
};

// What the nodes' writes tell of each user's final mark, for a run that
// replaced the file old: the last write into the new file stands; else the
// last write into the old file made while it had the name; a write into the
// old file after that may be lost, and then no mark is certain.
std::map<int, std::uint32_t> CertainMarks(const std::vector<std::vector<Written>>& logs, ino_t old,
                                          std::map<int, std::uint32_t> marks, std::map<int, bool>* uncertain,
                                          int* carried) {
  for (const auto& log : logs) {
    for (const Written& w : log) {
      if (w.file != old) {
        marks[w.user] = w.mark;
        (*uncertain)[w.user] = false;
      } else if (w.named) {
        marks[w.user] = w.mark;
        (*uncertain)[w.user] = false;
        ++*carried;
      } else {
        (*uncertain)[w.user] = true;
      }
    }
  }
  return marks;
}

// Runs tail with four nodes writing throughout; checks USERMSGS against
// model (of areas areas) with the nodes' marks.
void ExpectNoMarkLost(BbsDrive& drive, const std::vector<std::string>& tail, const std::string& model, int areas,
                      std::uint32_t phase) {
  const std::string path = drive / test::kUserFile;
  const ino_t old = InodeOf(path);
  Nodes nodes(path, 4, phase);
  const test::ChildResult r = test::RunProgram(tail, drive.Path());
  const auto logs = nodes.Stop();
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string now = test::ReadHostFile(path);
  ASSERT_EQ(now.size(), model.size());
  std::map<int, bool> uncertain;
  int before_replacement = 0;
  const auto marks = CertainMarks(logs, old, {}, &uncertain, &before_replacement);
  std::map<int, std::uint32_t> found = marks;
  for (const auto& [user, late] : uncertain) {
    if (late) found[user] = MarkIn(now, user, areas);
  }
  for (const auto& [user, mark] : marks) {
    if (!uncertain[user]) {
      // The user's writes, each as its sequence number, o or n for the old
      // or the new file, + while the file had the name.
      std::string writes;
      for (const auto& log : logs) {
        for (const Written& w : log) {
          if (w.user != user) continue;
          writes += " " + std::to_string(w.mark & 0xFFFFFFu) + (w.file == old ? "o" : "n") + (w.named ? "+" : "-");
        }
      }
      EXPECT_EQ(MarkIn(now, user, areas), mark) << "user " << user << ":" << writes;
    }
  }
  // Apart from the marks, every byte is the copy's.
  EXPECT_EQ(now, WithMarks(model, areas, found));
}

TEST(NodesWriting, NoMarkIsLostWhileARunWidensUsermsgsOrAnUndoNarrowsIt) {
  BbsDrive drive;
  drive.WriteAreas(kOldAreas);
  const std::string users = drive.WriteUsers(kUsers, kOldAreas);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  // The widened file: the copy's bytes, with the marks the nodes left in the
  // old file before the run as it found them.
  ExpectNoMarkLost(drive, {"C:\\NEW.LST", "/TAGS"}, test::ExpectedWidened(users, kOldAreas, kAdded),
                   kOldAreas + kAdded, 1);
  if (::testing::Test::HasFailure()) return;
  const std::string widened = test::ReadHostFile(drive / test::kUserFile);
  std::string narrowed;
  for (int u = 0; u < kUsers; ++u) {
    const std::size_t at = static_cast<std::size_t>(u) * 5 * (kOldAreas + kAdded);
    narrowed += widened.substr(at, 4 * kOldAreas);
    narrowed += widened.substr(at + 4 * (kOldAreas + kAdded), kOldAreas);
  }
  ExpectNoMarkLost(drive, {"/UNDO"}, narrowed, kOldAreas, 2);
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
  const ino_t old = InodeOf(path);

  // The first new area record is locked, as a node editing it would.
  const int areas_fd = ::open((drive / test::kAreaFile).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(areas_fd, 0);
  ASSERT_TRUE(Lock(areas_fd, off_t{kOldAreas} * kAreaRecordBytes, kAreaRecordBytes, F_WRLCK));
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
  ASSERT_TRUE(Lock(old_fd, off_t{5} * 5 * kOldAreas, 5 * kOldAreas, F_WRLCK));
  ASSERT_TRUE(Lock(areas_fd, off_t{kOldAreas} * kAreaRecordBytes, kAreaRecordBytes, F_UNLCK));
  for (int i = 0; i < 60000 && InodeOf(path) == old; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(InodeOf(path), old);
  for (int user : {5, 12}) {
    Written w{};
    ASSERT_TRUE(WriteMark(path, user, 0xB0000000u + static_cast<std::uint32_t>(user), &w));
    ASSERT_NE(w.file, old);
    marks[user] = w.mark;
  }
  ASSERT_TRUE(Lock(old_fd, off_t{5} * 5 * kOldAreas, 5 * kOldAreas, F_UNLCK));
  run.join();
  ::close(old_fd);
  ::close(areas_fd);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(path),
            WithMarks(test::ExpectedWidened(users, kOldAreas, kAdded), kOldAreas + kAdded, marks));
}

}  // namespace
