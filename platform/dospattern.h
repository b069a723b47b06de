// DOS find-first matching of a name against a pattern with wildcards, and
// the matches a find-first leaves for find-next, for the backends whose own
// system matches differently (the host, Windows).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/sys.h"

namespace dos {

// Whether s holds a DOS wildcard, * or ?.
bool HasWildcards(std::string_view s);

// DOS find-first rules: the pattern and the name are split at their last dot
// into a name part and an extension, and each part is matched on its own, as
// a field of an FCB: '?' takes any one character or none (the field's blank
// padding), '*' takes the rest of the field, and characters after a '*' in
// the same field are ignored. Case does not count. So "*.*" matches every
// name, "*.DAT" the names with extension DAT, and, as in DOS itself, a
// pattern without a dot ("*", "MSGS_0??") matches only names without an
// extension.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// What a find-first found, in order, for the find-next calls after it.
class FoundList {
 public:
  void Clear() {
    found_.clear();
    next_ = 0;
  }
  void Add(const SysFound& found) { found_.push_back(found); }
  // The next match into *found; FileNotFound, and the list cleared, when
  // there is no more.
  DosError Next(SysFound* found) {
    if (next_ >= found_.size()) {
      Clear();
      return DosError::FileNotFound;
    }
    *found = found_[next_++];
    return DosError::None;
  }

 private:
  std::vector<SysFound> found_;
  std::size_t next_ = 0;
};

// The matches of the last find-first, which SysFindNext hands out.
FoundList& FindMatches();

}  // namespace dos
