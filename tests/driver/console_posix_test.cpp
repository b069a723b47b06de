// The console of a run on a terminal of the host: colour, and a reset at the
// end so that the shell's prompt keeps its colour; LF line ends; no wait for
// a key after an error unless AREAROLL_WAIT_KEY=1 asks for it. Host only: a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_drive.h"
#include "support/terminal.h"

namespace {

constexpr const char* kReset = "\x1b[0m";

test::ChildResult OnTerminal(const test::BbsDrive& drive, const std::vector<std::string>& tail,
                             const std::map<std::string, std::string>& env = {}) {
  return test::FinishOnTerminal(test::StartOnTerminal(drive.Path(), tail, env));
}

TEST(TerminalConsole, ShowsColourEndsLinesWithLfAndResetsAtTheEnd) {
  test::TypicalDrive drive;
  const auto run = OnTerminal(drive, {"C:\\NEW.LST", "/TAGS"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output,
            std::string("\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\n") + kReset);

  // The red of the usage message ends before the shell's prompt, after the
  // reason on standard error (the same terminal).
  const auto usage = OnTerminal(drive, {"C:\\GONE.LST"});
  EXPECT_EQ(usage.code, 0);
  EXPECT_EQ(usage.output.rfind("\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\n\narearoll: no list file", 0), 0u)
      << usage.output;
  EXPECT_EQ(usage.output.substr(usage.output.size() - 5), std::string("\n") + kReset) << usage.output;
  EXPECT_EQ(usage.output.find('\r'), std::string::npos) << usage.output;

  // Without colour there is nothing to reset.
  test::TypicalDrive plan_drive;
  const auto plain = OnTerminal(plan_drive, {"C:\\NEW.LST", "/TAGS", "/PLAN"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(plain.code, 0) << plain.output;
  EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;

  // AREAROLL_CONSOLE=dos: the bytes of AREAROLL.COM, which never resets.
  test::TypicalDrive dos_drive;
  const auto dos = OnTerminal(dos_drive, {"C:\\NEW.LST", "/TAGS"}, {{"AREAROLL_CONSOLE", "dos"}});
  EXPECT_EQ(dos.code, 0);
  EXPECT_EQ(dos.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n");
}

TEST(TerminalConsole, AnErrorWaitsForNoKeyUnlessAsked) {
  test::BbsDrive drive;
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  for (const char* wait : {"", "0", "yes"}) {
    // No key is pressed: the program ends on its own, or is ended once it
    // shows the prompt.
    const test::TerminalChild child = test::StartOnTerminal(drive.Path(), {"C:\\NEW.LST"}, {{"AREAROLL_WAIT_KEY", wait}});
    std::string screen;
    char buffer[512];
    for (ssize_t n; (n = ::read(child.master, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EIO: the program has ended
      screen.append(buffer, static_cast<std::size_t>(n));
      if (screen.find("Hit any key") != std::string::npos) ::kill(child.pid, SIGKILL);
    }
    ::close(child.master);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    test::ChildResult r;
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.output = screen;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.output.rfind("\x1b[0;32mAdding areas...\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\n", 0),
              0u)
        << r.output;
    EXPECT_EQ(r.output.find("Hit any key"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 4), kReset) << r.output;
  }
}

}  // namespace
