// What the tests need of the platform they run on, declared once: temporary
// directories, the environment, file times, and running a program. One file
// per platform implements it (program-posix.cpp, program-win32.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/doserror.h"

namespace test {

struct ChildResult {
  bool exited = false;  // ended through exit, not a signal
  int code = -1;        // its exit code
  int signal = 0;       // the signal that ended it, when one did
  std::string output;   // what it wrote to standard output
  std::string errors;   // what it wrote to standard error, where kept
};

// A new empty directory for one test; empty when none could be made.
std::string MakeTempDir();

// A new empty directory that the program under test sees as the root of a
// drive, and the path by which the tests reach it: on the host a temporary
// directory (mapped to C: when the program runs), on Windows the root of a
// drive letter of its own.
std::string MakeDriveDir();
// Gives back what MakeDriveDir made, with all it holds.
void RemoveDriveDir(const std::string& path);

// Marks a file hidden, as the platform marks it: on the host a name that
// starts with '.' is hidden already; on Windows it takes the attribute.
void MakeHidden(const std::string& path);

// Sets a file's modification time to a local date and time.
bool SetLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute, int second);

// The environment of this process.
bool GetEnv(const std::string& name, std::string* value);
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Runs arearoll, the program under test, with args in drive (from
// MakeDriveDir), which is its current drive and directory, env added to the
// environment, standard input empty. With as_nobody, and where the tests run
// as root, the drive is handed to an unprivileged user and the program runs
// as that user, so that file permissions take effect. On Windows, where C:
// is Windows' own, the drive's letter stands in for C: in args, and the
// output names it C: again.
ChildResult RunProgram(const std::vector<std::string>& args, const std::string& drive,
                       const std::map<std::string, std::string>& env = {}, bool as_nobody = false);

// Sets the backend up for a run in this process, from the environment as it
// is (on the host without a drive map: C: is "/"), and clears its injected
// faults. *error says why it failed.
dos::DosError StartBackend(std::string* error);
void ResetBackendFaults();

}  // namespace test
