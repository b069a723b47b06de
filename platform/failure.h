// The failure record: what went wrong, caught where it went wrong, and
// handed up as a value until the one place that ends the run reports it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/doserror.h"

namespace dos {

// The longest file name a failure keeps for its report; longer names are cut.
#ifndef AREAROLL_FAILURE_NAME_BYTES
#define AREAROLL_FAILURE_NAME_BYTES 127
#endif

class Failure {
 public:
  constexpr Failure() = default;

  // A failure of error in step (a static text: "creating", "reading"), with
  // the file it names, copied here, so that the report says what was met even
  // after the undo has reused the name's buffer.
  Failure(DosError error, std::string_view step, std::string_view file = {}) : error_(error), step_(step) {
    std::size_t n = file.size() < kNameBytes ? file.size() : kNameBytes;
    for (std::size_t i = 0; i < n; ++i) file_[i] = file[i];
    file_length_ = static_cast<std::uint16_t>(n);
  }

  // True when there is a failure: `if (Failure f = Step()) return f;`.
  constexpr explicit operator bool() const { return error_ != DosError::None; }

  constexpr DosError Error() const { return error_; }
  constexpr std::string_view Step() const { return step_; }
  std::string_view File() const { return std::string_view(file_, file_length_); }

 private:
  static constexpr std::uint16_t kNameBytes = AREAROLL_FAILURE_NAME_BYTES;
  DosError error_ = DosError::None;
  std::string_view step_;
  char file_[kNameBytes];  // only its first file_length_ bytes are read
  std::uint16_t file_length_ = 0;
};

}  // namespace dos
