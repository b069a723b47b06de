// What /PLAN and /CHECK show of the files beside their own words, by
// platform: the build picks shown-hosted.cpp for the host and Windows,
// shown-dos.cpp for DOS.
#pragma once

#include <string_view>

namespace arearoll {

// Writes text from the files or the list (an area name, an echo tag). DOS's
// console shows CP437, and the bytes go to it as they are; on the host and
// on Windows, whose terminals read UTF-8, each byte outside printable ASCII
// (below 32, 127 and above) is written as \xNN, two upper-case hex digits.
void PrintName(std::string_view text);

// Says on standard error which host directory the BBS tree (tree, as
// "C:\BBS\GLOBAL") is: "arearoll: BBS: C:\BBS\GLOBAL is /srv/bbs/BBS/GLOBAL",
// followed by the hint of a mistyped drive variable where there is one.
// Nothing on DOS, where the tree is what it is called, nor where the host
// path is the tree's own name (Windows' drive letters).
void ShowBbsPlace(std::string_view tree);

}  // namespace arearoll
