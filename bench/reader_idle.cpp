// An input-report reader on an idle emulated mouse: how often its threads
// wake and how much CPU they take, beside (in the same run, on the same
// mouse) a reader built the old way, polling with 1 ms sleeps.
//
//   bench_reader_idle [--seconds N]     (default 10)
//
// Context switches come from /proc/self/task/*/status (voluntary and
// involuntary), CPU time from /proc/self/task/*/schedstat.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/PollingReader.h"
#include "bench/PrivateMouse.h"
#include "bench/ProcStats.h"
#include "device/uiHIDData.h"

namespace {

using Clock = std::chrono::steady_clock;
// Usage and page handed to HidFindAndReadDevice to pick the mouse collection the reader opens.
constexpr USAGE_AND_PAGE kVendor{1, 0xFFA0};

// Wake-ups are voluntary plus involuntary context switches. CPU % is CPU time over wall time, e.g.
// 5 ms of CPU in 10 s gives 0.05 %.
void row(const char* name, size_t threads, const bench::ThreadStats& s, double seconds) {
  const uint64_t wakes = s.voluntary + s.involuntary;
  std::printf("%-34s %7zu %10llu %10.1f %10.3f %9.4f\n", name, threads, static_cast<unsigned long long>(wakes),
              double(wakes) / seconds, double(s.cpuNs) / 1e6, 100.0 * double(s.cpuNs) / (seconds * 1e9));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_reader_idle [--seconds N]\n");
      return 2;
    }
  }
  // Written as a negation so that NaN and non-numeric text (atof gives 0) are rejected along with
  // zero and negatives.
  if (!(seconds > 0)) {
    std::fprintf(stderr, "bench_reader_idle: --seconds wants a positive number\n");
    return 2;
  }

  QCoreApplication app(argc, argv);
  bench::PrivateMouse own;
  if (!own.start("bench_reader_idle")) return 1;

  // Threads that exist before the reader starts; any thread new after HidFindAndReadDevice is
  // counted as TuiHIDData's reader.
  const std::set<pid_t> before = bench::threadIds();
  TuiHIDData hid(nullptr, own.backend, own.dir.filePath("none.ini"));
  long delivered = 0;
  hid.OnData = [&](const std::string&, const std::string&, uint8_t, const uint8_t*, uint16_t) { ++delivered; };
  hid.HidFindAndReadDevice(kVendor, "*");
  // With no reader or several of them, the thread attribution below would not describe one reader,
  // so the run stops with exit 1.
  if (hid.RunningReaderCount() != 1) {
    std::fprintf(stderr, "bench_reader_idle: expected one reader, got %d\n", hid.RunningReaderCount());
    return 1;
  }
  std::set<pid_t> ours;
  for (pid_t t : bench::threadIds())
    if (!before.count(t)) ours.insert(t);

  // Started only after `ours` is taken, so its threads are never counted as TuiHIDData's.
  bench::PollingReader polling;
  std::string error;
  if (!polling.start(*own.backend, error)) {
    std::fprintf(stderr, "bench_reader_idle: polling reader: %s\n", error.c_str());
    return 1;
  }
  const std::set<pid_t> pollingThreads = polling.threads();
  const std::set<pid_t> mainThread{bench::currentThreadId()};
  // Snapshot of every thread before the timed run; a thread started later appears in no row.
  std::set<pid_t> all = bench::threadIds();

  // Stats are read right before and after the event loop, so only the idle interval counts.
  const auto statsBefore = bench::readThreadStats();
  const auto t0 = Clock::now();
  QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &app, &QCoreApplication::quit);
  app.exec();
  const auto statsAfter = bench::readThreadStats();
  // Rates use the measured wall time, not the requested seconds.
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  std::set<pid_t> others;
  for (pid_t t : all)
    if (!ours.count(t) && !pollingThreads.count(t) && !mainThread.count(t)) others.insert(t);

  std::printf("idle emulated mouse, %.1f s, %u cores\n", wall, std::thread::hardware_concurrency());
  std::printf("%-34s %7s %10s %10s %10s %9s\n", "threads", "count", "wake-ups", "per s", "CPU ms", "CPU %");
  row("TuiHIDData reader (blocking)", ours.size(), bench::difference(statsBefore, statsAfter, ours), wall);
  row("polling reader (1 ms sleeps)", pollingThreads.size(), bench::difference(statsBefore, statsAfter, pollingThreads),
      wall);
  row("main thread (event loop)", 1, bench::difference(statsBefore, statsAfter, mainThread), wall);
  row("other threads", others.size(), bench::difference(statsBefore, statsAfter, others), wall);

  polling.stop();
  hid.HidStopRead();
  // Exit 1 if any report arrived, since the mouse was meant to stay idle.
  return delivered == 0 ? 0 : 1;  // an idle mouse sends nothing
}
