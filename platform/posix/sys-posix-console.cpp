// The console, the clock and the signals of the POSIX backend.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/hostconsole.h"
#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

volatile std::sig_atomic_t g_stop = 0;
// A colour sequence has reached the terminal: the program ends with a reset.
bool g_coloured = false;
// Set to 1, it asks for the key wait after an error on a terminal.
constexpr char kWaitKeyVariable[] = "AREAROLL_WAIT_KEY";

extern "C" void NoteStop(int) { g_stop = 1; }

}  // namespace

namespace posix {

DosError WriteConsole(int fd, PosixCall which, const std::uint8_t* bytes, std::size_t left) {
  while (left > 0) {
    ssize_t n = posix::Write(fd, bytes, left, which);
    if (n < 0) {
      if (errno == EAGAIN) {
        // A non-blocking terminal or pipe: wait until it takes more.
        struct pollfd out {fd, POLLOUT, 0};
        if (posix::Poll(&out, 1, 1000) > 0) continue;
      }
      return ErrorFromErrno(errno, PosixContext::Console);
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return DosError::None;
}

void InstallSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Sigaction(SIGINT, &ignore);
  // Ctrl-\ is a key like Ctrl-C: neither may cut a run off.
  Sigaction(SIGQUIT, &ignore);
  Sigaction(SIGHUP, &ignore);
  Sigaction(SIGPIPE, &ignore);
  // Past RLIMIT_FSIZE a write fails with EFBIG, a full disk, and the run is
  // undone and reported instead of killed.
  Sigaction(SIGXFSZ, &ignore);
  // No SA_RESTART: a SIGTERM ends a blocking key read; every other call
  // retries EINTR itself.
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  Sigaction(SIGTERM, &stop);
}

}  // namespace posix

// DOS's bytes, or what a log or terminal of the host shows of them: LF line
// ends, and colour only on a terminal (whether it is one is no call that a
// run could fail at).
DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len) try {
  if (DosConsoleBytesAsked()) return posix::WriteConsole(STDOUT_FILENO, PosixCall::ConsoleWrite, bytes, len);
  const HostConsole console{::isatty(STDOUT_FILENO) == 1, true};
  const std::string shown =
      HostConsoleBytes(std::string_view(reinterpret_cast<const char*>(bytes), len), console, &g_coloured);
  return posix::WriteConsole(STDOUT_FILENO, PosixCall::ConsoleWrite,
                             reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size());
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// Standard error: a notice must not change what standard output shows. Its
// lines end as those of standard output do.
void SysNotice(const std::uint8_t* bytes, std::uint16_t len) try {
  if (DosConsoleBytesAsked()) {
    posix::WriteConsole(STDERR_FILENO, PosixCall::NoticeWrite, bytes, len);
    return;
  }
  bool coloured = false;
  const std::string shown =
      HostConsoleBytes(std::string_view(reinterpret_cast<const char*>(bytes), len), HostConsole{false, true}, &coloured);
  posix::WriteConsole(STDERR_FILENO, PosixCall::NoticeWrite, reinterpret_cast<const std::uint8_t*>(shown.data()),
                      shown.size());
} catch (const std::bad_alloc&) {
  // No memory left for the line: the run goes on without it.
}

bool SysConsoleInteractive() { return posix::Isatty(STDIN_FILENO) && posix::Isatty(STDOUT_FILENO); }

// A terminal of the host may be an ssh session or a script's: the key is
// waited for only when asked.
bool SysWaitsForKey() {
  char value[2];
  return SysGetEnv(kWaitKeyVariable, value, sizeof value) && value[0] == '1' && SysConsoleInteractive();
}

void SysReadKey() {
  posix::Tcflush(STDIN_FILENO, TCIFLUSH);
  struct termios saved {};
  bool terminal = posix::Tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios raw = saved;
    // Without ISIG, Ctrl-C and Ctrl-\ are keys like any other, not signals.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    posix::Tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  unsigned char key = 0;
  while (posix::ReadOnce(STDIN_FILENO, &key, 1) < 0 && errno == EINTR && g_stop == 0) {
  }
  // TCSAFLUSH: the rest of a key that sends several bytes (an arrow) goes too.
  if (terminal) posix::Tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

std::uint16_t SysTicks() {
  struct timespec now {};
  posix::ClockGettime(CLOCK_MONOTONIC, &now);
  // 18.2 ticks a second: 182 ticks every 10 000 ms.
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint16_t>(ms * 182u / 10000u);
}

void SysIdle() {
  struct timespec pause {0, 1000000};
  posix::Nanosleep(&pause);
}

bool SysGetEnv(const char* name, char* out, std::uint16_t cap) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  if (cap == 0) return true;
  std::size_t n = std::min<std::size_t>(std::strlen(value), cap - 1u);
  std::memcpy(out, value, n);
  out[n] = '\0';
  return true;
}

bool SysStopRequested() { return g_stop != 0; }

// The one call that does not go through the seam: there is nothing after it
// to fail or to crash. A terminal that was shown colour gets its own back.
void SysExit(std::uint8_t code) {
  if (g_coloured) [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, kColourReset.data(), kColourReset.size());
  ::_exit(code);
}

}  // namespace dos
