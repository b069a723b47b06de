// The lines of the list that a run reads: one area name a line, or with /NA
// a hub's area list (an echo tag, white space, the description); with /NEW
// the lines whose name or tag the BBS has already are passed over.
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
  TakenBy taken = TakenBy::Nothing;
  std::int32_t taken_at = 0;    // the area, or the line, that has it
  AreaRecord record;            // a new area's record with the line's name
  EchoTagRecord tag;            // its echo tag, without its area number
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
};

// Areas of the BBS whose name, or echo tag, an earlier one has: how many,
// and the first of them, by area number.
struct Duplicates {
  static constexpr int kNamed = 3;
  std::int32_t count = 0;
  std::int32_t areas[kNamed] = {};
};
// Finds them in the files that sources names, by their paths and counts (no
// handle of sources is used, and the list is not read).
[[nodiscard]] dos::Failure FindDuplicates(const ListSources& sources, Duplicates& names, Duplicates& tags);

// The echo tag of the line for area number area.
EchoTagRecord TagOf(const ListLine& line, std::int32_t area);

// The text of a name or tag field without the spaces around it.
std::string_view FieldText(const std::uint8_t* field, std::uint16_t size);

// The refusal of a line whose tag is too long, quoting the tag's first 30
// bytes: "Line 7: echo tag "FIDONEWS..." is over 30 bytes.".
dos::FixedText<80> LongTagLine(const ListLine& line);

// Prints why a line is skipped: "Line 5 skipped: "X" is the name of area 12."
// and the line end.
void PrintSkipped(const ListLine& line);

}  // namespace bbs
