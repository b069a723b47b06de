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

// Names on standard error, after a run's "Done.", one line each, the lines of
// the list that the run added although (bbs::RunListNotes): their name is
// an area's or an earlier line's ("arearoll: Line 3: "Chess" is also the name
// of area 12; added as area 44."), it was cut to 60 bytes ("arearoll: Line
// 4: cut to 60 bytes: area 45 is named "..."."), or it holds bytes outside
// ASCII ("arearoll: Line 5: bytes outside ASCII, which the nodes show in
// CP437: area 46 is named "Caf\x82 Talk"."). Past the lines kept, a count.
// Nothing on DOS, whose console is the nodes' own.
void ShowListNotes();
// Whether ShowListNotes shows them: a run judges the names of a list without
// /NEW only for them.
bool ShowsListNotes();

}  // namespace arearoll
