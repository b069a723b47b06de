// Adding message areas: one record in MSGBASES.DAT, an index file and, with
// /TAGS, an echo tag for every name in the list.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbsdata/records.h"
#include "bbsdata/undo.h"
#include "doslib/sys.h"

namespace bbs {

inline constexpr std::string_view kAddingAreasMessage = "\x1b[0;32mAdding areas...";

// The record that every new area starts from, its name still spaces.
AreaRecord NewAreaTemplate();
// Puts a list line into the record's name field, cut or filled to its size.
void SetAreaName(AreaRecord& record, std::string_view line);
// Whether the name field holds nothing but spaces.
bool IsBlankName(const AreaRecord& record);
EchoTagRecord MakeEchoTag(const AreaRecord& record, std::int16_t area_number);

struct AreaRun {
  std::string_view list_path;
  bool tags_wanted = false;
  dos::Handle list = -1;
  std::int32_t old_area_count = 0;  // whole records before the run
  std::int32_t listed = 0;          // names in the list that add an area
  std::int32_t area_count = 0;      // the number of the last area written
};

// Opens the list read-only, then the area and the echo file (creating them
// when missing) into the journal, measures them and counts the list's names.
// Ends the run when a file cannot be opened.
void OpenAreaFiles(AreaRun& run, Journal& journal);
// Writes the areas. Ends the run, undoing through the journal, when a write
// fails or the list has grown since it was counted.
void AddAreas(AreaRun& run, Journal& journal);
void CloseList(AreaRun& run);

}  // namespace bbs
