/*
 * Finds the HID interfaces that match a usage page and usage and whose collections pass a
 * hardware-ID filter, then sends or fetches feature reports, writes output reports, tests
 * presence, takes per-node locks, or starts input readers on them. Every request goes through
 * FindTargets, which enumerates through the backend and groups the matching collections into one
 * Target per interface path. Qualifies decides which collections pass, using the list loaded from
 * config.ini at construction. Readers are heap objects owned by FReaders under FReadersMutex, each
 * with a thread running ReaderLoop. Finished readers are reaped on the component's thread, and
 * HidStopRead, also run by the destructor, cancels and joins the rest.
 */
#include "device/uiHIDData.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <cstring>

#include "platform/HardwareIds.h"
#include "platform/IniFile.h"
#include "platform/QtMessageLines.h"

namespace {
// At most keys id1 through id101 are read; the loop stops earlier at the first empty key.
constexpr int kMaxConfiguredIds = 101;
// Largest report a HID descriptor can describe (report ID byte included).
constexpr uint32_t kMaxReportLength = 65536;

// True when any of the collection's hardware IDs equals wanted by platform::hardwareIdEquals, so
// an empty ids vector never matches.
bool containsId(const std::vector<std::string>& ids, const std::string& wanted) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return platform::hardwareIdEquals(id, wanted); });
}
}  // namespace

// State of one input reader. The object keeps one address while its thread runs, because FReaders
// holds it by unique_ptr and the thread gets the raw pointer; the thread sets finished when it
// leaves its loop, and the reaper reads it.
struct TuiHIDData::Reader {
  std::string deviceId;
  std::string path;
  std::vector<uint8_t> reportIds;  // input reports of the selected collections
  uint32_t inputLength = 0;
  // Copied from FastOnData when the reader starts, so a later change to FastOnData affects only
  // readers started afterwards.
  bool fastOnData = false;
  std::unique_ptr<platform::HidDevice> device;
  std::atomic<bool> finished{false};
  std::thread thread;
};

TuiHIDData::TuiHIDData(QObject* Aowner, std::shared_ptr<platform::HidBackend> backend, const QString& configIniPath)
    : QObject(Aowner), FBackend(std::move(backend)) {
  LoadHidDeviceList(configIniPath);
}

TuiHIDData::~TuiHIDData() { HidStopRead(); }

QString TuiHIDData::DefaultConfigIniPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini");
}

// Clearing first means that a reload from a missing file leaves an empty list rather than the old
// one. Example: id1=A, id2=B, id3 empty, id4=C gives the list A, B, and C is never read.
void TuiHIDData::LoadHidDeviceList(const QString& configIniPath) {
  FHidDeviceList.clear();
  platform::IniFile ini;
  // A missing or unreadable file gives an empty list: every vendor
  // collection qualifies, as with an empty section.
  if (ini.load(configIniPath) != platform::IniFile::LoadResult::Ok) return;
  for (int n = 1; n <= kMaxConfiguredIds; ++n) {
    const QString value = ini.readString(QStringLiteral("IncludeHIDDeviceList"), QStringLiteral("id%1").arg(n));
    if (value.isEmpty()) break;  // the list ends at the first empty key
    FHidDeviceList.push_back(value.toStdString());
  }
}

// The modes differ only in how the selector and the configured list combine. None passes
// everything. Read passes everything when the list is empty; otherwise "*" means any listed ID,
// and any other selector must itself match. General lets a concrete selector override the list,
// while an empty or "*" selector falls back to the list, or to everything when the list is empty.
bool TuiHIDData::Qualifies(const std::vector<std::string>& ids, const std::string& selector, FilterMode mode) const {
  const auto byConfiguredList = [&] {
    return std::any_of(FHidDeviceList.begin(), FHidDeviceList.end(),
                       [&](const std::string& wanted) { return containsId(ids, wanted); });
  };
  switch (mode) {
    case FilterMode::None:
      return true;
    case FilterMode::Read:
      if (FHidDeviceList.empty()) return true;
      if (selector == "*") return byConfiguredList();
      return containsId(ids, selector);
    case FilterMode::General:
      if (!selector.empty() && selector != "*") return containsId(ids, selector);
      if (FHidDeviceList.empty()) return true;
      return byConfiguredList();
  }
  return false;
}

// enumError is cleared before the backend check, so a component without a backend reports no
// enumeration error and an empty target list.
std::vector<TuiHIDData::Target> TuiHIDData::FindTargets(USAGE_AND_PAGE usage, const std::string& selector,
                                                        FilterMode mode, uint32_t featureLength, uint32_t outputLength,
                                                        uint32_t* enumError) {
  std::vector<Target> targets;
  if (enumError) *enumError = 0;
  if (!FBackend) return targets;
  uint32_t error = 0;
  const std::vector<platform::HidInterfaceInfo> present = FBackend->enumerate(error);
  if (enumError) *enumError = error;
  return FindTargetsIn(present, usage, selector, mode, featureLength, outputLength);
}

// A collection passes when its usage page and usage match, Qualifies accepts its IDs, and its
// feature and output report lengths reach the requested ones (0 disables that check). All passing
// collections of one interface merge into one Target, with their input report IDs appended and the
// longest input length kept. Example: two collections with input lengths 8 and 20 on one path give
// one Target of length 20 holding both IDs.
std::vector<TuiHIDData::Target> TuiHIDData::FindTargetsIn(const std::vector<platform::HidInterfaceInfo>& present,
                                                          USAGE_AND_PAGE usage, const std::string& selector,
                                                          FilterMode mode, uint32_t featureLength,
                                                          uint32_t outputLength) const {
  std::vector<Target> targets;
  for (const platform::HidInterfaceInfo& iface : present) {
    Target* target = nullptr;
    for (const platform::HidCollectionInfo& c : iface.collections) {
      if (c.usagePage != usage.UsagePage || c.usage != usage.Usage) continue;
      if (!Qualifies(c.hardwareIds, selector, mode)) continue;
      if (c.featureReportLength < featureLength || c.outputReportLength < outputLength) continue;
      if (!target) {
        // The pointer into targets stays valid because nothing else is pushed while this
        // interface's collections are walked. The first hardware ID of the first passing
        // collection names the Target.
        targets.push_back(Target{iface.path, c.hardwareIds.empty() ? std::string() : c.hardwareIds.front(), {}, 0});
        target = &targets.back();
      }
      for (const platform::HidReportInfo& r : c.inputReports) target->inputReportIds.push_back(r.id);
      target->inputReportLength = std::max(target->inputReportLength, c.inputReportLength);
    }
  }
  return targets;
}

bool TuiHIDData::IsDeviceExist(THIDDataParam ReportData) { return DeviceExistCode(ReportData) == 0; }

// FindTargets first writes its enumeration code into result, replacing kDeviceNotConnected with 0
// or the enumeration error, and an open error then overrides that. A final 0 means no target and
// no error, which is mapped back to kDeviceNotConnected.
uint32_t TuiHIDData::DeviceExistCode(const THIDDataParam& ReportData) {
  uint32_t result = platform::hid_error::kDeviceNotConnected;
  for (const Target& t : FindTargets(ReportData.UsageAndPage, ReportData.DeviceID, FilterMode::General, 0, 0, &result)) {
    uint32_t error = 0;
    // The opened device is dropped at once: a successful open alone counts as presence.
    if (FBackend->open(t.path, error)) return 0;
    if (error != 0) result = error;
  }
  return result != 0 ? result : platform::hid_error::kDeviceNotConnected;
}

// Unlike the other overload, this one never enumerates, so only open errors replace the initial
// kDeviceNotConnected.
uint32_t TuiHIDData::DeviceExistCode(const THIDDataParam& ReportData,
                                     const std::vector<platform::HidInterfaceInfo>& present) {
  uint32_t result = platform::hid_error::kDeviceNotConnected;
  if (!FBackend) return result;
  for (const Target& t :
       FindTargetsIn(present, ReportData.UsageAndPage, ReportData.DeviceID, FilterMode::General, 0, 0)) {
    uint32_t error = 0;
    if (FBackend->open(t.path, error)) return 0;
    if (error != 0) result = error;
  }
  return result;
}

// The report is ReportID followed by DATASIZE - 1 bytes of DATAReally, so DATASIZE 9 sends the ID
// plus 8 data bytes. Only collections whose feature report length is at least DATASIZE are used.
// The kMaxReportLength bound keeps size - 1 within the 65535-byte array.
uint32_t TuiHIDData::HidFindAndSetFeatureReport(THIDDataParam& ReportData) {
  const uint32_t size = ReportData.Data.DATASIZE;
  if (size == 0 || size > kMaxReportLength) return platform::hid_error::kInvalidParameter;
  std::vector<uint8_t> report(size);
  report[0] = ReportData.Data.ReportID;
  std::memcpy(report.data() + 1, ReportData.Data.DATAReally.data(), size - 1);

  uint32_t result = platform::hid_error::kDeviceNotConnected;
  bool attempted = false;
  uint32_t handle = 0;
  uint32_t enumError = 0;
  const std::vector<Target> targets =
      FindTargets(ReportData.UsageAndPage, ReportData.DeviceID, FilterMode::General, size, 0, &enumError);
  if (enumError != 0) result = enumError;  // the mouse may be there and silent
  for (const Target& t : targets) {
    uint32_t error = 0;
    auto device = FBackend->open(t.path, error);
    if (!device) {
      // Open errors replace the result only until a transfer has been attempted; after that,
      // transfer outcomes stand.
      if (!attempted) result = error ? error : result;  // say why nothing was reached
      continue;
    }
    // DeviceHandle ends as the count of devices opened, not a handle usable afterwards.
    ReportData.DeviceHandle = ++handle;
    const uint32_t rc = device->sendFeatureReport(report);
    // Example: answers 0, 5, 0 give 0, then 5 (since result was 0), and then 5 is kept, because
    // result is non-zero and a transfer was already attempted.
    if (!attempted || result == 0) result = rc;  // keep the first failure
    attempted = true;
  }
  return result;
}

// Each opened device gets a fresh zeroed buffer carrying the requested report ID. result is
// overwritten per device, so the last device's code is returned. ReportData is filled only from a
// device that answered 0, and a later success overwrites an earlier one.
uint32_t TuiHIDData::HidFindAndGetFeatureReport(THIDDataParam& ReportData) {
  const uint32_t size = ReportData.Data.DATASIZE;
  if (size == 0 || size > kMaxReportLength) return platform::hid_error::kInvalidParameter;
  uint32_t result = platform::hid_error::kDeviceNotConnected;
  bool attempted = false;
  uint32_t enumError = 0;
  const std::vector<Target> targets =
      FindTargets(ReportData.UsageAndPage, ReportData.DeviceID, FilterMode::General, size, 0, &enumError);
  if (enumError != 0) result = enumError;  // the mouse may be there and silent
  for (const Target& t : targets) {
    uint32_t error = 0;
    auto device = FBackend->open(t.path, error);
    if (!device) {
      if (!attempted) result = error ? error : result;
      continue;
    }
    std::vector<uint8_t> buffer(size, 0);
    buffer[0] = ReportData.Data.ReportID;
    result = device->getFeatureReport(buffer);
    attempted = true;
    if (result == 0) {
      ReportData.Data.ReportID = buffer[0];
      std::memcpy(ReportData.Data.DATAReally.data(), buffer.data() + 1, size - 1);
    }
  }
  return result;
}

bool TuiHIDData::HidFindAndWriteDevice(THIDDataParam ReportData) {
  return WriteOutputReport(ReportData, FilterMode::General);
}

bool TuiHIDData::HidFindAndWriteDeviceBYHID(THIDDataParam ReportData) {
  return WriteOutputReport(ReportData, FilterMode::None);
}

// Output reports go only to collections whose output report length is at least DATASIZE. A failed
// open or write on one interface does not stop the others.
bool TuiHIDData::WriteOutputReport(const THIDDataParam& ReportData, FilterMode mode) {
  const uint32_t size = ReportData.Data.DATASIZE;
  if (size == 0 || size > kMaxReportLength) return false;
  std::vector<uint8_t> report(size);
  report[0] = ReportData.Data.ReportID;
  std::memcpy(report.data() + 1, ReportData.Data.DATAReally.data(), size - 1);
  bool any = false;
  for (const Target& t : FindTargets(ReportData.UsageAndPage, ReportData.DeviceID, mode, 0, size)) {
    uint32_t error = 0;
    if (auto device = FBackend->open(t.path, error); device && device->writeOutputReport(report) == 0) any = true;
  }
  return any;
}

// Sorting and removing duplicates gives each path once, in the same order for every caller, which
// lets two processes take the same locks without deadlock. A lock that cannot be taken is logged
// and skipped, so the result may hold fewer locks than paths.
std::vector<platform::DeviceLock> TuiHIDData::LockQualifyingDevices(const THIDDataParam& ReportData) {
  std::vector<std::string> paths;
  for (const Target& t : FindTargets(ReportData.UsageAndPage, ReportData.DeviceID, FilterMode::General, 0, 0))
    paths.push_back(t.path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<platform::DeviceLock> locks;
  for (const std::string& path : paths) {
    std::string error;
    platform::DeviceLock lock = platform::DeviceLock::acquire(path, error);
    if (lock.held())
      locks.push_back(std::move(lock));
    else
      qWarning("device lock for %s not taken: %s", path.c_str(), error.c_str());
  }
  return locks;
}

std::vector<std::string> TuiHIDData::ReadTargetPaths(USAGE_AND_PAGE UsageAndPage, const std::string& HIDID) {
  std::vector<std::string> paths;
  for (const Target& t : FindTargets(UsageAndPage, HIDID, FilterMode::Read, 0, 0)) paths.push_back(t.path);
  return paths;
}

// Finished readers are reaped first, so that a node whose reader has ended can get a new one.
void TuiHIDData::HidFindAndReadDevice(USAGE_AND_PAGE UsageAndPage, const std::string& HIDID) {
  ReapFinishedReaders();
  for (Target& t : FindTargets(UsageAndPage, HIDID, FilterMode::Read, 0, 0)) {
    {
      std::lock_guard lock(FReadersMutex);
      const bool running = std::any_of(FReaders.begin(), FReaders.end(), [&](const std::unique_ptr<Reader>& r) {
        return r->path == t.path && !r->finished.load();
      });
      // A second reader on a node would deliver every report twice.
      if (running) continue;
    }
    // A zero or oversized input length gives no reader, since the read buffer is sized from it.
    if (t.inputReportLength == 0 || t.inputReportLength > kMaxReportLength) continue;
    uint32_t error = 0;
    auto device = FBackend->open(t.path, error);
    if (!device) continue;
    auto reader = std::make_unique<Reader>();
    reader->deviceId = t.firstHardwareId;
    reader->path = t.path;
    // Target is taken by non-const reference so that its ID list can be moved into the reader.
    reader->reportIds = std::move(t.inputReportIds);
    reader->inputLength = t.inputReportLength;
    reader->fastOnData = FastOnData;
    reader->device = std::move(device);
    Reader* raw = reader.get();
    // The lock is held while the thread is created and stored, so HidStopRead or the reaper cannot
    // take this reader before its thread member is set.
    std::lock_guard lock(FReadersMutex);
    FReaders.push_back(std::move(reader));
    raw->thread = std::thread([this, raw] { ReaderLoop(raw); });
  }
}

// Runs on the reader's own thread until the backend returns an error. Reports go either straight
// to OnData on this thread when fastOnData is set, pointing into the reused buffer, or as a queued
// call on the component's thread with their own copy. On leaving, the reader marks itself finished
// and queues a reap, so its thread is joined without waiting for the next start or count.
void TuiHIDData::ReaderLoop(Reader* reader) {
  qCDebug(platform::lcTrace, "TuiHidDeviceReadThread start ++++++++++++++++");
  // The buffer has at least one byte, so buffer[0] is always valid for the report ID check.
  std::vector<uint8_t> buffer(std::max<uint32_t>(reader->inputLength, 1));
  for (;;) {
    std::size_t got = 0;
    const uint32_t rc = reader->device->readInputReport(buffer, got);
    if (rc == platform::hid_error::kDeviceNotConnected) {
      qCDebug(platform::lcTrace, "ERROR_DEVICE_NOT_CONNECTED++++++++++++++++");
      // The handlers touch the tray and the hook: run them on our thread.
      QMetaObject::invokeMethod(
          this, [this, id = reader->deviceId, path = reader->path] {
            if (OnDeviceNotConnected) OnDeviceNotConnected(id, path);
          },
          Qt::QueuedConnection);
      break;
    }
    // Stopped, or a read that cannot be started: the loop would only spin.
    if (rc != 0) break;
    // An empty read is retried rather than delivered, since it has no ID byte.
    if (got == 0) continue;
    // Clamping keeps the delivered range inside the buffer whatever count the backend gives.
    got = std::min(got, buffer.size());
    // With no known IDs every report passes; otherwise the first byte must be one of this reader's
    // collection report IDs.
    if (!reader->reportIds.empty() &&
        std::find(reader->reportIds.begin(), reader->reportIds.end(), buffer[0]) == reader->reportIds.end())
      continue;  // a report of another collection on the same node
    if (reader->fastOnData) {
      // The data pointer is valid only during this call, because the next read overwrites the
      // buffer.
      if (OnData) OnData(reader->deviceId, reader->path, buffer[0], buffer.data() + 1, uint16_t(got - 1));
      continue;
    }
    // The copy lets the next read reuse the buffer while the queued call is pending. Example: got
    // = 7 delivers ID bytes[0] and 6 data bytes.
    QMetaObject::invokeMethod(
        this, [this, id = reader->deviceId, path = reader->path, bytes = std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)] {
          if (OnData) OnData(id, path, bytes[0], bytes.data() + 1, uint16_t(bytes.size() - 1));
        },
        Qt::QueuedConnection);
  }
  reader->finished.store(true);
  // The reap runs on the component's thread. finished is already set by then, so the join there
  // returns once this function has returned.
  QMetaObject::invokeMethod(this, [this] { ReapFinishedReaders(); }, Qt::QueuedConnection);
}

// stable_partition keeps running readers at the front in their order. Finished ones are moved out
// under the lock and joined after it is released, so a join never holds FReadersMutex.
void TuiHIDData::ReapFinishedReaders() {
  std::vector<std::unique_ptr<Reader>> done;
  {
    std::lock_guard lock(FReadersMutex);
    auto it = std::stable_partition(FReaders.begin(), FReaders.end(),
                                    [](const std::unique_ptr<Reader>& r) { return !r->finished.load(); });
    std::move(it, FReaders.end(), std::back_inserter(done));
    FReaders.erase(it, FReaders.end());
  }
  for (auto& r : done)
    if (r->thread.joinable()) r->thread.join();  // already past its loop: returns at once
}

int TuiHIDData::RunningReaderCount() {
  ReapFinishedReaders();
  std::lock_guard lock(FReadersMutex);
  return static_cast<int>(FReaders.size());
}

// Swapping under the lock empties FReaders at once, so readers started after this point are not
// touched. cancelRead makes each blocked read return non-zero, which ends its loop.
void TuiHIDData::HidStopRead() {
  std::vector<std::unique_ptr<Reader>> readers;
  {
    std::lock_guard lock(FReadersMutex);
    readers.swap(FReaders);
  }
  for (auto& r : readers) r->device->cancelRead();
  // The readers never wait on this thread, so the joins end as soon as each
  // woken read returns.
  for (auto& r : readers)
    if (r->thread.joinable()) r->thread.join();
}
