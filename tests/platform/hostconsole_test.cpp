// What the host and Windows consoles make of DOS's bytes: the colour
// sequences kept or left out, CR LF kept or made LF, and nothing else
// touched.
#include "platform/hostconsole.h"

#include <gtest/gtest.h>

#include <string>

#include "support/program.h"

namespace {

using dos::HostConsole;
using dos::HostConsoleBytes;

TEST(HostConsoleBytes, LeavesOutOnlyColourAndTheCrOfCrLf) {
  const HostConsole log{false, true};
  const HostConsole terminal{true, true};
  const HostConsole windows_file{false, false};
  const HostConsole windows_console{true, false};
  const struct {
    std::string bytes;
    HostConsole console;
    std::string shown;
    bool coloured;
  } cases[] = {
      {"\x1b[0;32mAdding areas...Done.\r\n", log, "Adding areas...Done.\n", false},
      {"\x1b[0;32mAdding areas...Done.\r\n", terminal, "\x1b[0;32mAdding areas...Done.\n", true},
      {"\x1b[0;32mAdding areas...Done.\r\n", windows_file, "Adding areas...Done.\r\n", false},
      {"\x1b[0;32mAdding areas...Done.\r\n", windows_console, "\x1b[0;32mAdding areas...Done.\r\n", true},
      {"\x1b[0;31mA\r\n\r\n\x1b[0m", log, "A\n\n", false},
      // A CR alone, an LF alone and an LF before a CR stay.
      {"50%\r60%\n\n\r", log, "50%\r60%\n\n\r", false},
      {"a\r", log, "a\r", false},
      // An escape that starts no colour sequence is text like any other.
      {"\x1b[2J\x1bx\x1b[", log, "\x1b[2J\x1bx\x1b[", false},
      {"\x1b[1;37mb", terminal, "\x1b[1;37mb", true},
      {"", terminal, "", false},
      {std::string("n\0ul\r\n", 6), log, std::string("n\0ul\n", 5), false},
  };
  for (const auto& c : cases) {
    bool coloured = false;
    EXPECT_EQ(HostConsoleBytes(c.bytes, c.console, &coloured), c.shown) << testing::PrintToString(c.bytes);
    EXPECT_EQ(coloured, c.coloured) << testing::PrintToString(c.bytes);
  }
}

TEST(HostConsoleBytes, OnlyDosAsksForTheBytesOfDos) {
  std::string saved;
  const bool had = test::GetEnv("AREAROLL_CONSOLE", &saved);
  const struct {
    const char* value;  // nullptr: not set
    bool asked;
  } cases[] = {{nullptr, false}, {"dos", true}, {"DOS", true}, {"", false}, {"dosx", false}, {"do", false}, {"1", false}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      test::UnsetEnv("AREAROLL_CONSOLE");
    } else {
      test::SetEnv("AREAROLL_CONSOLE", c.value);
    }
    EXPECT_EQ(dos::DosConsoleBytesAsked(), c.asked) << (c.value == nullptr ? "(not set)" : c.value);
  }
  if (had) {
    test::SetEnv("AREAROLL_CONSOLE", saved);
  } else {
    test::UnsetEnv("AREAROLL_CONSOLE");
  }
}

}  // namespace
