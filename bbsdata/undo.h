// What a run has changed, so that a run that fails leaves the BBS as it was.
//
// Once armed, any error that ends the run (RunFail) first puts back what the
// journal holds: the area and echo files go back to their old sizes, the
// bytes of a partial area record that the run overwrote come back, the index
// files and data files that the run created are removed, and so is
// TEMPFILE.TMP. After Commit nothing is undone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bbsdata/records.h"
#include "doslib/fixedtext.h"
#include "doslib/sys.h"

namespace bbs {

// Room for BaseDir and the longest data path.
inline constexpr std::uint16_t kDataPathBytes = 63;
using DataPath = dos::FixedText<kDataPathBytes>;

// One file that the run writes through a handle it keeps open.
struct TrackedFile {
  DataPath name;
  dos::Handle handle = -1;
  bool created = false;     // the run made it; undo removes it
  std::int32_t old_size = 0;  // undo cuts it back to this size
};

class Journal {
 public:
  // Makes RunFail undo through this journal.
  void Arm();
  // Keeps bytes at pos of the area file that the run is about to overwrite.
  void SaveAreaBytes(std::int32_t pos, std::span<const std::uint8_t> bytes);
  void NoteIndexCreated(std::int32_t area_number);
  // Nothing is undone any more.
  void Commit();
  // Puts everything back; called by RunFail, and safe to call once.
  void Undo();

  TrackedFile area_file;
  TrackedFile echo_file;
  TrackedFile user_file;
  TrackedFile temp_file;
  DataPath base_dir;

 private:
  static constexpr std::int32_t kIndexNames = 1000;
  std::uint8_t created_index_[kIndexNames / 8 + 1] = {};
  std::uint8_t area_bytes_[AreaRecord::kBytes] = {};
  std::uint16_t area_bytes_length_ = 0;
  std::int32_t area_bytes_pos_ = 0;
  bool armed_ = false;
};

// The journal of this run.
Journal& RunJournal();

// A data file's name: BaseDir followed by its path below the root.
DataPath DataFilePath(std::string_view base_dir, std::string_view relative);

// The name of the index file of an area: MSGS_ and the area number modulo
// 1000 in three digits.
DataPath IndexFileName(std::string_view base_dir, std::int32_t area_number);

}  // namespace bbs
