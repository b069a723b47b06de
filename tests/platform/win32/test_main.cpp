// The main of the Windows tests. Run as
//
//   arearoll_tests --run CALL NTH CODE TAIL...
//
// it is arearoll itself, with the NTH call of kind CALL (a Win32Call, by
// number) failing with the Win32 error CODE: the tests run it in a process
// of its own, on a drive, to make a run fail where they choose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/sys-win32.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--run") == 0) {
    std::string error;
    if (dos::Win32StartUp(&error) != dos::DosError::None) return 121;
    dos::Win32FailNth(static_cast<dos::Win32Call>(std::atoi(argv[2])), std::atoi(argv[3]),
                      static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)));
    std::string tail;
    for (int i = 5; i < argc; ++i) {
      if (i > 5) tail += ' ';
      tail += argv[i];
    }
    arearoll::Run(arearoll::ParseTail(tail));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
