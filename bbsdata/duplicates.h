// Areas of the BBS that share a name, or an echo tag, with a lower-numbered
// area: what /CHECK says of them ("area 9 has the name of area 6").
//
// Names and tags are compared as a list's lines are compared with them
// (FieldText, ASCII case ignored). An area's echo tag is the first record of
// the echo-tag file that names it; the records past it for the same area, and
// those that name no area, are counted by /CHECK apart. The files are read
// in blocks, through RepeatReader (bbsdata/repeats.h): the time grows with
// their sizes times the readings that its table needs, one on a host, not
// with their squares.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/failure.h"

namespace bbs {

// An area that has what a lower-numbered area has, and the lowest-numbered
// area of those that have it.
struct SharedWith {
  std::int32_t area = 0;
  std::int32_t first = 0;
};

// How many areas have what a lower-numbered area has, and the first of them
// by area number.
struct Duplicates {
  static constexpr int kNamed = 3;
  std::int32_t count = 0;
  SharedWith named[kNamed] = {};
};

struct SharedNames {
  // Two areas of one name where either has no echo tag, or both have the
  // same one: a node cannot tell them apart.
  Duplicates names;
  // Two areas of one name, each with an echo tag of its own, as a hub's
  // area list gives them.
  Duplicates names_tagged_apart;
  // Two areas of one echo tag.
  Duplicates tags;
};

// Finds them in the first areas records of the area file area_path and the
// first tags records of the echo-tag file echo_path (areas at most
// kMaxAreas). The failure when a file cannot be read.
[[nodiscard]] dos::Failure FindDuplicates(std::string_view area_path, std::int32_t areas,
                                          std::string_view echo_path, std::int32_t tags, SharedNames& found);

}  // namespace bbs
