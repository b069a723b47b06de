// The Windows entry: the console and the process set up, then the run.
#include <windows.h>

#include <string>

#include "platform/win32/sys-win32.h"
#include "driver/run.h"

int main() {
  std::string error;
  if (dos::Win32StartUp(&error) != dos::DosError::None) {
    std::string report = "\r\n" + error + "\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written,
                nullptr);
    return 255;
  }
  // The arguments, from the UTF-16 command line, joined by single spaces as
  // on the host; a list path may hold any letter.
  const std::string tail = dos::Win32CommandTail();
  arearoll::Run(arearoll::ParseTail(tail));
}
