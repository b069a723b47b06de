// Runs arearoll inside a forked child of the test, so that the test can reach
// into the host backend first: faults, kills, observers, signals.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include "platform/posix/sys-posix.h"
#include "driver/run.h"
#include "support/bbs_drive.h"
#include "support/child_process.h"

namespace test {

// The run of tail on drive, C: mapped to the drive and the working directory
// at dir below its root; prepare runs in the child just before the run.
inline ChildResult RunInProcess(
    const BbsDrive& drive, const std::string& tail, const std::function<void()>& prepare = [] {},
    const std::string& dir = {}) {
  return RunInChild([&] {
    if (::chdir((drive.Path() + "/" + dir).c_str()) != 0) ::_exit(120);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
    }
    ::setenv("AREAROLL_DRIVE_C", drive.Path().c_str(), 1);
    std::string error;
    if (dos::PosixStartUp(&error) != dos::DosError::None) ::_exit(121);
    prepare();
    arearoll::Run(arearoll::ParseTail(tail));
  });
}

}  // namespace test
