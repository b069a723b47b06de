// Runs arearoll, as the bench preset builds it, while four simulated nodes
// write users' last-read marks the way the BBS's record routines do (open
// USERMSGS, lock one user's record at the width of the file open, write,
// unlock, close), and reports for each shape:
//
// - the disagreement time: from the moment MSGBASES.DAT grows (the first new
//   area record) to the moment USERMSGS is another file (the replacement),
//   both watched from outside by a thread that polls them;
// - the longest time a node waited for a record lock, from its first try,
//   and for an open of USERMSGS (the run may hold back openings for
//   writing of the old file for a few steps);
// - the marks written, those written into the old file after the
//   replacement (late writes), and of those the ones lost: a mark that is
//   neither in the final file nor followed by a later write of that user.
//
//   arearoll_nodes_bench [path/to/arearoll]
//
// Each shape runs with busy nodes, which write one mark after another and so
// keep USERMSGS open nearly all the time, and with sparse nodes, which pause
// 5 ms between writes: a run then mostly finds no node holding the file and
// watches its openings, and nodes open it during the copy.
//
// AREAROLL_BENCH_DIR picks where the drives are made (default /tmp);
// AREAROLL_BENCH_1GB=1 adds the largest USERMSGS, 32767 users of 6550
// areas. Targets are reported, never enforced.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/node_locks.h"

#ifndef AREAROLL_EXE
#define AREAROLL_EXE "arearoll"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kAreaRecordBytes = 108;
constexpr std::int64_t kUserBytesPerArea = 5;
constexpr int kNodes = 4;
constexpr double kDisagreeTargetMs = 20;
constexpr double kLockWaitTargetMs = 250;
constexpr std::chrono::microseconds kSparsePause{5000};

struct Shape {
  std::int64_t users;
  std::int64_t old_areas;
  std::int64_t new_areas;
};

void WriteFilled(const fs::path& path, std::int64_t bytes, char fill) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20, fill);
  for (std::int64_t left = bytes; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
    out.write(block.data(), n);
    left -= n;
  }
}

void MakeDrive(const fs::path& root, const Shape& shape) {
  fs::remove_all(root);
  const fs::path system = root / "BBS" / "GLOBAL" / "SYSTEM";
  fs::create_directories(system);
  fs::create_directories(root / "BBS" / "GLOBAL" / "INDEXES");
  WriteFilled(system / "MSGBASES.DAT", shape.old_areas * kAreaRecordBytes, 'a');
  WriteFilled(system / "ECHOS.DAT", 0, 'e');
  WriteFilled(system / "USERMSGS", shape.users * shape.old_areas * kUserBytesPerArea, '\1');
  std::ofstream list(root / "NEW.LST", std::ios::binary);
  for (std::int64_t i = 0; i < shape.new_areas; ++i) list << "Bench Area " << i + 1 << "\r\n";
}

struct Written {
  std::int64_t user;
  std::uint32_t mark;
  ino_t file;
  bool named;  // the file still had the name once the write was done
};


off_t SizeOf(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_size : -1;
}

struct NodeLog {
  std::vector<Written> writes;
  double longest_wait_ms = 0;
  double longest_open_ms = 0;
};

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void Node(const std::string& path, const Shape& shape, int n, std::chrono::microseconds pause,
          const std::atomic<bool>& stop, NodeLog* log) {
  std::uint32_t seq = 0;
  // Node n writes the users n, n + kNodes, ...: each user has one writer.
  for (std::int64_t user = n; !stop; user = user + kNodes < shape.users ? user + kNodes : n) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto opening = Clock::now();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    log->longest_open_ms = std::max(log->longest_open_ms, MsSince(opening));
    if (fd < 0) continue;
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || facts.st_size % shape.users != 0) {
      ::close(fd);
      continue;
    }
    const off_t width = facts.st_size / shape.users;
    const auto asked = Clock::now();
    const bool locked = test::NodeLock(fd, user * width, width, F_WRLCK);
    log->longest_wait_ms = std::max(log->longest_wait_ms, MsSince(asked));
    const std::uint32_t mark = (static_cast<std::uint32_t>(n + 1) << 24) | ++seq;
    if (locked && ::pwrite(fd, &mark, sizeof mark, user * width) == static_cast<ssize_t>(sizeof mark)) {
      test::NodeLock(fd, user * width, width, F_UNLCK);
      log->writes.push_back({user, mark, facts.st_ino, test::InodeOf(path) == facts.st_ino});
    }
    ::close(fd);
  }
}

int RunQuiet(const std::string& exe, const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("AREAROLL_DRIVE_C", dir.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), "C:\\NEW.LST", "/TAGS", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Measure(const std::string& exe, const fs::path& work, const Shape& shape, std::chrono::microseconds pause) {
  const fs::path drive = work / "nodes-drive";
  MakeDrive(drive, shape);
  const std::string users = (drive / "BBS" / "GLOBAL" / "SYSTEM" / "USERMSGS").string();
  const std::string areas = (drive / "BBS" / "GLOBAL" / "SYSTEM" / "MSGBASES.DAT").string();
  const ino_t old = test::InodeOf(users);
  const off_t old_areas_size = SizeOf(areas);

  std::atomic<bool> stop{false};
  std::atomic<bool> watching{true};
  Clock::time_point grew{}, replaced{};
  std::thread watcher([&] {
    bool seen_growth = false;
    while (watching) {
      if (!seen_growth && SizeOf(areas) != old_areas_size) {
        grew = Clock::now();
        seen_growth = true;
      }
      if (test::InodeOf(users) != old) {
        replaced = Clock::now();
        if (!seen_growth) grew = replaced;
        return;
      }
    }
  });
  std::vector<NodeLog> logs(kNodes);
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) nodes.emplace_back(Node, users, shape, n, pause, std::cref(stop), &logs[n]);
  const auto start = Clock::now();
  const int code = RunQuiet(exe, drive);
  const double run_s = std::chrono::duration<double>(Clock::now() - start).count();
  watching = false;
  watcher.join();
  stop = true;
  for (auto& t : nodes) t.join();

  // The final file, and for each user its last write.
  std::ifstream in(users, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::int64_t width = (shape.old_areas + shape.new_areas) * kUserBytesPerArea;
  std::map<std::int64_t, Written> last;
  long total = 0, late = 0, late_lost = 0, lost = 0;
  double longest_wait = 0;
  double longest_open = 0;
  for (const NodeLog& log : logs) {
    longest_wait = std::max(longest_wait, log.longest_wait_ms);
    longest_open = std::max(longest_open, log.longest_open_ms);
    for (const Written& w : log.writes) {
      ++total;
      if (w.file == old && !w.named) ++late;
      last[w.user] = w;
    }
  }
  for (const auto& [user, w] : last) {
    std::uint32_t mark = 0;
    std::memcpy(&mark, now.data() + user * width, sizeof mark);
    if (mark == w.mark) continue;
    ++lost;
    if (w.file == old && !w.named) ++late_lost;
  }
  const double disagree_ms = std::chrono::duration<double, std::milli>(replaced - grew).count();
  std::printf("%-22s %-6s exit %d, run %.2f s: disagreement %.2f ms%s, longest lock wait %.2f ms%s, open %.2f ms%s, "
              "%ld marks, %ld late, %ld lost (%ld of them late)\n",
              (std::to_string(shape.users) + " x " + std::to_string(shape.old_areas) + " + " +
               std::to_string(shape.new_areas))
                  .c_str(),
              pause.count() > 0 ? "sparse" : "busy", code, run_s, disagree_ms,
              disagree_ms < kDisagreeTargetMs ? "" : " (over target)", longest_wait,
              longest_wait < kLockWaitTargetMs ? "" : " (over target)", longest_open,
              longest_open < kLockWaitTargetMs ? "" : " (over target)", total, late, lost, late_lost);
  fs::remove_all(drive);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : AREAROLL_EXE;
  const char* dir = std::getenv("AREAROLL_BENCH_DIR");
  const fs::path work = fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") / "arearoll-nodes-bench";
  fs::create_directories(work);
  std::vector<Shape> shapes{{32767, 1000, 3}, {32767, 100, 3}, {2000, 6000, 500}};
  const char* large = std::getenv("AREAROLL_BENCH_1GB");
  if (large != nullptr && std::string(large) == "1") shapes.push_back({32767, 6550, 3});
  std::printf("Four nodes writing marks during each run; targets: disagreement < %.0f ms, lock and open wait < %.0f ms\n",
              kDisagreeTargetMs, kLockWaitTargetMs);
  for (const Shape& shape : shapes) {
    for (const auto pause : {std::chrono::microseconds(0), kSparsePause}) {
      for (int rep = 0; rep < 3; ++rep) Measure(exe, work, shape, pause);
    }
  }
  fs::remove_all(work);
  return 0;
}
