// Apply in the configurator's logic (in this process, offscreen) against
// one emulated mouse: wall time of TDeviceSequences::ApplySettings against
// the sum of the pauses it asks for, the feature reports it sends (from the
// wire log), and this process's resident memory over the Applies. A second
// phase runs with the real monitor `tessold` started, so Apply's message to
// it (answered inside Apply's frame, after the monitor's own level read with
// its two 50 ms pauses) is part of the time and of the pauses asked for.

// The monitor's pauses around its level read, which Apply's message waits for.
constexpr int kMonitorPausesMs = 2 * 50;
//
//   bench_apply [--applies N]     (default 100; the monitor phase N/5)
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/Desk.h"
#include "bench/ProcStats.h"
#include "configurator/DeviceSequences.h"
#include "device/DMUnit.h"
#include "device/uiHIDData.h"
#include "device/uiStdCmd.h"
#include "platform/FilterDriverProtocol.h"
#include "platform/MessageChannel.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"

namespace {

// Start time of the Apply in progress, set by run just before it calls ApplySettings and read by
// the Pause hook in main to measure how long Apply ran before its first pause.
bench::Clock::time_point applyStart;

struct Phase {
  // Milliseconds per Apply, one entry each: wall time, pauses asked for, percent of wall beyond
  // those pauses, wall spent inside the pauses, wall spent inside the monitor message, the
  // remainder, and the time to the first pause (-1 when Apply never paused).
  std::vector<double> wall, pauses, over, inPauses, inMessage, outside, head;
  // Feature reports written and read by each Apply, counted from the emulator's wire log.
  std::vector<int> setReports, getReports;
  // Resident KiB after the first Apply and after the last one of the phase.
  uint64_t rssFirst = 0, rssLast = 0;
  // Turns false at the first Apply that returns false and stays false.
  bool ok = true;
};

// monitorPausesMs: the pauses the monitor adds inside Apply's message.
Phase run(emulator::testing::EmulatorProcess& mouse, TDeviceSequences& seq, int& pausedMs, double& pauseWall,
          double& messageWall, double& firstPause, int applies, int monitorPausesMs) {
  Phase p;
  // The same arguments on every Apply (changed set, params {10, 3, 0}, an all-zero LED config), so
  // each Apply repeats the same work and the samples are comparable.
  bool changed = true;
  TDesktopMouseParams params{10, 3, 0};
  TLEDCONFIG led{};
  for (int i = 0; i < applies; ++i) {
    // Cleared per Apply, so the set/get counts below belong to this Apply alone.
    mouse.clearLog();
    // These four counters are the ones main's hooks write through references. pausedMs starts at
    // the monitor's pauses because those are spent inside the message and never pass through the
    // Pause hook, which adds only Apply's own.
    pausedMs = monitorPausesMs;
    pauseWall = 0;
    messageWall = 0;
    // -1 means no pause yet; the Pause hook records only the first one.
    firstPause = -1;
    const auto t0 = bench::Clock::now();
    applyStart = t0;
    const bool ok = seq.ApplySettings(changed, params, led);
    const double wall = bench::msSince(t0, bench::Clock::now());
    p.ok = p.ok && ok;
    p.wall.push_back(wall);
    p.pauses.push_back(pausedMs);
    p.inPauses.push_back(pauseWall);
    p.inMessage.push_back(messageWall);
    // The rest of Apply's time, e.g. wall 130 ms with 100 ms in pauses and 20 ms in the message
    // leaves 10 ms for reports, store and pumps.
    p.outside.push_back(wall - pauseWall - messageWall);
    p.head.push_back(firstPause);
    // Excess of wall time over the pauses asked for, in percent of them: 105 ms against 100 ms
    // asked gives 5 %.
    p.over.push_back(100.0 * (wall - pausedMs) / pausedMs);
    int set = 0, get = 0;
    for (auto& e : mouse.wireLog()) {
      if (e.direction == platform::emu::Direction::SetFeature) ++set;
      if (e.direction == platform::emu::Direction::GetFeature) ++get;
    }
    p.setReports.push_back(set);
    p.getReports.push_back(get);
    // rssFirst is taken once, after the first Apply; rssLast is overwritten every time, so it ends
    // as the value after the last.
    if (i == 0) p.rssFirst = bench::residentKiB();
    p.rssLast = bench::residentKiB();
  }
  return p;
}

// Target: Apply's wall time within 5 % of the pauses asked for (those of the
// monitor included when it runs), at the median and at p99.
constexpr double kTargetOverPercent = 5.0;

// One table row per phase: medians for most columns, p99 and max for wall, p99 for over, and
// set/get from the first Apply only. front and max_element need a phase of at least one Apply,
// which the check on --applies in main ensures.
void print(const char* name, const Phase& p) {
  std::printf("%-26s %5zu %9.1f %9.1f %9.1f %9.0f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %6d %6d %s\n", name,
              p.wall.size(), bench::percentile(p.wall, 50), bench::percentile(p.wall, 99),
              *std::max_element(p.wall.begin(), p.wall.end()), bench::percentile(p.pauses, 50),
              bench::percentile(p.inPauses, 50), bench::percentile(p.inMessage, 50), bench::percentile(p.outside, 50),
              bench::percentile(p.head, 50),
              bench::percentile(p.over, 50), bench::percentile(p.over, 99), p.setReports.front(), p.getReports.front(),
              p.ok ? "" : "(an Apply returned false)");
}

}  // namespace

int main(int argc, char** argv) {
  int applies = 100;
  for (int i = 1; i < argc; ++i) {
    // A flag without a value, or any other argument, prints the usage and exits with 2.
    if (std::strcmp(argv[i], "--applies") == 0 && i + 1 < argc) {
      // atoi yields 0 for text that is not a number, which the check below rejects.
      applies = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_apply [--applies N]\n");
      return 2;
    }
  }
  if (applies < 1) {
    std::fprintf(stderr, "bench_apply: --applies wants a positive number\n");
    return 2;
  }
  bench::Desk desk;
  std::string error;
  if (!desk.start(false, error)) {
    std::fprintf(stderr, "bench_apply: %s\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  // Baseline taken before the store, DM and HID objects are built, so the printout shows what they
  // and the Applies add.
  const uint64_t rssStart = bench::residentKiB();
  auto& mouse = desk.mouse();
  auto store = platform::openSqliteRegistryStore(platform::defaultRegistryStorePath());
  TDM dm(TDMEnvironment{store.get(), QString::fromStdString(bench::programFolder()), platform::documentsFolder()});
  dm.InitData();
  TuiHIDData hid(nullptr, platform::makeEmulatorHidBackend(mouse.socketPath()),
                 QString::fromStdString(bench::programFolder() + "/config.ini"));
  int pausedMs = 0;
  double pauseWall = 0;
  double messageWall = 0;
  double firstPause = -1;
  TDeviceSequenceContext c;
  c.DM = &dm;
  c.Hid = &hid;
  c.Pointer = nullptr;  // the desktop is left alone
  // Adds the requested time (negative counted as 0) to pausedMs, notes the time from applyStart to
  // the first pause, and adds the wall time the wait really took to pauseWall.
  c.Pause = [&](int ms) {
    pausedMs += ms > 0 ? ms : 0;
    const auto t0 = bench::Clock::now();
    if (firstPause < 0) firstPause = bench::msSince(applyStart, t0);
    PumpMessagesAndWait(ms);
    pauseWall += bench::msSince(t0, bench::Clock::now());
  };
  // Times the message to the monitor and hands its outcome back to Apply. This time includes the
  // monitor's own pauses, which is why run seeds pausedMs with them in the second phase.
  c.NotifyMonitor = [&](int64_t w, int64_t l) {
    const auto t0 = bench::Clock::now();
    const auto outcome = platform::sendWithOutcome(platform::kMonitorClass, platform::WM_PROFILE_CHANGED, w, l).outcome;
    messageWall += bench::msSince(t0, bench::Clock::now());
    return outcome;
  };
  // Prints what Apply wants shown to the user on stderr and answers 1 without waiting for anyone.
  c.Message = [](const QString& title, const QString& text, const QString&) {
    std::fprintf(stderr, "bench_apply: message: %s: %s\n", qPrintable(title), qPrintable(text));
    return 1;
  };
  c.RefreshViews = [] {};
  TDeviceSequences seq(c);

  // First phase: no monitor running, so no monitor pauses are added to the pauses asked for.
  const Phase alone = run(mouse, seq, pausedMs, pauseWall, messageWall, firstPause, applies, 0);

  bench::Child tessold;
  Phase withMonitor;
  bool monitorRan = false;
  if (tessold.start("tessold", desk.root() + "/tessold.log", error)) {
    const std::string socket = platform::messageSocketPath(platform::kMonitorClass);
    const auto deadline = bench::Clock::now() + std::chrono::seconds(20);
    // Counts the SetCpiUnit ioctls recorded in the mouse's driver log.
    auto tables = [&] {
      int n = 0;
      for (auto& r : mouse.driverLog()) n += r.code == platform::kIoctlSetCpiUnit;
      return n;
    };
    // Polls every 2 ms until the monitor's socket accepts connections and at least two SetCpiUnit
    // ioctls are logged, stopping at the 20 s deadline or when tessold exits.
    while (!(bench::socketAccepts(socket) && tables() >= 2) && bench::Clock::now() < deadline && tessold.running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (tessold.running() && bench::Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // A fifth as many Applies, at least one: 100 gives 20, 3 gives 1.
      withMonitor = run(mouse, seq, pausedMs, pauseWall, messageWall, firstPause, std::max(1, applies / 5),
                        kMonitorPausesMs);
      monitorRan = true;
    }
    // Reached whether or not the phase was measured, so tessold never outlives the benchmark.
    tessold.stop();
  }
  TuiThread::WaitForAll();

  std::printf("Apply (TDeviceSequences::ApplySettings), emulated mouse, %u cores\n", std::thread::hardware_concurrency());
  std::printf("%-26s %5s %9s %9s %9s %9s %9s %9s %9s %9s %8s %8s %6s %6s\n", "phase", "n", "wall med", "wall p99",
              "wall max", "pauses", "in pause", "message", "outside", "to pause1", "over %", "over p99", "set", "get");
  print("monitor not running", alone);
  if (monitorRan)
    print("real tessold running", withMonitor);
  else
    std::printf("real tessold running: not measured (it did not start or get ready)\n");
  // Met only when both the median and the p99 of over are at most 5 %. The limit is printed from
  // the median pauses, e.g. 100 ms asked gives 105.0 ms.
  auto target = [](const char* name, const Phase& p) {
    const double asked = bench::percentile(p.pauses, 50);
    const bool met = bench::percentile(p.over, 50) <= kTargetOverPercent &&
                     bench::percentile(p.over, 99) <= kTargetOverPercent;
    std::printf("target %s: wall within %.0f %% of %.0f ms (%.1f ms) at median and p99: %s\n", name,
                kTargetOverPercent, asked, asked * (1 + kTargetOverPercent / 100), met ? "met" : "not met");
  };
  target("alone", alone);
  if (monitorRan) target("with tessold", withMonitor);
  std::printf("(times in ms; pauses: the sum Apply asked for, with the monitor's 2 x 50 ms when it runs; in pause:\n"
              " wall time spent in Apply's own pauses (pump + timer); message: in the call of 7035 to the monitor\n"
              " (its reload, level read and pauses); outside: the rest (reports, store, pumps); to pause1:\n"
              " from the call to its first pause (the store saves, presence, command 6 and the level read); over: wall beyond the pauses in %% of them;\n"
              " set/get: feature reports sent/read by the first Apply of the phase)\n");
  // The memory figures come from the first phase only, converted from KiB to MB.
  std::printf("resident memory of this process: %.1f MB at start, %.1f MB after the first Apply, %.1f MB after %d\n",
              double(rssStart) / 1024, double(alone.rssFirst) / 1024, double(alone.rssLast) / 1024, applies);
  return 0;
}
