// The README's Linux quick start, run as written: its commands, in sh with
// -e, on a fresh home directory, with the built program on PATH as the
// package installs it and the example drive where the package puts it. Host
// only: the commands are a POSIX shell's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kInstalledExamples = "/usr/share/doc/arearoll/examples";

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(AREAROLL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code blocks of the README's section heading, in order.
std::vector<std::string> CodeBlocks(const std::string& readme, const std::string& heading) {
  std::vector<std::string> blocks;
  const std::size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return blocks;
  const std::size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (std::size_t at = section.find("\n```\n"); at != std::string::npos;) {
    const std::size_t close = section.find("\n```\n", at + 5);
    if (close == std::string::npos) break;
    blocks.push_back(section.substr(at + 5, close - at - 4));
    at = section.find("\n```\n", close + 5);
  }
  return blocks;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs script in sh -e with HOME at home and the program on PATH, in an
// environment with none of arearoll's settings, as on a fresh machine.
test::ChildResult RunScript(const std::string& script, const std::string& home, const std::string& bin) {
  return test::RunInChild([&] {
    for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
    ::unsetenv("AREAROLL_CONSOLE");
    ::unsetenv("NO_COLOR");
    ::setenv("HOME", home.c_str(), 1);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    if (::chdir(home.c_str()) != 0) ::_exit(120);
    ::execl("/bin/sh", "sh", "-e", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  });
}

TEST(ReadmeQuickStart, RunsAsWrittenOnACopyOfTheExampleDriveThenOnTheBbs) {
  const std::vector<std::string> blocks = CodeBlocks(ReadSource("README.md"), "## Quick start on Linux");
  ASSERT_GE(blocks.size(), 3u);
  test::TempDir home;
  test::TempDir bin;
  std::filesystem::create_symlink(AREAROLL_BINARY, bin / "arearoll");
  const std::string examples = std::string(AREAROLL_SOURCE_DIR) + "/examples";

  // The example drive, as the package installs it.
  const std::string first = Replaced(blocks[0], kInstalledExamples, examples);
  ASSERT_NE(first.find("arearoll /CHECK"), std::string::npos) << first;
  auto r = RunScript(first, home.Path(), bin.Path());
  EXPECT_EQ(r.code, 0) << first << r.output << r.errors;
  EXPECT_NE(r.output.find("A run would go through.\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nAdding areas...Updating user Last-Read's for 3 areas...Done.\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nAll files agree.\n"), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(home / "bbs-try/BBS/GLOBAL/SYSTEM/MSGBASES.DAT"), 44u * 108);

  // The same on the BBS, here another copy of the example drive.
  test::TempDir bbs;
  std::filesystem::copy(examples + "/drive-c", bbs.Path(), std::filesystem::copy_options::recursive);
  const std::string second = Replaced(blocks[1], "/srv/bbs", bbs.Path());
  r = RunScript(second, home.Path(), bin.Path());
  EXPECT_EQ(r.code, 0) << second << r.output << r.errors;
  EXPECT_NE(r.output.find("\nAll files agree.\n"), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(bbs / "BBS/GLOBAL/SYSTEM/MSGBASES.DAT"), 44u * 108);

  // The cron line is the one of examples/arearoll.cron, which the nightly
  // job's tests run.
  const std::string cron = ReadSource("examples/arearoll.cron");
  const std::string line = blocks[2].substr(0, blocks[2].find('\n'));
  EXPECT_NE(cron.find("\n" + line + "\n"), std::string::npos) << line;
}

}  // namespace
