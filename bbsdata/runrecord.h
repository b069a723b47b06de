// The run record (AREAROLL.RUN) on the disk: signed, written so that it is
// there before anything else, and read back as input to check.
#pragma once

#include <string_view>

#include "bbsdata/records.h"
#include "platform/doserror.h"

namespace bbs {

// Puts the checksum of the bytes before it into a record that has changed;
// a record whose checksum does not match is taken for a torn write.
void SignRunRecord(RunRecord& record);
bool RunRecordSigned(const RunRecord& record);

// Writes a run record so that it is on the disk, with its directory entry,
// before anything else is written. Without new_name it rewrites the run's
// own record of 512 bytes, whose name is on the disk since its first write:
// the record alone is flushed. *opened, when given, is set once the file is
// open: a write that fails before has changed no record that was there.
dos::DosError WriteRunRecord(std::string_view path, const RunRecord& record, bool new_name = true,
                             bool* opened = nullptr);

// What a read of the run record found.
enum class RecordFound : std::uint8_t { Missing, Torn, InProgress, Done };
// Reads the run record; a checksum that fails is Torn. A record of another
// version or kind gives IllegalFunction.
dos::DosError ReadRunRecord(std::string_view path, RunRecord* record, RecordFound* found);

}  // namespace bbs
