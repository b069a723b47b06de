// The injected faults of a backend's call seam: which kind of call fails
// next, and with what error code. Host-only test support, shared by the
// POSIX and Win32 backends.
#pragma once

#include <cstddef>

namespace dos {

template <std::size_t Kinds>
class FaultTable {
 public:
  // Makes calls of kind which fail with code: the nth one from now (1 = the
  // next), and the times - 1 after it. times <= 0 fails every call from the
  // nth on.
  void FailNth(std::size_t which, int nth, int code, int times) {
    Fault& f = faults_[which];
    f = Fault{};
    f.countdown = nth < 1 ? 1 : nth;
    f.times = times;
    f.code = code;
  }
  void Reset() {
    for (auto& f : faults_) f = Fault{};
  }
  // True, with *code set, when an injected fault takes this call.
  bool Take(std::size_t which, int* code) {
    Fault& f = faults_[which];
    if (!f.firing) {
      if (f.countdown == 0) return false;
      if (--f.countdown > 0) return false;
      f.firing = true;
    }
    *code = f.code;
    if (f.times > 0 && --f.times == 0) f = Fault{};
    return true;
  }

 private:
  struct Fault {
    int countdown = 0;  // calls left before the first failure; 0 = no fault
    int times = 0;      // failures left once it fires; <= 0 for every call
    int code = 0;
    bool firing = false;
  };
  Fault faults_[Kinds];
};

}  // namespace dos
