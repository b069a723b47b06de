// The command tail read once, into one value that the entry, the backend's
// host list file, the run and the usage message all take.
#pragma once

#include <cstdint>
#include <string_view>

#include "doslib/fixedtext.h"

namespace arearoll {

// The longest list path the program takes; a longer one is refused whole.
inline constexpr std::uint16_t kListPathBytes = 255;

// The options in capitals, as they are written: those that end the tail, in
// any order, and those that stand alone.
inline constexpr std::string_view kEndOptions[] = {"/TAGS", "/NA", "/NEW", "/PLAN"};
inline constexpr std::string_view kAloneOptions[] = {"/REPAIR", "/CHECK", "/UNDO", "--HELP",
                                                     "-H",      "-?",     "/?",    "--VERSION"};

// Why the usage message is shown, for a sysop who cannot tell from it.
enum class UsageCause : std::uint8_t {
  NoList,        // nothing on the command line names a list
  TooLong,       // the list path is longer than a path may be
  OptionsMixed,  // /CHECK or /UNDO with an option that they do not take
  ListMissing,   // the list path names no file that a run may read
  Misplaced,     // /PLAN before the list, or between words of it
};

// What the run says after a word that can be no part of a list path: a word
// after the list that starts with '/' and is none of the options that end the
// tail.
inline constexpr char kNotAnOption[] = " is not an option: the options are /TAGS, /NA, /NEW, /PLAN";
inline constexpr char kStandsAlone[] = " stands alone on the command line";
inline constexpr char kUndoAlone[] = " takes no list file, and no option but /PLAN";

struct CommandTail {
  // The tail as given, and the list path in it as typed: without the spaces
  // around it and the options that end the tail (for a host path, and for
  // the usage message).
  std::string_view given;
  std::string_view list;
  // The list path in capitals, as the run opens it. For /CHECK and /UNDO the
  // word itself; empty for /REPAIR, --help, --version and a refused tail.
  dos::FixedText<kListPathBytes> list_path;
  bool tags = false;       // /TAGS
  bool area_list = false;  // /NA
  bool new_only = false;   // /NEW
  bool plan = false;       // /PLAN
  bool check = false;      // /CHECK
  bool undo = false;       // /UNDO
  bool repair = false;     // /REPAIR
  bool help = false;       // --help, -h, -? or /?
  bool version = false;    // --version
  // The tail cannot be run at all (cause TooLong, OptionsMixed or Misplaced).
  bool refused = false;
  // A word after the list that no list path can hold, as typed, and what the
  // run says of it (kNotAnOption, kStandsAlone or kUndoAlone); empty when the
  // tail holds none. Such a tail is refused whatever else it holds.
  std::string_view wrong;
  const char* wrong_says = nullptr;
  // Why a usage message would be shown: for a refused tail, why it is; else
  // NoList for an empty list path and ListMissing for a list not found.
  UsageCause cause = UsageCause::ListMissing;
};

// Reads tail, the text after the program's name. Spaces (byte 32 only) around
// it do not count, and options are read in any case. --help, -h, -?, /?,
// --version and /REPAIR stand alone; /TAGS, /NA, /NEW and /PLAN end the tail,
// in any order, each once; what is left is the list path, or /CHECK (which
// takes none of them) or /UNDO (which takes /PLAN alone). A word that
// starts with '/' after the first word is an option or a mistake (wrong), as
// a DOS path has no spaces; /PLAN anywhere but at the end refuses the tail.
CommandTail ParseTail(std::string_view tail);

}  // namespace arearoll
