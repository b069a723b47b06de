#include "driver/tail.h"

#include <iterator>
#include <span>

#include "doslib/bits.h"

namespace arearoll {

namespace {

// Where each of kEndOptions is noted, and each of kAloneOptions.
constexpr bool CommandTail::*kEndNoted[] = {&CommandTail::tags, &CommandTail::area_list, &CommandTail::new_only,
                                            &CommandTail::plan};
constexpr bool CommandTail::*kAloneNoted[] = {&CommandTail::repair, &CommandTail::check, &CommandTail::undo,
                                              &CommandTail::help,   &CommandTail::help,  &CommandTail::help,
                                              &CommandTail::help,   &CommandTail::version};
static_assert(std::size(kEndNoted) == std::size(kEndOptions) && std::size(kAloneNoted) == std::size(kAloneOptions));

// The index of text among options, read in any case; options.size() when
// it is none of them.
[[gnu::noinline]] std::size_t FindOption(std::string_view text, std::span<const std::string_view> options) {
  std::size_t i = 0;
  while (i < options.size() && !dos::SameIgnoringCase(text, options[i])) ++i;
  return i;
}

// Cuts one end option not yet seen off the end of path, and the spaces
// before it; false when path ends with none.
bool CutEndOption(std::string_view& path, CommandTail& out) {
  for (std::size_t i = 0; i < std::size(kEndOptions); ++i) {
    const std::string_view word = kEndOptions[i];
    if (out.*kEndNoted[i] || path.size() < word.size()) continue;
    if (!dos::SameIgnoringCase(path.substr(path.size() - word.size()), word)) continue;
    out.*kEndNoted[i] = true;
    path = dos::TrimSpaces(path.substr(0, path.size() - word.size()));
    return true;
  }
  return false;
}

// Where the option that stands alone and is the whole of text is noted;
// nullptr when text is none of them.
bool CommandTail::*AloneOption(std::string_view text) {
  const std::size_t i = FindOption(text, kAloneOptions);
  return i < std::size(kAloneOptions) ? kAloneNoted[i] : nullptr;
}

// /CHECK and /UNDO are read after the end options, which they may refuse.
bool TakesEndOptions(bool CommandTail::*alone) { return alone == &CommandTail::check || alone == &CommandTail::undo; }

// Notes in out the first word of path, after its first, that starts with '/'
// and is no option that ends the tail; else true when /PLAN is one of the
// words.
// Not inlined, as the DOS program's code has little room.
[[gnu::noinline]] bool ReadWords(std::string_view path, CommandTail& out) {
  bool plan = false;
  std::size_t at = 0;
  for (std::size_t start = 0; start < path.size(); start = at + 1) {
    at = start;
    while (at < path.size() && path[at] != ' ') ++at;
    if (at == start) continue;
    const std::string_view word(path.data() + start, at - start);
    const std::size_t end_option = FindOption(word, kEndOptions);
    if (end_option < std::size(kEndOptions)) {
      if (kEndNoted[end_option] == &CommandTail::plan) plan = true;
    } else if (start != 0 && word[0] == '/') {
      bool CommandTail::*alone = AloneOption(word);
      out.wrong = word;
      out.wrong_says = alone == nullptr ? kNotAnOption : alone == &CommandTail::undo ? kUndoAlone : kStandsAlone;
      return false;
    }
  }
  return plan;
}

}  // namespace

CommandTail ParseTail(std::string_view tail) {
  CommandTail out;
  out.given = tail;
  std::string_view path = dos::TrimSpaces(tail);
  out.list = path;
  bool CommandTail::*alone = AloneOption(path);
  if (alone != nullptr && !TakesEndOptions(alone)) {
    out.*alone = true;
    return out;
  }

  while (CutEndOption(path, out)) {
  }
  out.list = path;
  alone = AloneOption(path);
  if (TakesEndOptions(alone)) out.*alone = true;
  const bool plan_misplaced = ReadWords(path, out);
  const bool list_options = out.tags || out.area_list || out.new_only;
  if (!out.wrong.empty()) {
    out.cause = UsageCause::Misplaced;
  } else if ((out.check && (list_options || out.plan)) || (out.undo && list_options)) {
    out.cause = UsageCause::OptionsMixed;
  } else if (plan_misplaced) {
    out.cause = UsageCause::Misplaced;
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
