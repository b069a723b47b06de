// What simulated BBS nodes wrote into USERMSGS while a run replaced it, and
// what that makes certain of each user's mark afterwards: the same on every
// platform, whatever the nodes' files and locks are.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace test {

// One write of a node: the user, the mark, the identity of the file it went
// into, and whether that file still had the name USERMSGS once the write
// was done.
struct Written {
  int user;
  std::uint32_t mark;
  std::uint64_t file;
  bool named;
};

// The mark for area 1 of user in USERMSGS of areas areas.
inline std::uint32_t MarkIn(const std::string& users, int user, int areas) {
  std::uint32_t mark = 0;
  std::memcpy(&mark, users.data() + static_cast<std::size_t>(user) * 5 * areas, sizeof mark);
  return mark;
}

// USERMSGS of areas areas as expected: model, with each user's mark for
// area 1 as marks has it.
inline std::string WithMarks(std::string model, int areas, const std::map<int, std::uint32_t>& marks) {
  for (const auto& [user, mark] : marks) {
    std::memcpy(model.data() + static_cast<std::size_t>(user) * 5 * areas, &mark, sizeof mark);
  }
  return model;
}

// What the nodes' writes tell of each user's final mark, for a run that
// replaced the file old: the last write into the new file stands; else the
// last write into the old file made while it had the name; a write into the
// old file after that may be lost, and then no mark is certain.
inline std::map<int, std::uint32_t> CertainMarks(const std::vector<std::vector<Written>>& logs, std::uint64_t old,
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

// Checks USERMSGS as now against model (of areas areas) with the marks that
// the nodes' logs make certain; where a user's mark is not certain, the one
// found stands.
inline void ExpectCertainMarks(const std::vector<std::vector<Written>>& logs, std::uint64_t old,
                               const std::string& now, const std::string& model, int areas) {
  ASSERT_EQ(now.size(), model.size());
  std::map<int, bool> uncertain;
  int before_replacement = 0;
  const auto marks = CertainMarks(logs, old, {}, &uncertain, &before_replacement);
  std::map<int, std::uint32_t> found = marks;
  for (const auto& [user, late] : uncertain) {
    if (late) found[user] = MarkIn(now, user, areas);
  }
  for (const auto& [user, mark] : marks) {
    if (!uncertain[user] && MarkIn(now, user, areas) != mark) {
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

// Nodes writing marks in turns until stopped, each write through write (on
// a file named path): node n writes the users n, n + nodes, ..., each mark
// its node, the phase of the test and a sequence number, so that no mark is
// ever written twice. (A node that writes into the new file exactly the
// bytes that the copy made there cannot be told from no write, and may be
// overwritten: doc/DESIGN.md.)
template <class Path>
class Nodes {
 public:
  using Writer = bool (*)(const Path& path, int user, std::uint32_t mark, Written* out);
  // pause: between a node's writes, for nodes that leave the file closed
  // most of the time.
  Nodes(Path path, int nodes, int users, std::uint32_t phase, Writer write,
        std::chrono::microseconds pause = std::chrono::microseconds(0))
      : path_(std::move(path)), logs_(static_cast<std::size_t>(nodes)) {
    for (int n = 0; n < nodes; ++n) {
      threads_.emplace_back([this, n, nodes, users, phase, write, pause] {
        std::uint32_t seq = 0;
        // Each user has one writer, whatever the count of users.
        for (int user = n; !stop_; user = user + nodes < users ? user + nodes : n) {
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
          Written w{};
          const std::uint32_t mark = (static_cast<std::uint32_t>(n + 1) << 28) | phase << 24 | ++seq;
          if (write(path_, user, mark, &w)) logs_[static_cast<std::size_t>(n)].push_back(w);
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
  Path path_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<Written>> logs_;
  std::vector<std::thread> threads_;
};

// Runs a run of arearoll (run) with four nodes writing into the file path,
// which is USERMSGS (file, of identity old) throughout; checks USERMSGS
// against model (of areas areas) with the nodes' marks.
template <class Path>
void ExpectNoMarkLost(const Path& path, typename Nodes<Path>::Writer write, std::uint64_t old,
                      const std::string& file, int users, const std::function<ChildResult()>& run,
                      const std::string& model, int areas, std::uint32_t phase,
                      std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  Nodes<Path> nodes(path, 4, users, phase, write, pause);
  const ChildResult r = run();
  const auto logs = nodes.Stop();
  ASSERT_EQ(r.code, 0) << r.output;
  ExpectCertainMarks(logs, old, ReadHostFile(file), model, areas);
}

// Asks done about every millisecond until it holds, for a minute at most:
// whether it held.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A run held by a node once its copy is whole, so that marks written then
// are certain to come after the copy read them: the platform's own ways of
// holding it, and of writing, each of which says whether it worked.
// Release and LetGo are called again at the end, whatever happened.
class RunHolder {
 public:
  virtual ~RunHolder() = default;
  // Keeps the run, started after this, from replacing USERMSGS.
  virtual bool Hold() = 0;
  // The size of TEMPFILE.TMP, or -1 where there is none.
  virtual std::int64_t CopySize() = 0;
  // A node's write of a mark into the file that has the name USERMSGS.
  virtual bool Write(int user, std::uint32_t mark, Written* out) = 0;
  // Keeps the carry-over from user's record until LetGo.
  virtual bool HoldUser(int user) = 0;
  // Lets the run go on to the replacement.
  virtual bool Release() = 0;
  // Whether USERMSGS names the new file now.
  virtual bool Replaced() = 0;
  // A node's write of a newer mark into the new file, also for the user
  // held.
  virtual bool WriteNewer(int user, std::uint32_t mark, Written* out) = 0;
  // Lets the carry-over go on.
  virtual bool LetGo() = 0;
};

// The users whose marks a node writes into the old file once the copy has
// read them, the one whose record the carry-over is kept from, and those
// who then get a newer mark in the new file: the user held, and one whose
// old record nobody changed.
inline constexpr int kLateUsers = 10;
inline constexpr int kHeldUser = 5;
inline constexpr int kNewerUsers[] = {kHeldUser, 12};

// Runs run (which writes a copy of copy_size bytes, then replaces USERMSGS,
// the file file of identity old) held by holder: the marks written into
// the old file after the copy must be carried over, and the newer marks,
// among them one written before the carry-over came to its user, must stay.
// USERMSGS is then model (of areas areas) with those marks.
inline void ExpectLateMarksCarried(RunHolder& holder, const std::function<ChildResult()>& run,
                                   std::int64_t copy_size, std::uint64_t old, const std::string& file,
                                   const std::string& model, int areas, std::uint32_t phase) {
  ASSERT_TRUE(holder.Hold());
  std::map<int, std::uint32_t> marks;
  ChildResult r;
  std::thread running([&] { r = run(); });
  [&] {
    // The copy is whole: TEMPFILE.TMP has every record.
    ASSERT_TRUE(Eventually([&] { return holder.CopySize() == copy_size; })) << holder.CopySize();
    for (int user = 1; user <= kLateUsers; ++user) {
      Written w{};
      ASSERT_TRUE(holder.Write(user, 0xA0000000u | phase << 24 | static_cast<std::uint32_t>(user), &w));
      ASSERT_TRUE(w.named && w.file == old) << "user " << user;
      marks[user] = w.mark;
    }
    ASSERT_TRUE(holder.HoldUser(kHeldUser));
    ASSERT_TRUE(holder.Release());
    ASSERT_TRUE(Eventually([&] { return holder.Replaced(); }));
    for (int user : kNewerUsers) {
      Written w{};
      ASSERT_TRUE(holder.WriteNewer(user, 0xB0000000u | phase << 24 | static_cast<std::uint32_t>(user), &w));
      ASSERT_TRUE(w.named && w.file != old) << "user " << user;
      marks[user] = w.mark;
    }
    ASSERT_TRUE(holder.LetGo());
  }();
  holder.Release();
  holder.LetGo();
  running.join();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string now = ReadHostFile(file);
  ASSERT_EQ(now.size(), model.size());
  for (const auto& [user, mark] : marks) EXPECT_EQ(MarkIn(now, user, areas), mark) << "user " << user;
  // Apart from the marks, every byte is the copy's.
  EXPECT_TRUE(now == WithMarks(model, areas, marks));
}

// USERMSGS of users users narrowed from old_areas + added areas back to
// old_areas, as /UNDO makes it of widened.
inline std::string NarrowedUsers(const std::string& widened, int users, int old_areas, int added) {
  std::string narrowed;
  for (int u = 0; u < users; ++u) {
    const std::size_t at = static_cast<std::size_t>(u) * 5 * (old_areas + added);
    narrowed += widened.substr(at, 4 * static_cast<std::size_t>(old_areas));
    narrowed += widened.substr(at + 4 * static_cast<std::size_t>(old_areas + added),
                               static_cast<std::size_t>(old_areas));
  }
  return narrowed;
}

// A run that adds three areas to USERMSGS of users users of old_areas (in
// drive, its areas and users written) and then an /UNDO, each with nodes
// writing throughout: expect(tail, model, areas, phase) runs tail and
// checks USERMSGS against model, of areas areas.
template <class Drive>
void ExpectNoMarkLostWideningThenNarrowing(
    Drive& drive, const std::string& users, int user_count, int old_areas,
    const std::function<void(const std::vector<std::string>&, const std::string&, int, std::uint32_t)>& expect,
    int added = 3) {
  std::string list = "Retro Computing\r\nBBS Software\r\nOff Topic\r\n";
  for (int n = 4; n <= added; ++n) list += "Node Test Area " + std::to_string(n) + "\r\n";
  drive.Write("NEW.LST", list);
  // The widened file: the copy's bytes, with the marks the nodes left in the
  // old file before the run as it found them.
  expect({"C:\\NEW.LST", "/TAGS"}, ExpectedWidened(users, old_areas, added), old_areas + added, 1);
  if (::testing::Test::HasFailure()) return;
  const std::string widened = ReadHostFile(drive / "BBS/GLOBAL/SYSTEM/USERMSGS");
  expect({"/UNDO"}, NarrowedUsers(widened, user_count, old_areas, added), old_areas, 2);
}

// A USERMSGS to widen by added areas while nodes write.
struct NodeShape {
  int users;
  int old_areas;
  int added;
};

// ExpectNoMarkLostWideningThenNarrowing on a new drive of each shape, its
// areas and users written; *users, the count that the nodes' writer divides
// USERMSGS by, is the shape's meanwhile. expect(drive, tail, model, areas,
// phase) runs tail and checks USERMSGS.
template <class Drive, class Expect>
void AtEachShape(std::initializer_list<NodeShape> shapes, int* users, const Expect& expect) {
  for (const NodeShape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.users) + " x " + std::to_string(shape.old_areas) + " + " +
                 std::to_string(shape.added));
    Drive drive;
    drive.WriteAreas(shape.old_areas);
    const int was = *users;
    *users = shape.users;
    ExpectNoMarkLostWideningThenNarrowing(
        drive, drive.WriteUsers(shape.users, shape.old_areas), shape.users, shape.old_areas,
        [&](const std::vector<std::string>& tail, const std::string& model, int areas, std::uint32_t phase) {
          expect(drive, tail, model, areas, phase);
        },
        shape.added);
    *users = was;
  }
}

}  // namespace test
