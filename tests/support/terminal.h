// Runs arearoll on a terminal of its own (a pty), for what the program does
// only on a console.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace test {

struct TerminalChild {
  pid_t pid = -1;
  int master = -1;  // what the terminal shows is read here, keys written
};

// Starts the program with args, standard input and output on a new terminal
// that passes output bytes unchanged (so that CR LF stays CR LF), with C:
// mapped to drive_root, the working directory there and env added to the
// environment (AREAROLL_CONSOLE=dos for the bytes of AREAROLL.COM).
inline TerminalChild StartOnTerminal(const std::string& drive_root, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env = {}) {
  TerminalChild child;
  struct termios raw_output {};
  ::cfmakeraw(&raw_output);
  raw_output.c_lflag |= ECHO | ICANON;
  child.pid = ::forkpty(&child.master, nullptr, &raw_output, nullptr);
  if (child.pid == 0) {
    if (::chdir(drive_root.c_str()) != 0) ::_exit(120);
    for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
    ::setenv("AREAROLL_DRIVE_C", drive_root.c_str(), 1);
    ::unsetenv("NO_COLOR");
    ::unsetenv("AREAROLL_CONSOLE");
    ::unsetenv("AREAROLL_WAIT_KEY");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> copies(args);
    std::vector<char*> argv{const_cast<char*>(AREAROLL_BINARY)};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(AREAROLL_BINARY, argv.data());
    ::_exit(121);
  }
  return child;
}

// Reads what the terminal shows until the program has ended, and its exit
// code.
inline ChildResult FinishOnTerminal(TerminalChild child) {
  ChildResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(child.master, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program, the last one holding the terminal, ends
    }
  }
  ::close(child.master);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}

// Presses a key on the terminal every tenth of a second until the program
// has ended, adding what the terminal shows to screen; then waits for its
// exit. A program that discards what was typed before it waits for a key may
// lose a key sent just then, hence the repeats. The end is the terminal's
// hang-up (the program, the last one holding it, has closed it), never a
// number of presses: once it has hung up, every poll returns at once.
inline ChildResult PressKeysUntilEnd(TerminalChild child, std::string* screen) {
  char buffer[4096];
  for (;;) {
    // A write after the hang-up may fail; the read below then sees it.
    [[maybe_unused]] ssize_t sent = ::write(child.master, "x", 1);
    struct pollfd in {child.master, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(child.master, buffer, sizeof buffer);
    if (n > 0) {
      screen->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;  // EIO: the terminal has hung up
    }
  }
  ::close(child.master);
  ChildResult result;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.output = *screen;
  return result;
}

// The lines that a terminal shows after bytes: a backspace moves back, CR to
// the start of the line, a character overwrites, and colour sequences take no
// room.
inline std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1b') {
      while (i < bytes.size() && bytes[i] != 'm') ++i;
    } else if (c == '\b') {
      if (cursor > 0) --cursor;
    } else if (c == '\r') {
      cursor = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      cursor = 0;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line += c;
      }
      ++cursor;
    }
  }
  if (!line.empty()) lines.push_back(line);
  // Trailing blanks do not show.
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace test
