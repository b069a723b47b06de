// The files as the host and Windows show them: names escaped for a UTF-8
// terminal, the host directory that the BBS tree is, and the list's lines
// that a run names on standard error.
#include "driver/shown.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bbsdata/arealist.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "platform/hostnotes.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

// One line on standard error.
void Notice(std::string line) {
  line += dos::SysNoticeLineEnd();
  dos::SysNotice(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

}  // namespace

void PrintName(std::string_view text) { dos::PrintShown(text); }

void ShowListNotes() {
  const bbs::ListNotes& notes = bbs::RunListNotes();
  const std::int32_t kept = std::min<std::int32_t>(notes.count, bbs::kNotedLines);
  for (std::int32_t i = 0; i < kept; ++i) {
    const bbs::ListNote& note = notes.kept[i];
    std::string line = "arearoll: Line " + std::to_string(note.line) + ": ";
    const std::string_view field(reinterpret_cast<const char*>(note.record.bytes) + bbs::AreaRecord::kAreaName,
                                 bbs::AreaRecord::kAreaNameSize);
    const std::string_view name = note.kind == bbs::NoteKind::NameTaken
                                      ? bbs::FieldText(note.record.bytes + bbs::AreaRecord::kAreaName,
                                                       bbs::AreaRecord::kAreaNameSize)
                                      : field.substr(0, field.find_last_not_of(' ') + 1);
    std::string shown;
    for (char c : name) {
      char bytes[4];
      shown.append(bytes, dos::ShownByte(static_cast<std::uint8_t>(c), bytes));
    }
    const std::string area = std::to_string(note.area);
    switch (note.kind) {
      case bbs::NoteKind::NameTaken:
        line += "\"" + shown + "\" is also the name " +
                (note.taken == bbs::TakenBy::AreaName ? "of area " : "on line ") + std::to_string(note.taken_at) +
                "; added as area " + area + ".";
        break;
      case bbs::NoteKind::Cut:
        line += "cut to 60 bytes: area " + area + " is named \"" + shown + "\".";
        break;
      case bbs::NoteKind::NotAscii:
        line += "bytes outside ASCII, which the nodes show in CP437: area " + area + " is named \"" + shown + "\".";
        break;
    }
    Notice(line);
  }
  if (notes.count > kept) {
    const std::int32_t more = notes.count - kept;
    Notice("arearoll: and " + std::to_string(more) + (more == 1 ? " more line" : " more lines") + " of these kinds.");
  }
}

bool ShowsListNotes() { return true; }

void ShowBbsPlace(std::string_view tree) {
  const std::string host = dos::SysHostPath(tree);
  // Windows' drives are DOS's: the line would name the tree twice.
  if (dos::SameIgnoringCase(host, tree)) return;
  // A mistyped drive variable is the likeliest reason why no BBS is there.
  Notice("arearoll: BBS: " + std::string(tree) + " is " + (host.empty() ? "on no host directory" : host) +
         dos::SysDriveVariableHint(tree));
}

}  // namespace arearoll
