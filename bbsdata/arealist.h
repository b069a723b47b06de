// The lines of the list that a run reads: one area name a line, or with /NA
// a hub's area list (an echo tag, white space, the description); with /NEW
// the lines whose name or tag the BBS has already are passed over (with /NA
// by the tag alone).
//
// What a line may be: a line of nothing but spaces and tabs is blank; a
// Ctrl-Z ends the list, as it ends a DOS text file; a UTF-8 byte-order mark
// at the very start of the list is dropped. Any other byte below 32 that
// would become part of a name or tag (CR, NUL, ESC; a tab too, but for the
// white space around an /NA line's tag and description) refuses the list.
//
// A run reads the list more than once (counted, added, tagged): each reading
// goes through ListReader, so that every one skips the same lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbsdata/records.h"
#include "doslib/fixedtext.h"
#include "platform/failure.h"
#include "platform/sys.h"

namespace bbs {

struct ListOptions {
  bool tags = false;       // echo tags are judged too (/TAGS, /NA)
  bool area_list = false;  // /NA
  bool new_only = false;   // /NEW: duplicates are skipped
  bool judge = false;      // duplicates are looked for (without /NEW, names only)
};

// Where a name or tag that a line has was found first.
enum class TakenBy : std::uint8_t { Nothing, AreaName, AreaTag, LineName, LineTag };

// One line of the list, as a run takes it.
struct ListLine {
  std::int32_t number = 0;      // from 1
  bool name_cut = false;        // its name is longer than the record's field
  bool entry = false;           // it names an area: no blank line, no comment
  bool adds = false;            // an entry that a run adds
  bool tag_too_long = false;    // /NA: a tag longer than the record's field
  bool control = false;         // its name or tag holds control_byte
  bool control_in_tag = false;  // in the tag, not the name
  std::uint8_t control_byte = 0;
  bool byte_order_mark = false; // the list's first line, after the mark that was dropped
  bool past_limit = false;      // an area that takes the BBS past kMaxAreas: the last line read
  TakenBy taken = TakenBy::Nothing;
  std::int32_t taken_at = 0;    // the area, or the line, that has it
  // /NA /NEW: the name that an added line shares with an area or an earlier
  // line (AreaName or LineName), which a run warns of.
  TakenBy name_taken = TakenBy::Nothing;
  std::int32_t name_taken_at = 0;
  AreaRecord record;            // a new area's record with the line's name
  EchoTagRecord tag;            // its echo tag, without its area number

  // A line that refuses the list before anything is written.
  bool Refused() const { return tag_too_long || control; }
};

// The files that the lines are judged against: the BBS's areas and tags as
// they were before the run (whole records only).
struct ListSources {
  dos::Handle list = -1;
  std::string_view list_path;
  dos::Handle areas = -1;
  std::string_view area_path;
  std::int32_t old_areas = 0;
  dos::Handle echoes = -1;
  std::string_view echo_path;
  std::int32_t old_tags = 0;
};

// Reads the list from its start. One reader at a time: they share their
// buffers.
class ListReader {
 public:
  ListReader(const ListSources& sources, const ListOptions& options);
  // The next line; false once the list is used up, or when a read failed.
  bool Next(ListLine& line);
  // The read that failed, if one did.
  const dos::Failure& Failed() const;

 private:
  ListSources sources_;
  ListOptions options_;
  std::int32_t pos_ = 0;
  std::int32_t number_ = 0;
  std::int32_t added_ = 0;  // lines so far that add an area
};

// The echo tag of the line for area number area.
EchoTagRecord TagOf(const ListLine& line, std::int32_t area);

// The text of a name or tag field as names are compared: without the
// spaces before it, nor the spaces and NUL bytes after it (fields padded with
// NULs, as some tools write them, mean the same as those padded with spaces).
std::string_view FieldText(const std::uint8_t* field, std::uint16_t size);

// The refusal of a Refused line: for a tag that is too long, quoting its
// first 30 bytes, "Line 7: echo tag "FIDONEWS..." is over 30 bytes."; for a
// control byte, "Line 3: its name holds the control byte \x0D."
dos::FixedText<80> RefusedLineText(const ListLine& line);

// The skipped lines that a reading of the list names, one line each; the
// rest it counts: a list of a million repeats costs no million lines.
inline constexpr std::int32_t kSkippedNamed = 1000;
// After them: "And 5 more lines skipped." and the line end.
void PrintMoreSkipped(std::int32_t skipped);

// Prints why a line is skipped: "Line 5 skipped: "X" is the name of area 12."
// and the line end.
void PrintSkipped(const ListLine& line);
// Prints the warning of an /NA /NEW line whose name is taken, added as area:
// "Line 37: "BBS Ads" is also the name on line 34; added as area 78." and
// the line end.
void PrintNameAlso(const ListLine& line, std::int32_t area);

// Lines of the list that a run names on standard error after "Done." (the
// host and Windows): a name that an area or an earlier line has, a name cut
// to 60 bytes, bytes outside ASCII. The first kNotedLines of them are kept.
enum class NoteKind : std::uint8_t { NameTaken, Cut, NotAscii };
struct ListNote {
  NoteKind kind = NoteKind::Cut;
  std::int32_t line = 0;
  std::int32_t area = 0;         // the area that the line became
  TakenBy taken = TakenBy::Nothing;
  std::int32_t taken_at = 0;
  AreaRecord record;
};
inline constexpr int kNotedLines = 16;
struct ListNotes {
  ListNote kept[kNotedLines];
  std::int32_t count = 0;        // all of them, kept or not
};
// Notes what a line that the run adds as area has.
void NoteListLine(const ListLine& line, std::int32_t area);
// The lines noted since the program started.
const ListNotes& RunListNotes();

}  // namespace bbs
