// The host entry: the drive map and signals, then the run.
#include <unistd.h>

#include <string>

#include "platform/posix/sys-posix.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  std::string error;
  if (dos::PosixStartUp(&error) != dos::DosError::None) {
    std::string report = "\r\n" + error + "\r\n";
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, report.data(), report.size());
    return 255;
  }
  // DOS hands over the command tail as one text; the host's arguments are
  // joined back into one by single spaces.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  const arearoll::CommandTail parsed = arearoll::ParseTail(tail);
  dos::PosixUseHostListFile(std::string(parsed.list));
  arearoll::Run(parsed);
}
