// Runs a piece of a test in a forked child, for code that ends the process
// (a run) or that must hold a lock as another process. Host only: it forks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/program.h"

namespace test {

// Runs body in a child with standard input from /dev/null and standard output
// and standard error into pipes; the child ends with exit code 0 when body
// returns. The child asks for the console bytes of DOS (AREAROLL_CONSOLE=dos),
// which the tests compare with what AREAROLL.COM writes; a test of the host's
// own console bytes sets the variable otherwise. What it writes to standard error is passed on to the test's own
// as well, so that a sanitizer's report in the child shows.
inline ChildResult RunInChild(const std::function<void()>& body) {
  ChildResult result;
  int out[2];
  int err[2];
  if (::pipe(out) != 0) return result;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::close(out[0]);
    ::close(err[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[1]);
    ::close(err[1]);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::setenv("AREAROLL_CONSOLE", "dos", 1);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  struct pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  int open_streams = 2;
  char buffer[512];
  while (open_streams > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (!result.errors.empty()) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, result.errors.data(), result.errors.size());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// RunProgram, with before_exec called in the child just before the program
// starts: for the limits and signal dispositions that it inherits, or an
// alarm that ends a program that hangs.
ChildResult RunProgramWith(const std::vector<std::string>& args, const std::string& drive,
                           const std::map<std::string, std::string>& env, bool as_nobody,
                           const std::function<void()>& before_exec);

}  // namespace test
