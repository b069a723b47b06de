// The host entry: the drive map and signals, then the run.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/posix/sys-posix.h"
#include "driver/run.h"

namespace {

// The list path of a command tail as the shell passed it: without the spaces
// around it and a last /TAGS, in any case, as the run reads the tail.
std::string ListArgument(std::string tail) {
  constexpr std::string_view kTags = "/TAGS";
  auto trim = [](std::string& s) {
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    s.erase(s.find_last_not_of(' ') + 1);
  };
  trim(tail);
  if (tail.size() >= kTags.size()) {
    std::string end = tail.substr(tail.size() - kTags.size());
    for (char& c : end) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (end == kTags) {
      tail.resize(tail.size() - kTags.size());
      trim(tail);
    }
  }
  return tail;
}

}  // namespace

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
  dos::PosixUseHostListFile(ListArgument(tail));
  arearoll::Run(tail);
}
