// The reason for the usage message, on the host and on Windows: one line on
// standard error, after the message itself, which stays as DOS prints it.
#include "driver/usage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "doslib/bits.h"
#include "platform/hostnotes.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

// A word that looks like an option, in capitals without its dashes, and the
// option that the sysop will have meant.
struct Misspelling {
  std::string_view bare;
  std::string_view option;
};
constexpr Misspelling kMisspellings[] = {
    {"TAGS", "/TAGS"},       {"PLAN", "/PLAN"}, {"CHECK", "/CHECK"},     {"UNDO", "/UNDO"},
    {"REPAIR", "/REPAIR"},   {"V", "--version"}, {"VERSION", "--version"}, {"HELP", "--help"},
    {"NA", "/NA"},           {"NEW", "/NEW"},
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = dos::UpperCase(c);
  return out;
}

template <std::size_t N>
bool IsOneOf(const std::string& upper, const std::string_view (&options)[N]) {
  return std::find(std::begin(options), std::end(options), upper) != std::end(options);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!(s = dos::TrimSpaces(s)).empty()) {
    const std::size_t end = std::min(s.find(' '), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

// An option in a place where the run cannot take it, or a word that is no
// option at all; empty when the list path holds neither.
std::string OptionMistake(const CommandTail& tail) {
  const std::vector<std::string_view> words = Words(tail.list);
  // The options that end the tail and were read there.
  const bool at_end[] = {tail.tags, tail.area_list, tail.new_only, tail.plan};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word(words[i]);
    const std::string upper = Upper(word);
    const auto end_option = std::find(std::begin(kEndOptions), std::end(kEndOptions), upper);
    if (end_option != std::end(kEndOptions) && at_end[end_option - std::begin(kEndOptions)]) {
      return word + " is on the command line twice";
    }
    if (end_option != std::end(kEndOptions)) {
      return word + " comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]";
    }
    if (IsOneOf(upper, kAloneOptions)) {
      return word + (upper == "/UNDO" ? " takes no list file, and no option but /PLAN" : " stands alone on the command line");
    }
    if (i == 0 && word.front() == '-') {
      const std::string bare = upper.substr(std::min(upper.find_first_not_of('-'), upper.size()));
      for (const Misspelling& m : kMisspellings) {
        if (bare == m.bare) return word + " is not an option (the option is " + std::string(m.option) + "), and no file has that name";
      }
      return word + " is not an option, and no file has that name; the options are /TAGS, /NA, /NEW, /PLAN, /CHECK, "
                    "/UNDO, /REPAIR, --help and --version";
    }
  }
  return {};
}

std::string Reason(const CommandTail& tail) {
  switch (tail.cause) {
    case UsageCause::NoList: return "no list file is named: arearoll LISTFILE [/TAGS] (arearoll --help tells more)";
    case UsageCause::TooLong:
      return "the command line holds " + std::to_string(dos::TrimSpaces(tail.given).size()) + " bytes, more than the " +
             std::to_string(kListPathBytes) + " that a list path may have";
    case UsageCause::OptionsMixed:
      return tail.check ? "/CHECK stands alone on the command line" : "/UNDO takes no option but /PLAN";
    case UsageCause::ListMissing:
    case UsageCause::Misplaced: break;
  }
  std::string mistake = OptionMistake(tail);
  return mistake.empty() ? dos::SysMissingList(tail.list, tail.list_path.View()) : mistake;
}

}  // namespace

void ExplainUsage(const CommandTail& tail) {
  std::string line = "arearoll: " + Reason(tail);
  line += dos::SysNoticeLineEnd();
  dos::SysNotice(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

}  // namespace arearoll
