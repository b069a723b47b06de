// DOS shows the files as they are: its console reads CP437, as the BBS does.
#include "driver/shown.h"

#include "doslib/console.h"

namespace arearoll {

void PrintName(std::string_view text) { dos::PrintText(text); }

void ShowBbsPlace(std::string_view) {}

void ShowListNotes() {}

bool ShowsListNotes() { return false; }

}  // namespace arearoll
