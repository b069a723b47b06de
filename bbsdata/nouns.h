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

}  // namespace bbs
