#include "driver/run.h"

#include <array>

#include "bbsdata/areas.h"
#include "bbsdata/undo.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/fixedtext.h"
#include "doslib/sys.h"
#include "driver/help.h"

namespace arearoll {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr char kDriveA = 'A';
constexpr std::string_view kTagsOption = "/TAGS";
constexpr std::string_view kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]";
constexpr std::uint8_t kExitDone = 0;

// The longest command tail the program takes as a path.
constexpr std::uint16_t kTailBytes = 255;

// Entry i holds the byte i.
std::array<char, 256> CharTable;
dos::FixedText<2> CrLf;
dos::FixedText<kTailBytes> ListPath;
bool TagsWanted = false;
dos::FixedText<3> BaseDir;

void BuildCharTable() {
  for (std::size_t i = 0; i < CharTable.size(); ++i) CharTable[i] = static_cast<char>(i);
  CrLf.Clear();
  CrLf.Append(CharTable[kCr]);
  CrLf.Append(CharTable[kLf]);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The path and the /TAGS option from the command tail. False when the tail
// cannot be a path at all.
bool ParseTail(std::string_view tail) {
  ListPath.Clear();
  TagsWanted = false;
  tail = TrimSpaces(tail);
  if (tail.size() > kTailBytes) return false;
  for (char c : tail) ListPath.Append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  std::string_view path = ListPath.View();
  if (path.size() >= kTagsOption.size() &&
      std::string_view(path.data() + path.size() - kTagsOption.size(), kTagsOption.size()) == kTagsOption) {
    TagsWanted = true;
    path.remove_suffix(kTagsOption.size());
    path = TrimSpaces(path);
    dos::FixedText<kTailBytes> cut(path);
    ListPath = cut;
  }
  return true;
}

[[noreturn]] void UsageError() {
  dos::PrintText(kUsage);
  dos::PrintText(CrLf.View());
  dos::PrintText(CrLf.View());
  dos::SysExit(kExitDone);
}

}  // namespace

void Run(std::string_view commandTail) {
  AnswerInfoOption(commandTail);
  BuildCharTable();
  if (!ParseTail(commandTail) || ListPath.Length() == 0) UsageError();
  dos::FindInfo info{};
  if (dos::FileFind(ListPath.View(), info) == 0) UsageError();

  BaseDir.Clear();
  BaseDir.Append(CharTable[static_cast<std::uint8_t>(kDriveA + dos::CurrentDrive())]);
  BaseDir.Append(":\\");

  bbs::Journal& journal = bbs::RunJournal();
  journal.base_dir = bbs::DataPath(BaseDir.View());
  journal.Arm();

  // Every check comes before the first write, so that a run that cannot
  // finish changes nothing; a failure after it is undone.
  dos::PrintText(bbs::kAddingAreasMessage);
  bbs::AreaRun areas;
  areas.list_path = ListPath.View();
  areas.tags_wanted = TagsWanted;
  bbs::OpenAreaFiles(areas, journal);
  bbs::OpenUserFile(journal);
  bbs::UserRun users;
  users.old_areas = areas.old_area_count;
  bbs::CheckUserRoom(users, journal, areas.listed);
  bbs::CreateTempFile(journal);

  bbs::AddAreas(areas, journal);
  bbs::CloseList(areas);

  users.new_areas = areas.area_count - areas.old_area_count;
  bbs::WidenUsers(users, journal);
  bbs::ReplaceUserFile(journal);
  dos::PrintText(bbs::kDoneMessage);
  dos::PrintText(CrLf.View());
  dos::SysExit(kExitDone);
}

}  // namespace arearoll
