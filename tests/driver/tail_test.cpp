// The command tail as every entry reads it: the list path as typed and in
// capitals, the options, and why a tail is refused.
#include "driver/tail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using arearoll::CommandTail;
using arearoll::ParseTail;
using arearoll::UsageCause;

// The options of a tail as letters, in a fixed order: T /TAGS, A /NA, N /NEW,
// P /PLAN, C /CHECK, U /UNDO, R /REPAIR, H --help, V --version, ! refused.
std::string Options(const CommandTail& t) {
  std::string s;
  // The order of this table is the order of the letters, whatever the order in the tail: /plan
  // /new /na /tags gives TANP. A refused tail keeps the letters of its options and ends in an
  // exclamation mark.
  const std::pair<bool, char> flags[] = {{t.tags, 'T'},  {t.area_list, 'A'}, {t.new_only, 'N'}, {t.plan, 'P'},
                                         {t.check, 'C'}, {t.undo, 'U'},      {t.repair, 'R'},   {t.help, 'H'},
                                         {t.version, 'V'}, {t.refused, '!'}};
  for (const auto& [set, letter] : flags) {
    if (set) s += letter;
  }
  return s;
}

struct Case {
  std::string tail;
  std::string list;       // as typed
  std::string list_path;  // as the run opens it
  std::string options;    // as Options writes them
  UsageCause cause;
  std::string wrong = {};  // the word that no list path can hold
  std::string says = {};   // what the run says after it
};

void ExpectParsed(const Case& c) {
  const CommandTail t = ParseTail(c.tail);
  EXPECT_EQ(t.given, c.tail);
  EXPECT_EQ(t.list, c.list) << testing::PrintToString(c.tail);
  EXPECT_EQ(t.list_path.View(), c.list_path) << testing::PrintToString(c.tail);
  EXPECT_EQ(Options(t), c.options) << testing::PrintToString(c.tail);
  EXPECT_EQ(t.cause, c.cause) << testing::PrintToString(c.tail);
  EXPECT_EQ(t.wrong, c.wrong) << testing::PrintToString(c.tail);
  EXPECT_EQ(t.wrong_says == nullptr ? "" : t.wrong_says, c.says) << testing::PrintToString(c.tail);
}

TEST(ParseTail, TakesTheListAndTheOptionsThatEndIt) {
  const Case cases[] = {
      {"C:\\NEW.LST", "C:\\NEW.LST", "C:\\NEW.LST", "", UsageCause::ListMissing},
      {"c:\\new.lst /Tags", "c:\\new.lst", "C:\\NEW.LST", "T", UsageCause::ListMissing},
      {"C:\\NEW.LST/TAGS", "C:\\NEW.LST", "C:\\NEW.LST", "T", UsageCause::ListMissing},
      // Only at the end is /TAGS an option.
      {"/TAGS C:\\NEW.LST", "/TAGS C:\\NEW.LST", "/TAGS C:\\NEW.LST", "", UsageCause::ListMissing},
      {"x.lst /na", "x.lst", "X.LST", "A", UsageCause::ListMissing},
      {"x.lst /New", "x.lst", "X.LST", "N", UsageCause::ListMissing},
      {"x.lst /plan", "x.lst", "X.LST", "P", UsageCause::ListMissing},
      {"../lists/new.lst /PLAN", "../lists/new.lst", "../LISTS/NEW.LST", "P", UsageCause::ListMissing},
      // The four in any order, each once; a second one is part of the path.
      {"x /plan /new /na /tags", "x", "X", "TANP", UsageCause::ListMissing},
      {"x /TAGS /PLAN /NA /NEW", "x", "X", "TANP", UsageCause::ListMissing},
      {"x/NEW/PLAN", "x", "X", "NP", UsageCause::ListMissing},
      {"x /TAGS /TAGS", "x /TAGS", "X /TAGS", "T", UsageCause::ListMissing},
      // /PLAN anywhere but at the end is a refusal.
      {"x /PLAN /PLAN", "x /PLAN", "", "P!", UsageCause::Misplaced},
      {"/TAGS", "", "", "T", UsageCause::NoList},
      {"/plan", "", "", "P", UsageCause::NoList},
      {"/TAGS /PLAN", "", "", "TP", UsageCause::NoList},
      {"", "", "", "", UsageCause::NoList},
      {"x/TAGSX", "x/TAGSX", "X/TAGSX", "", UsageCause::ListMissing},
  };
  for (const Case& c : cases) ExpectParsed(c);
}

// A DOS path holds no spaces: a word after the first that starts with '/'
// is an option or a mistake, and the first such mistake is named.
TEST(ParseTail, NamesAWordAfterTheListThatNoPathCanHold) {
  const std::string not_an_option = arearoll::kNotAnOption;
  const std::string alone = arearoll::kStandsAlone;
  const std::string undo = arearoll::kUndoAlone;
  const Case cases[] = {
      {"C:\\NEW.LST /TGAS", "C:\\NEW.LST /TGAS", "", "!", UsageCause::Misplaced, "/TGAS", not_an_option},
      {"x /TAG", "x /TAG", "", "!", UsageCause::Misplaced, "/TAG", not_an_option},
      {"x /TAGSX", "x /TAGSX", "", "!", UsageCause::Misplaced, "/TAGSX", not_an_option},
      // Before the options that end the tail, and between them.
      {"x /new /tag", "x /new /tag", "", "!", UsageCause::Misplaced, "/tag", not_an_option},
      {"x /TGAS /NEW", "x /TGAS", "", "N!", UsageCause::Misplaced, "/TGAS", not_an_option},
      {"x /NEW /TGAS /PLAN", "x /NEW /TGAS", "", "P!", UsageCause::Misplaced, "/TGAS", not_an_option},
      {"x  /a  /b", "x  /a  /b", "", "!", UsageCause::Misplaced, "/a", not_an_option},
      // An option that stands alone, after a list.
      {"C:/PLAIN.LST /PLAN /CHECK", "C:/PLAIN.LST /PLAN /CHECK", "", "!", UsageCause::Misplaced, "/CHECK", alone},
      {"x /repair", "x /repair", "", "!", UsageCause::Misplaced, "/repair", alone},
      {"x /?", "x /?", "", "!", UsageCause::Misplaced, "/?", alone},
      {"x /UNDO /PLAN", "x /UNDO", "", "P!", UsageCause::Misplaced, "/UNDO", undo},
      {"/CHECK /TGAS", "/CHECK /TGAS", "", "!", UsageCause::Misplaced, "/TGAS", not_an_option},
      // /PLAN before the list.
      {"/PLAN C:/PLAIN.LST", "/PLAN C:/PLAIN.LST", "", "!", UsageCause::Misplaced},
      {"/plan x /TAGS", "/plan x", "", "T!", UsageCause::Misplaced},
      // The first word may be anything; a word without '/' is the path's,
      // and so is an option that ends the tail, as it always was.
      {"/TGAS", "/TGAS", "/TGAS", "", UsageCause::ListMissing},
      {"/LISTS/NEW.LST /TAGS", "/LISTS/NEW.LST", "/LISTS/NEW.LST", "T", UsageCause::ListMissing},
      {"My Areas.lst", "My Areas.lst", "MY AREAS.LST", "", UsageCause::ListMissing},
      {"x -v", "x -v", "X -V", "", UsageCause::ListMissing},
      {"x /NEW y", "x /NEW y", "X /NEW Y", "", UsageCause::ListMissing},
      {"x /TAGS /TAGS", "x /TAGS", "X /TAGS", "T", UsageCause::ListMissing},
      {"/TAGS x", "/TAGS x", "/TAGS X", "", UsageCause::ListMissing},
  };
  for (const Case& c : cases) ExpectParsed(c);
}

TEST(ParseTail, CutsOnlySpacesAndFoldsOnlyAToZ) {
  // Spaces are cut again between options, so two of them before /plan do no harm. Folding goes by
  // byte value: @ and [ are 0x40 and 0x5B, just outside A..Z, and ` and { are 0x60 and 0x7B, just
  // outside a..z, so a range one too wide would change them. The bytes from 0x80 up would show a
  // fold that follows a locale.
  const Case cases[] = {
      {"   ", "", "", "", UsageCause::NoList},
      {"  My Areas.lst  ", "My Areas.lst", "MY AREAS.LST", "", UsageCause::ListMissing},
      {"  x.lst   /tags   ", "x.lst", "X.LST", "T", UsageCause::ListMissing},
      {" x.lst /tags  /plan ", "x.lst", "X.LST", "TP", UsageCause::ListMissing},
      // A tab is no space.
      {"\tx.lst\t", "\tx.lst\t", "\tX.LST\t", "", UsageCause::ListMissing},
      {"x.lst\t/TAGS", "x.lst\t", "X.LST\t", "T", UsageCause::ListMissing},
      // CP437 and UTF-8 letters stay as they are; so do @ [ ` {, beside A..Z.
      {"\x84rger.lst", "\x84rger.lst", "\x84RGER.LST", "", UsageCause::ListMissing},
      {"caf\xc3\xa9.lst", "caf\xc3\xa9.lst", "CAF\xc3\xa9.LST", "", UsageCause::ListMissing},
      {"@az[`{", "@az[`{", "@AZ[`{", "", UsageCause::ListMissing},
  };
  for (const Case& c : cases) ExpectParsed(c);
}

TEST(ParseTail, TakesTheOptionsThatStandAloneAndRefusesMixtures) {
  // /REPAIR, --help and --version count when they are the whole tail; with an option behind them
  // they are read as a path. /CHECK and /UNDO keep their meaning and refuse the mixture instead,
  // which empties the list path, except that /UNDO takes /PLAN. In /UNDO /NA /PLAN both options
  // are cut, /UNDO is left as the list, and /NA causes the refusal: APU and the mark.
  const Case cases[] = {
      {"/REPAIR", "/REPAIR", "", "R", UsageCause::ListMissing},
      {" /repair ", "/repair", "", "R", UsageCause::ListMissing},
      {"/REPAIR /TAGS", "/REPAIR", "/REPAIR", "T", UsageCause::ListMissing},
      {"/REPAIR /PLAN", "/REPAIR", "/REPAIR", "P", UsageCause::ListMissing},
      {"/CHECK", "/CHECK", "/CHECK", "C", UsageCause::ListMissing},
      {"/check", "/check", "/CHECK", "C", UsageCause::ListMissing},
      {"/CHECK /TAGS", "/CHECK", "", "TC!", UsageCause::OptionsMixed},
      {"/check /plan", "/check", "", "PC!", UsageCause::OptionsMixed},
      {"/CHECK /NEW", "/CHECK", "", "NC!", UsageCause::OptionsMixed},
      {"/CHECK /NA", "/CHECK", "", "AC!", UsageCause::OptionsMixed},
      {"/UNDO", "/UNDO", "/UNDO", "U", UsageCause::ListMissing},
      {"/undo /plan", "/undo", "/UNDO", "PU", UsageCause::ListMissing},
      {"/UNDO /TAGS", "/UNDO", "", "TU!", UsageCause::OptionsMixed},
      {"/undo /new", "/undo", "", "NU!", UsageCause::OptionsMixed},
      {"/UNDO /NA /PLAN", "/UNDO", "", "APU!", UsageCause::OptionsMixed},
      {"/undo x", "/undo x", "/UNDO X", "", UsageCause::ListMissing},
      {"--help", "--help", "", "H", UsageCause::ListMissing},
      {" --Help ", "--Help", "", "H", UsageCause::ListMissing},
      {"-h", "-h", "", "H", UsageCause::ListMissing},
      {"-?", "-?", "", "H", UsageCause::ListMissing},
      {"/?", "/?", "", "H", UsageCause::ListMissing},
      {"--help x", "--help x", "--HELP X", "", UsageCause::ListMissing},
      {"--help /PLAN", "--help", "--HELP", "P", UsageCause::ListMissing},
      {"--VERSION", "--VERSION", "", "V", UsageCause::ListMissing},
      {"--version", "--version", "", "V", UsageCause::ListMissing},
      {"--version /TAGS", "--version", "--VERSION", "T", UsageCause::ListMissing},
      {"-v", "-v", "-V", "", UsageCause::ListMissing},
  };
  for (const Case& c : cases) ExpectParsed(c);
}

TEST(ParseTail, MeasuresTheListPathWithoutTheOptionsAndTheSpaces) {
  // Lower case, so that the typed list and the folded path differ and folding is checked over the
  // full length.
  const std::string longest(arearoll::kListPathBytes, 'x');
  const std::string longest_upper(arearoll::kListPathBytes, 'X');
  // One byte past the limit, which pins it from both sides. The lengths come from the constant, so
  // the test follows a change of it.
  const std::string over = longest + "y";
  // What is measured is the path after the cuts: the longest path with four options makes a longer
  // tail than the path one byte over, yet it is taken. A path that is too long stays whole in the
  // list as typed, but the path to open is left empty and not cut to fit, so no other file can be
  // opened by a shortened name.
  const Case cases[] = {
      {longest, longest, longest_upper, "", UsageCause::ListMissing},
      {"  " + longest + "  ", longest, longest_upper, "", UsageCause::ListMissing},
      {longest + " /PLAN", longest, longest_upper, "P", UsageCause::ListMissing},
      {longest + " /TAGS /NA /NEW /PLAN", longest, longest_upper, "TANP", UsageCause::ListMissing},
      // Too long for a path: refused whole, with the options it asked for.
      {over, over, "", "!", UsageCause::TooLong},
      {over + " /TAGS", over, "", "T!", UsageCause::TooLong},
      {over + " /PLAN", over, "", "P!", UsageCause::TooLong},
      {over + " /plan /tags", over, "", "TP!", UsageCause::TooLong},
  };
  for (const Case& c : cases) ExpectParsed(c);
}

}  // namespace
