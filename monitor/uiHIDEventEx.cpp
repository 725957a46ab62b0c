/*
 * Keeps a map from HID interface path to that interface's hardware IDs and tells the owner which
 * IDs appeared or disappeared. Each notifier event passes through HandleDeviceEvent into
 * ScanDevices, which rescans through the backend and compares the result with the map. When the
 * notifier cannot start or loses its source, NotWatched and a single-shot timer retry
 * StartWatching with doubling waits, and a successful restart rescans to catch up.
 */
#include "monitor/uiHIDEventEx.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/HardwareIds.h"
#include "platform/StderrLine.h"

namespace {

// Compared case-insensitively, so two interfaces with the same IDs, such as two identical mice,
// add them once.
void AddUnique(QStringList& list, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const QString text = QString::fromStdString(id);
    if (!list.contains(text, Qt::CaseInsensitive)) list.append(text);
  }
}

}  // namespace

TuiHIDEventEx::TuiHIDEventEx(QObject* AOwner, std::shared_ptr<platform::HidBackend> backend,
                             std::unique_ptr<platform::HidDeviceNotifier> notifier)
    : QObject(AOwner), FBackend(std::move(backend)), FNotifier(std::move(notifier)) {
  // Fills the map without reporting, so devices present at start are never announced as new.
  ScanDevices(ScanFill);
  // The retry timer must exist before the lost handler is set and StartWatching runs, since
  // NotWatched starts it on the first failure.
  FTimerWatchRetry = new QTimer(this);
  FTimerWatchRetry->setSingleShot(true);
  connect(FTimerWatchRetry, &QTimer::timeout, this, [this] { StartWatching(); });
  if (FNotifier) FNotifier->setLostHandler([this](const std::string& why) { NotWatched(why); });
  StartWatching();
  // Queued so it runs once the event loop turns, after the owner could set OnDeviceChange.
  QMetaObject::invokeMethod(
      this, [this] { if (OnDeviceChange) OnDeviceChange(this); }, Qt::QueuedConnection);
  FTimerToStartMonitor = new QTimer(this);
  FTimerToStartMonitor->setSingleShot(true);
  FTimerToStartMonitor->setInterval(kStartArrivalDelayMs);
  connect(FTimerToStartMonitor, &QTimer::timeout, this, [this] {
    if (OnDeviceArrival) OnDeviceArrival(this);
  });
  FTimerToStartMonitor->start();
}

TuiHIDEventEx::~TuiHIDEventEx() = default;

void TuiHIDEventEx::StartWatching() {
  // Without a notifier nothing is watched and no retry is planned; a running watcher is not
  // started twice.
  if (!FNotifier || FWatching) return;
  std::string error;
  if (FNotifier->start([this](const platform::HidDeviceEvent& e) { HandleDeviceEvent(e); }, error)) {
    FWatching = true;
    if (FWatchFailures > 0) {
      // Only after an outage: the rescans that follow report removals before arrivals, each from
      // its own scan with no event path, and the failure count is cleared only after them.
      platform::stderrLine("device arrival and removal watched again");
      // What came and went while nothing was watched, as if just seen.
      ScanDevices(ScanRemovals);
      ScanDevices(ScanArrivals);
    }
    FWatchFailures = 0;
    return;
  }
  NotWatched(error);
}

void TuiHIDEventEx::NotWatched(const std::string& why) {
  FWatching = false;
  // Said once per outage, not at every try.
  if (FWatchFailures == 0)
    platform::stderrLine("device arrival and removal not watched: %s; trying again", why.c_str());
  // Counted before the wait is computed, so with delays 10 and 25 the failures 1, 2, 3 and 4 wait
  // 10, 20, 25 and 25.
  ++FWatchFailures;
  FTimerWatchRetry->start(WatchRetryDelayMs());
}

int TuiHIDEventEx::WatchRetryDelayMs() const {
  if (FWatching || FWatchFailures == 0) return 0;
  qint64 delay = FWatchRetryFirstMs;
  // Doubles once per failure after the first and stops at the cap, so the default 7 failures give
  // 64000, returned as 60000.
  for (int i = 1; i < FWatchFailures && delay < FWatchRetryMaxMs; ++i) delay *= 2;
  return int(std::min<qint64>(delay, FWatchRetryMaxMs));
}

void TuiHIDEventEx::SetWatchRetryDelays(int firstMs, int maxMs) {
  // The first wait is at least 1 ms and the cap never below it; a pending try restarts from now
  // with the new wait.
  FWatchRetryFirstMs = std::max(1, firstMs);
  FWatchRetryMaxMs = std::max(FWatchRetryFirstMs, maxMs);
  if (FTimerWatchRetry->isActive()) FTimerWatchRetry->start(WatchRetryDelayMs());
}

std::vector<platform::HidInterfaceInfo> TuiHIDEventEx::Enumerate(bool& ok) {
  ok = false;
  if (!FBackend) return {};
  std::vector<platform::HidInterfaceInfo> interfaces;
  try {
    interfaces = FBackend->enumerate();
  } catch (const std::exception& e) {
    platform::stderrLine("HID scan failed: %s", e.what());
    return {};
  }
  ok = true;
  return interfaces;
}

std::map<std::string, std::vector<std::string>> TuiHIDEventEx::IdsByPath(
    const std::vector<platform::HidInterfaceInfo>& interfaces) {
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& itf : interfaces) {
    if (itf.path.empty()) continue;
    std::vector<std::string> ids;
    for (const auto& c : itf.collections) {
      // Only the first two IDs of each collection are kept, deduplicated with hardwareIdEquals:
      // the test mouse gives four IDs and its third ones are dropped.
      for (size_t i = 0; i < c.hardwareIds.size() && i < 2; ++i) {
        const std::string& id = c.hardwareIds[i];
        const bool known = std::any_of(ids.begin(), ids.end(),
                                       [&](const std::string& s) { return platform::hardwareIdEquals(s, id); });
        if (!known) ids.push_back(id);
      }
    }
    if (!ids.empty()) found.emplace(itf.path, std::move(ids));
  }
  return found;
}

std::map<std::string, std::vector<std::string>> TuiHIDEventEx::Scan(bool& ok) {
  return IdsByPath(Enumerate(ok));
}

void TuiHIDEventEx::ScanDevices(int mode, const std::string& eventPath) {
  bool ok = false;
  auto found = Scan(ok);
  QStringList changed;
  if (mode == ScanRemovals) {
    // The named interface left even if a new one already took its path.
    if (!eventPath.empty()) {
      // Erased before comparing with the scan, so an interface already replugged at this path is
      // still reported gone, then new on its arrival event.
      if (auto it = FPresentDevices.find(eventPath); it != FPresentDevices.end()) {
        AddUnique(changed, it->second);
        FPresentDevices.erase(it);
      }
    }
    // A failed scan removes only the named path; otherwise each held path missing from the scan is
    // reported gone.
    if (ok) {
      for (auto it = FPresentDevices.begin(); it != FPresentDevices.end();) {
        if (found.count(it->first) == 0) {
          AddUnique(changed, it->second);
          it = FPresentDevices.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!changed.isEmpty() && OnPresentDeviceRemoval) OnPresentDeviceRemoval(changed);
    return;
  }
  if (!ok) return;
  for (auto& [path, ids] : found) {
    auto it = FPresentDevices.find(path);
    // An arrival event for a path we hold means its removal went unseen:
    // it is a new device all the same.
    const bool isNew = it == FPresentDevices.end() || (mode == ScanArrivals && path == eventPath);
    if (isNew) AddUnique(changed, ids);
    FPresentDevices[path] = ids;
  }
  if (mode == ScanArrivals && !changed.isEmpty() && OnNewDeviceArrival) OnNewDeviceArrival(changed);
}

std::optional<std::vector<platform::HidInterfaceInfo>> TuiHIDEventEx::RefillPresentDevices() {
  bool ok = false;
  std::vector<platform::HidInterfaceInfo> interfaces = Enumerate(ok);
  // A failed scan keeps the old list: what it holds is still the best guess.
  if (!ok) return std::nullopt;
  FPresentDevices = IdsByPath(interfaces);
  return interfaces;
}

void TuiHIDEventEx::HandleDeviceEvent(const platform::HidDeviceEvent& event) {
  try {
    if (event.kind == platform::HidDeviceEvent::Kind::Arrival) {
      // The plain notification runs before the rescan; a std::exception from either is logged so
      // it does not reach the notifier.
      if (OnDeviceArrival) OnDeviceArrival(this);
      ScanDevices(ScanArrivals, event.path);
    } else {
      if (OnDeviceRemove) OnDeviceRemove(this);
      ScanDevices(ScanRemovals, event.path);
    }
  } catch (const std::exception& e) {
    platform::stderrLine("device change handler failed: %s", e.what());
  }
}

QStringList TuiHIDEventEx::PresentDevices() const {
  QStringList out;
  for (const auto& [path, ids] : FPresentDevices) AddUnique(out, ids);
  return out;
}
