// The DOS entry: called by start-dos.S with the command tail copied from the PSP.
#include <cstdint>
#include <string_view>

#include "doslib/sys-dos.h"
#include "doslib/sys.h"
#include "driver/run.h"

namespace {

constexpr std::uint8_t kGetVector = 0x35;
constexpr std::uint8_t kSetVector = 0x25;
constexpr std::uint8_t kBreakVector = 0x23;
constexpr std::uint8_t kCriticalVector = 0x24;
constexpr std::uint16_t kGetBreakCheck = 0x3300;
constexpr std::uint16_t kSetBreakCheck = 0x3301;
constexpr std::uint8_t kBreakCheckOff = 0;
// The PSP holds at most 127 bytes of tail; a CR ends it.
constexpr std::uint16_t kTailCapacity = 127;
constexpr char kTailEnd = '\r';

struct Vector {
  std::uint16_t segment;
  std::uint16_t offset;
};

Vector g_old_break{};
Vector g_old_critical{};
std::uint8_t g_old_break_check = 0;
// The tail is copied out of the PSP, where the default DTA overlays it.
char g_tail[kTailCapacity];

std::uint16_t Function(std::uint8_t ah, std::uint8_t al) {
  return static_cast<std::uint16_t>((ah << 8u) | al);
}

Vector GetVector(std::uint8_t number) {
  Vector v;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(v.segment), "=b"(v.offset)
               : "a"(Function(kGetVector, number))
               : "memory");
  return v;
}

void SetVector(std::uint8_t number, Vector v) {
  asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(Function(kSetVector, number)), "r"(v.segment), "d"(v.offset)
               : "memory");
}

Vector OwnHandler(void (*handler)()) {
  std::uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return {cs, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler))};
}

std::uint8_t BreakCheck() {
  std::uint16_t dx;
  asm volatile("int $0x21" : "=d"(dx) : "a"(kGetBreakCheck) : "memory");
  return static_cast<std::uint8_t>(dx);
}

void SetBreakCheck(std::uint8_t on) {
  asm volatile("int $0x21" : : "a"(kSetBreakCheck), "d"(std::uint16_t{on}) : "memory");
}

// DOS also puts 23h and 24h back from the PSP when the process ends; this
// covers the break setting, which belongs to the whole machine.
void GiveBack() {
  SetBreakCheck(g_old_break_check);
  SetVector(kCriticalVector, g_old_critical);
  SetVector(kBreakVector, g_old_break);
}

}  // namespace

extern "C" [[noreturn]] void DosMain(const char* psp_tail, std::uint32_t length) {
  std::uint16_t n = 0;
  while (n < length && n < kTailCapacity && psp_tail[n] != kTailEnd) {
    g_tail[n] = psp_tail[n];
    ++n;
  }

  g_old_break = GetVector(kBreakVector);
  g_old_critical = GetVector(kCriticalVector);
  g_old_break_check = BreakCheck();
  dos::SysSetExitHook(GiveBack);
  SetVector(kBreakVector, OwnHandler(DosBreakHandler));
  SetVector(kCriticalVector, OwnHandler(DosCriticalHandler));
  SetBreakCheck(kBreakCheckOff);

  arearoll::Run(std::string_view(g_tail, n));
}
