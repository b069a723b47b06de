// Windows-only test support: any program run the way RunProgram runs
// arearoll, and the directory of the test programs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/program.h"

namespace test {

// The directory that holds the test programs and arearoll.exe, with its
// trailing backslash.
std::wstring ProgramDir();

// Runs program (a full path) with args in dir, env added to the
// environment, standard input empty, standard output and error kept.
ChildResult RunWindowsProgram(const std::wstring& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::map<std::string, std::string>& env);

// Runs program as RunProgram runs arearoll.exe: in drive, with the drive's
// letter for C: in args and C: for it in the output.
ChildResult RunOnDrive(const std::wstring& program, const std::vector<std::string>& args, const std::string& drive,
                       const std::map<std::string, std::string>& env);
// Runs this test program so, with args (test_main.cpp's modes).
ChildResult RunThisProgram(const std::vector<std::string>& args, const std::string& drive);

// A command line argument quoted as CommandLineToArgvW splits it.
std::wstring QuoteArgument(const std::wstring& arg);

std::wstring Widen(const std::string& s);

}  // namespace test
