#include "driver/tail.h"

#include "doslib/bits.h"

namespace arearoll {

namespace {

constexpr std::string_view kHelpOptions[] = {"--HELP", "-H", "-?", "/?"};
constexpr std::string_view kVersionOption = "--VERSION";
constexpr std::string_view kRepairOption = "/REPAIR";
constexpr std::string_view kCheckOption = "/CHECK";
constexpr std::string_view kUndoOption = "/UNDO";

// The options that end the tail, and where each one is noted.
struct EndOption {
  std::string_view word;
  bool CommandTail::*wanted;
};
constexpr EndOption kEndOptions[] = {
    {"/TAGS", &CommandTail::tags},
    {"/NA", &CommandTail::area_list},
    {"/NEW", &CommandTail::new_only},
    {"/PLAN", &CommandTail::plan},
};

// Cuts one end option not yet seen off the end of path, and the spaces
// before it; false when path ends with none.
bool CutEndOption(std::string_view& path, CommandTail& out) {
  for (const EndOption& option : kEndOptions) {
    if (out.*option.wanted || path.size() < option.word.size()) continue;
    if (!dos::SameIgnoringCase(path.substr(path.size() - option.word.size()), option.word)) continue;
    out.*option.wanted = true;
    path = dos::TrimSpaces(path.substr(0, path.size() - option.word.size()));
    return true;
  }
  return false;
}

}  // namespace

CommandTail ParseTail(std::string_view tail) {
  CommandTail out;
  out.given = tail;
  std::string_view path = dos::TrimSpaces(tail);
  out.list = path;
  for (std::string_view help : kHelpOptions) out.help = out.help || dos::SameIgnoringCase(path, help);
  out.version = dos::SameIgnoringCase(path, kVersionOption);
  out.repair = dos::SameIgnoringCase(path, kRepairOption);
  if (out.help || out.version || out.repair) return out;

  while (CutEndOption(path, out)) {
  }
  out.list = path;
  out.check = dos::SameIgnoringCase(path, kCheckOption);
  out.undo = dos::SameIgnoringCase(path, kUndoOption);
  const bool list_options = out.tags || out.area_list || out.new_only;
  if ((out.check && (list_options || out.plan)) || (out.undo && list_options)) {
    out.cause = UsageCause::OptionsMixed;
  } else if (path.size() > kListPathBytes) {
    out.cause = UsageCause::TooLong;
  } else {
    for (char c : path) out.list_path.Append(dos::UpperCase(c));
    out.cause = path.empty() ? UsageCause::NoList : UsageCause::ListMissing;
    return out;
  }
  out.refused = true;
  return out;
}

}  // namespace arearoll
