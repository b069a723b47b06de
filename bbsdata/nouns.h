// The nouns that follow counts in what /PLAN, /CHECK and /UNDO say: "1 area",
// "3 areas". A normal run's own texts keep the bytes that the system's have.
#pragma once

#include "doslib/console.h"

namespace bbs {

inline constexpr dos::Noun kAreasNoun{" area", " areas"};
inline constexpr dos::Noun kEchoTagsNoun{" echo tag", " echo tags"};
inline constexpr dos::Noun kIndexFilesNoun{" index file", " index files"};
inline constexpr dos::Noun kUsersNoun{" user", " users"};
inline constexpr dos::Noun kRecordsNoun{" record", " records"};
inline constexpr dos::Noun kWholeRecordsNoun{" whole record", " whole records"};
inline constexpr dos::Noun kBytesNoun{" byte", " bytes"};
inline constexpr dos::Noun kBlankLinesNoun{" blank line that adds nothing.", " blank lines that add nothing."};

}  // namespace bbs
