/*
 * Matches names against DOS wildcards by comparing the parts before and after the last dot
 * separately, and keeps the list that SysFindNext drains.
 */
#include "platform/dospattern.h"

#include <cstddef>

namespace dos {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchField(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && Lower(p) != Lower(name[i])) return false;
  }
  // Leftover name characters mean no match, so "MSG" refuses "MSGS".
  return i >= name.size();
}

// "A.B.C" gives "A.B" and "C"; "README." and "README" split alike, with an empty extension.
void SplitAtLastDot(std::string_view s, std::string_view* base, std::string_view* ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::string_view pbase, pext, nbase, next;
  SplitAtLastDot(pattern, &pbase, &pext);
  SplitAtLastDot(name, &nbase, &next);
  return MatchField(pbase, nbase) && MatchField(pext, next);
}

// One list serves the whole program, so two searches cannot be in progress at once.
FoundList& FindMatches() {
  static FoundList matches;
  return matches;
}

// Hands out what the find-first found; nothing here allocates.
DosError SysFindNext(SysFound* found) { return FindMatches().Next(found); }

}  // namespace dos
