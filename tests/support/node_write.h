// A node's write into USERMSGS from a thread of its own, begun by a test's
// call observer in the run's thread, as a node on another machine would
// write it. The run may hold openings of the file for writing back for a
// few steps (its watch on the file, dos::SysWatchOpenings): a write begun in
// those steps waits for the run, so Begin returns once the write is done or
// is waiting there, and Finish, called at a later call, once the run has let
// openings through, waits for it to be done.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sys.h"

namespace test {

class NodeWrite {
 public:
  using Marks = std::vector<std::pair<off_t, std::uint32_t>>;

  NodeWrite() = default;
  NodeWrite(const NodeWrite&) = delete;
  NodeWrite& operator=(const NodeWrite&) = delete;
  ~NodeWrite() { Finish(); }

  void Begin(const std::string& path, Marks marks) {
    Finish();
    done_ = false;
    thread_ = std::thread([this, path, marks = std::move(marks)] {
      const int node = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (node < 0) ::_exit(122);
      for (const auto& [at, mark] : marks) {
        if (::pwrite(node, &mark, sizeof mark, at) != static_cast<ssize_t>(sizeof mark)) ::_exit(122);
      }
      ::close(node);
      done_ = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done_ && dos::SysWatchState() != dos::SysWatch::Waiting) {
      if (std::chrono::steady_clock::now() > give_up) ::_exit(123);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

}  // namespace test
