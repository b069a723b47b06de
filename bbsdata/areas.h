// Adding message areas: one record in MSGBASES.DAT, an index file and, with
// /TAGS, an echo tag for every name in the list.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bbsdata/arealist.h"
#include "bbsdata/journal.h"
#include "bbsdata/records.h"

#include "platform/failure.h"
#include "platform/sys.h"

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
  ListOptions options;              // tags as tags_wanted
  bool at_line_start = false;       // the console, for the lines skipped
  dos::Handle list = -1;
  std::int32_t old_area_count = 0;  // whole records before the run
  std::int32_t listed = 0;          // names in the list that add an area
  std::int32_t area_count = 0;      // the number of the last area written
  bool made_index = false;          // the run made an index file
  bool warned = false;              // it warned of a line (a name that repeats)
};

// Opens MSGBASES.DAT into the journal, creating it when missing; it also
// carries the run lock. The failure when it cannot be opened.
dos::Failure OpenAreaFile(Journal& journal);
// Opens the list read-only and the echo file (creating it when missing) into
// the journal, measures the area and echo files, keeps a partial last area
// record, counts the list's names and notes what the run will write: the
// CRCs of the new records and tags. Returns the first error, before
// anything is written.
dos::Failure PrepareAreas(AreaRun& run, Journal& journal);
// Notes in the journal the index files that the run will make: those that
// are missing now.
dos::Failure PlanIndexFiles(const AreaRun& run, Journal& journal);
// Writes the areas: their records and index files, and with tags, once the
// records are on the disk, the tags. Returns the failure when a read or
// write fails or the list has grown since it was counted; the journal then
// holds what to undo.
dos::Failure AddAreas(AreaRun& run, Journal& journal);
// Forces the rest of the area phase to the disk: the tags (the records
// without them) and the names of the index files that the run made.
dos::Failure FlushAreas(const AreaRun& run, Journal& journal);
dos::Failure CloseList(AreaRun& run);

// Why the index file of an area could not be made by the run, None when it
// was made or was there.
dos::DosError IndexFileError(std::int32_t area_number);

// Whether the bytes of an area record are those of a new area, whatever
// its name; for a record cut short, the bytes that are there.
bool LooksLikeNewArea(std::span<const std::uint8_t> bytes);

}  // namespace bbs
