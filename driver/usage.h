// Why the usage message was shown, for a sysop who cannot tell from it.
#pragma once

#include <cstdint>
#include <string_view>

namespace arearoll {

enum class UsageCause : std::uint8_t {
  NoList,        // nothing on the command line names a list
  TooLong,       // the command tail is longer than a path may be
  OptionsMixed,  // /CHECK or /UNDO with an option that they do not take
  ListMissing,   // the list path names no file that a run may read
};

// Writes one line to standard error that says which mistake the command
// line holds: tail is the command tail as given, list_path the list path as
// the run read it. The host and Windows builds say it; DOS, whose console is
// also its error output, says nothing more than the usage message.
void ExplainUsage(UsageCause cause, std::string_view tail, std::string_view list_path);

}  // namespace arearoll
