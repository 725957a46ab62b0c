// Input report to delivery: from the moment the emulated mouse is told to
// send a vendor input report to the moment TuiHIDData's handler sees it,
// once delivered on the GUI thread (the programs' setting) and once on the
// reader thread (FastOnData), plus the control call alone for reference.
//
//   bench_report_latency [--reports N]     (default 200)
//
// A sender thread asks the emulated mouse (over its control socket) for one
// report, waits for its delivery, then sends the next.
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/PrivateMouse.h"
#include "device/uiHIDData.h"
#include "emulator/ControlClient.h"

namespace {

using Clock = std::chrono::steady_clock;
// Usage and page handed to HidFindAndReadDevice to select the collection whose input reports are
// measured.
constexpr USAGE_AND_PAGE kVendor{1, 0xFFA0};

// Samples in microseconds. at(q) sorts a copy and returns the element at round(q × (n − 1)), or 0
// when empty: with 200 samples, q 0.99 picks index 197 and q 1.0 the maximum.
struct Series {
  std::vector<double> us;
  double at(double q) const {
    if (us.empty()) return 0;
    std::vector<double> v = us;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[i];
  }
};

// Runs `reports` reports through a reader; fills delivery and control times.
bool measure(QCoreApplication& app, const std::string& socket, std::shared_ptr<platform::HidBackend> backend,
             const QString& ini, bool fast, int reports, Series& delivery, Series& control, std::string& error) {
  // A fresh TuiHIDData per call, so the GUI-thread run and the FastOnData run each have a reader
  // of their own.
  TuiHIDData hid(nullptr, backend, ini);
  hid.FastOnData = fast;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> sent(static_cast<size_t>(reports)), arrived(static_cast<size_t>(reports));
  std::vector<bool> seen(size_t(reports), false);
  // Takes the arrival time before anything else, ignores reports other than id 7 or shorter than 2
  // bytes, and reads the sequence number from the first two data bytes, low byte first.
  hid.OnData = [&](const std::string&, const std::string&, uint8_t id, const uint8_t* data, uint16_t size) {
    const auto now = Clock::now();
    if (id != 7 || size < 2) return;
    // Two bytes give 0..65535, which is why main caps --reports at 65535; an out-of-range number
    // is ignored.
    const int k = data[0] | (data[1] << 8);
    if (k < 0 || k >= reports) return;
    {
      std::lock_guard lock(m);
      arrived[size_t(k)] = now;
      seen[size_t(k)] = true;
    }
    cv.notify_all();
  };
  hid.HidFindAndReadDevice(kVendor, "*");
  if (hid.RunningReaderCount() != 1) {
    error = "expected one reader";
    return false;
  }

  bool ok = true;
  // The reports are driven from a second thread while this thread runs the event loop, which the
  // queued delivery to the GUI thread needs.
  std::thread sender([&] {
    emulator::ControlClient client;
    std::string why;
    if (!client.connect(socket, why)) {
      error = why;
      ok = false;
    }
    // One report at a time: the next one is sent only after the previous one has been seen, so no
    // two deliveries overlap.
    for (int k = 0; ok && k < reports; ++k) {
      // Report id 7, then the sequence number low byte first, then 0x5a, padded to 8 bytes.
      const uint8_t report[8] = {7, uint8_t(k & 0xff), uint8_t(k >> 8), 0x5a, 0, 0, 0, 0};
      sent[size_t(k)] = Clock::now();
      if (!client.rawInput(0, report, why)) {
        error = why;
        ok = false;
        break;
      }
      // Time spent in rawInput alone, before waiting for delivery.
      control.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[size_t(k)]).count());
      std::unique_lock lock(m);
      // Waits at most 5 s for this report; on timeout ok turns false and the loop ends.
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return bool(seen[size_t(k)]); })) {
        error = "report " + std::to_string(k) + " not delivered within 5 s";
        ok = false;
      }
    }
    // Queued to the application so that exec below returns once the sender is done, whether it
    // succeeded or failed.
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  sender.join();
  hid.HidStopRead();
  // On failure, delivery stays untouched and the caller reports the error.
  if (!ok) return false;
  // Latency per report: arrival time in the handler minus the time just before rawInput was
  // called.
  for (int k = 0; k < reports; ++k)
    delivery.us.push_back(std::chrono::duration<double, std::micro>(arrived[size_t(k)] - sent[size_t(k)]).count());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reports") == 0 && i + 1 < argc) {
      reports = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_report_latency [--reports N]\n");
      return 2;
    }
  }
  if (reports < 1 || reports > 65535) {
    std::fprintf(stderr, "bench_report_latency: --reports wants 1..65535\n");
    return 2;
  }

  QCoreApplication app(argc, argv);
  bench::PrivateMouse own;
  if (!own.start("bench_report_latency")) return 1;

  Series gui, guiControl, fast, fastControl;
  std::string error;
  const QString ini = own.dir.filePath("none.ini");
  if (!measure(app, own.mouse.socketPath(), own.backend, ini, false, reports, gui, guiControl, error) ||
      !measure(app, own.mouse.socketPath(), own.backend, ini, true, reports, fast, fastControl, error)) {
    std::fprintf(stderr, "bench_report_latency: %s\n", error.c_str());
    return 1;
  }

  std::printf("input report to handler, %d reports each, %u cores\n", reports, std::thread::hardware_concurrency());
  std::printf("%-40s %10s %10s %10s\n", "path", "median us", "p99 us", "max us");
  auto row = [](const char* name, const Series& s) {
    std::printf("%-40s %10.1f %10.1f %10.1f\n", name, s.at(0.5), s.at(0.99), s.at(1.0));
  };
  row("to the GUI thread (queued, default)", gui);
  row("to the reader thread (FastOnData)", fast);
  // Only the control times of the GUI-thread run are printed.
  row("control call alone (rawInput round trip)", guiControl);
  return 0;
}
