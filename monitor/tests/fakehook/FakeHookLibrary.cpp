// A stand-in for libuiHook.so for the monitor's tests: it records what the
// monitor asks of it (enables, disables, the wheel road's calls) and lets a
// test play the library's side of the wheel road: a notch handed on from a
// thread of the library's own, a report of the road taken.
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooklib/uiHookApi.h"

namespace {
std::mutex gMutex;
int gMouseEnables = 0;
int gMouseDisables = 0;
std::vector<std::string> gRoadCalls;  // "nodes=<n> directions=<d>", one per call
UiWheelNotchProc gNotch = nullptr;
UiWheelRoadProc gReport = nullptr;
void* gContext = nullptr;
uint64_t gDropped = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t EnableKeyboardHook(UiHookProc callback, void*, int32_t reserved) {
  return callback && reserved == 0 ? 1 : 0;
}
__attribute__((visibility("default"))) int32_t DisableKeyboardHook(void) { return 1; }
__attribute__((visibility("default"))) int32_t EnableMouseHook(UiHookProc callback, void*, int32_t reserved) {
  if (!callback || reserved != 0) return 0;
  std::lock_guard g(gMutex);
  ++gMouseEnables;
  return 1;
}
__attribute__((visibility("default"))) int32_t DisableMouseHook(void) {
  std::lock_guard g(gMutex);
  ++gMouseDisables;
  return 1;
}
__attribute__((visibility("default"))) int32_t SetMouseWheelRoad(const char* const* hidrawNodes, int32_t count,
                                                                 uint32_t directions, UiWheelNotchProc notch,
                                                                 UiWheelRoadProc report, void* context) {
  std::string nodes;
  for (int32_t i = 0; hidrawNodes && i < count; ++i) nodes += std::string(i ? "," : "") + hidrawNodes[i];
  std::lock_guard g(gMutex);
  gRoadCalls.push_back("nodes=" + nodes + " directions=" + std::to_string(directions));
  gNotch = notch;
  gReport = report;
  gContext = context;
  return 1;
}

__attribute__((visibility("default"))) uint64_t TakeDroppedWheelNotches(void) {
  std::lock_guard g(gMutex);
  const uint64_t dropped = gDropped;
  gDropped = 0;
  return dropped;
}

// The test's side.
// The notches the library is to have dropped, told at the next TakeDroppedWheelNotches.
__attribute__((visibility("default"))) void FakeHookSetDropped(uint64_t count) {
  std::lock_guard g(gMutex);
  gDropped = count;
}
__attribute__((visibility("default"))) void FakeHookCounts(int* enables, int* disables) {
  std::lock_guard g(gMutex);
  *enables = gMouseEnables;
  *disables = gMouseDisables;
}
// The road's calls so far, "\n"-separated, into buffer (size bytes).
__attribute__((visibility("default"))) void FakeHookRoadCalls(char* buffer, int size) {
  std::string all;
  {
    std::lock_guard g(gMutex);
    for (const std::string& c : gRoadCalls) all += c + "\n";
  }
  if (size <= 0) return;
  const std::size_t n = std::min<std::size_t>(all.size(), std::size_t(size - 1));
  all.copy(buffer, n);
  buffer[n] = '\0';
}
__attribute__((visibility("default"))) void FakeHookReset(void) {
  std::lock_guard g(gMutex);
  gMouseEnables = gMouseDisables = 0;
  gRoadCalls.clear();
}
// Hands a notch to the monitor from a thread of its own and returns once
// the notch procedure has returned: 1 when there was one to call.
__attribute__((visibility("default"))) int32_t FakeHookNotch(int32_t delta) {
  UiWheelNotchProc notch;
  void* context;
  {
    std::lock_guard g(gMutex);
    notch = gNotch;
    context = gContext;
  }
  if (!notch) return 0;
  std::thread road([&] { notch(context, delta); });
  road.join();
  return 1;
}
// Tells the road taken, as the library's thread does.
__attribute__((visibility("default"))) int32_t FakeHookReport(int32_t road, const char* reason) {
  UiWheelRoadProc report;
  void* context;
  {
    std::lock_guard g(gMutex);
    report = gReport;
    context = gContext;
  }
  if (!report) return 0;
  std::thread t([&] { report(context, road, reason); });
  t.join();
  return 1;
}

}  // extern "C"
