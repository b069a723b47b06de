/*
 * Keeps the test hooks' state in plain globals: the setters arm it, SeamEnter spends it one step
 * per call, and SeamReset clears it.
 */
#include "platform/seam.h"

#include "platform/faults.h"

namespace dos {

namespace {

FaultTable<kSeamKinds> g_faults;

std::uint64_t g_call_count = 0;
std::uint64_t g_fail_countdown = 0;  // 0 = none
int g_fail_code = 0;
std::uint64_t g_kill_countdown = 0;  // 0 = none
SeamObserver g_observer = nullptr;

}  // namespace

std::uint64_t SeamCallCount() { return g_call_count; }

void SeamFailAtCall(std::uint64_t nth, int code) {
  // Raised to 1 because a countdown of 0 means none and would arm nothing.
  g_fail_countdown = nth < 1 ? 1 : nth;
  g_fail_code = code;
}

void SeamFailNth(int which, int nth, int code, int times) {
  g_faults.FailNth(static_cast<std::size_t>(which), nth, code, times);
}

void SeamKillAtCall(std::uint64_t nth) { g_kill_countdown = nth < 1 ? 1 : nth; }

void SeamObserve(SeamObserver observer) { g_observer = observer; }

bool SeamObserving() { return g_observer != nullptr; }

void SeamReset() {
  g_faults.Reset();
  g_call_count = 0;
  g_fail_countdown = 0;
  g_fail_code = 0;
  g_kill_countdown = 0;
  g_observer = nullptr;
}

bool SeamEnter(int which, std::intptr_t handle, const char* path, int* code) {
  ++g_call_count;
  // Comes before the countdowns, so the observer also sees the call at which the process ends.
  if (g_observer != nullptr) g_observer(which, handle, path);
  if (g_kill_countdown != 0 && --g_kill_countdown == 0) SeamKillProcess();
  bool faulted = g_faults.Take(static_cast<std::size_t>(which), code);
  // Armed with 3, this goes 2, 1, 0, fires on the third call and then stays off; its code replaces
  // any that the table gave.
  if (g_fail_countdown != 0 && --g_fail_countdown == 0) {
    *code = g_fail_code;
    faulted = true;
  }
  return faulted;
}

}  // namespace dos
