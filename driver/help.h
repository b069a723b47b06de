// The options that only inform: the usage summary and the version.
#pragma once

#include <string_view>

namespace arearoll {

// When the command tail, without its leading and trailing spaces, is one of
// --help, -h, -? and /? (letters in any case), prints the usage summary to
// standard output; when it is --version, the program's name and version.
// Either ends the process with exit code 0. Any other tail returns at once.
void AnswerInfoOption(std::string_view commandTail);

}  // namespace arearoll
