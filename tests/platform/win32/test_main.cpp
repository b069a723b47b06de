// The main of the Windows tests. Run as
//
//   arearoll_tests --run CALL NTH CODE TAIL...
//   arearoll_tests --fail-at NTH CODE TAIL...
//   arearoll_tests --kill-at NTH TAIL...
//
// it is arearoll itself, with a fault in the seam: the NTH call of kind CALL
// (a Win32Call, by number) failing with the Win32 error CODE, the NTH call
// of any kind failing so, or the process ended at once just before the NTH
// call (exit code kWin32KilledExitCode). The tests run it in a process of
// its own, on a drive, to make a run fail or die where they choose; Windows
// has no fork.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/seam.h"
#include "platform/win32/sys-win32.h"
#include "driver/run.h"

namespace {

// The number of arguments of a mode before the tail; 0 for no mode.
int ModeArguments(int argc, char** argv) {
  struct Mode {
    const char* name;
    int arguments;
  };
  constexpr Mode kModes[] = {{"--run", 3}, {"--fail-at", 2}, {"--kill-at", 1}};
  for (const Mode& m : kModes) {
    if (argc >= 2 + m.arguments && std::strcmp(argv[1], m.name) == 0) return m.arguments;
  }
  return 0;
}

std::uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

}  // namespace

int main(int argc, char** argv) {
  if (const int arguments = ModeArguments(argc, argv); arguments > 0) {
    std::string error;
    if (dos::Win32StartUp(&error) != dos::DosError::None) return 121;
    const std::string mode = argv[1];
    if (mode == "--run") {
      dos::Win32FailNth(static_cast<dos::Win32Call>(Number(argv[2])), static_cast<int>(Number(argv[3])),
                        static_cast<DWORD>(Number(argv[4])));
    } else if (mode == "--fail-at") {
      dos::SeamFailAtCall(Number(argv[2]), static_cast<int>(Number(argv[3])));
    } else {
      dos::SeamKillAtCall(Number(argv[2]));
    }
    std::string tail;
    for (int i = 2 + arguments; i < argc; ++i) {
      if (!tail.empty()) tail += ' ';
      tail += argv[i];
    }
    arearoll::Run(arearoll::ParseTail(tail));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
