// Runs a piece of a test in a forked child, for code that ends the process
// (RunFail) or that must hold a lock as another process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace test {

struct ChildResult {
  bool exited = false;  // ended through exit, not a signal
  int code = -1;        // its exit code
  int signal = 0;       // the signal that ended it, when one did
  std::string output;   // what it wrote to standard output
};

// Runs body in a child with standard input from /dev/null and standard output
// into a pipe; the child ends with exit code 0 when body returns.
inline ChildResult RunInChild(const std::function<void()>& body) {
  ChildResult result;
  int out[2];
  if (::pipe(out) != 0) return result;
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace test
