// The DOS program's side of bbsdata/marks.h: its 64 KB of code have no room
// for the carry-over yet, so the copy notes nothing and the old USERMSGS
// goes as it always has.
#include "bbsdata/marks.h"

namespace bbs {

void NoteCopyStart(std::int32_t) {}
void WatchCopiedFile(dos::Handle, std::int32_t) {}
dos::Failure SettleCopyDigests(std::string_view) { return {}; }
dos::Failure BeforeUserReplacement(std::string_view) { return {}; }
void NoteCopiedBytes(const std::uint8_t*, std::uint32_t) {}
void NoteCopiedRecord() {}
bool KeepOldUserFile() { return false; }
bool WantOldUserFileAside() { return false; }
void NoteOldUserFileAside(const char*, bool) {}
bool OldUserFileLeftAside() { return false; }

dos::Failure CarryOverMarks(dos::Handle, std::string_view, std::int32_t, std::int32_t, std::int32_t) {
  return {};
}
void CarryOverUserMarks(Journal&, std::int32_t, std::int32_t, std::int32_t, dos::Failure*) {}

}  // namespace bbs
