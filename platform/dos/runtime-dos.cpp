// What g++ expects of a C and C++ runtime, for a freestanding DOS program.
// The string routines work in the one segment of the tiny model, so every
// pointer is a 16-bit offset and ES = DS.
#include <bits/functexcept.h>

#include <cstddef>
#include <cstdint>

#include "platform/dos/sys-dos.h"

namespace {

std::uint16_t Offset(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The library's length and range checks cannot throw here; they end the run
// as the core's own length limits do.
[[noreturn]] void LimitBroken() { dos::DosLimitBroken(); }

}  // namespace

extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
  std::uint16_t di = Offset(dst);
  std::uint16_t si = Offset(src);
  auto cx = static_cast<std::uint16_t>(n);
  asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
  std::uint16_t di = Offset(dst);
  std::uint16_t si = Offset(src);
  auto cx = static_cast<std::uint16_t>(n);
  if (di <= si || di >= si + cx || cx == 0) {
    asm volatile("rep movsb" : "+D"(di), "+S"(si), "+c"(cx) : : "memory");
  } else {
    // Overlap with dst above src: copy from the last byte down.
    di = static_cast<std::uint16_t>(di + cx - 1u);
    si = static_cast<std::uint16_t>(si + cx - 1u);
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(di), "+S"(si), "+c"(cx) : : "memory");
  }
  return dst;
}

void* memset(void* dst, int value, std::size_t n) {
  std::uint16_t di = Offset(dst);
  auto cx = static_cast<std::uint16_t>(n);
  auto al = static_cast<std::uint8_t>(value);
  asm volatile("rep stosb" : "+D"(di), "+c"(cx) : "a"(al) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Static destructors never run: the process ends through SysExit.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

[[noreturn]] void __cxa_pure_virtual() { LimitBroken(); }

}  // extern "C"

namespace std {

void __throw_length_error(const char*) { LimitBroken(); }
void __throw_logic_error(const char*) { LimitBroken(); }
void __throw_out_of_range(const char*) { LimitBroken(); }
void __throw_out_of_range_fmt(const char*, ...) { LimitBroken(); }
void __throw_invalid_argument(const char*) { LimitBroken(); }
void __throw_bad_alloc() { LimitBroken(); }
void __throw_bad_array_new_length() { LimitBroken(); }

}  // namespace std
