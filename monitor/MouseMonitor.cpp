#include "monitor/MouseMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>

#include "device/DMUnit.h"
#include "device/DeviceProtocol.h"
#include "device/ProfileEncoders.h"
#include "platform/MessageChannel.h"
#include "platform/QtMessageLines.h"
#include "platform/StderrLine.h"
#include "toolkit/uiLanguage.h"

namespace {

// The vendor collection every request goes to.
USAGE_AND_PAGE VendorCollection() { return DeviceUsageAndPage; }

// The data byte count of the reports the monitor acts on.
constexpr uint16_t kReportDataSize = 7;
constexpr uint8_t kStateReportId = 8;
constexpr uint8_t kStateKindMode = 1;
constexpr uint8_t kStateKindLevel = 2;

// Wheel entries of the profile.
constexpr uint8_t kWheelFunctionType = 1;
enum : uint16_t { kWheelFnUp = 0, kWheelFnDown, kWheelFnVolumeUp, kWheelFnVolumeDown, kWheelFnBack, kWheelFnForward };

constexpr const char* kSessionAwayLine =
    "session in the background (another session has the seat): the mouse is let go, and its buttons and wheel do "
    "nothing here";


}  // namespace

TTessoldMain::TTessoldMain(TDM& dm, TMonitorPlatform platform, QObject* parent)
    : QObject(parent), DM(dm), P(std::move(platform)) {
  if (!P.Terminate) P.Terminate = [] { QCoreApplication::quit(); };
  const QString languageFile = QDir(P.ProgramFolder).filePath(QStringLiteral("ui.local"));
  uiLanguage1 = new TuiLanguage(nullptr, languageFile);
  uiLanguage1->setParent(this);
  // The monitor's own languages, behind those of the translation file.
  uiLanguage1->AppendStoredLanguages({QStringLiteral("CH"), QStringLiteral("US")});

  if (P.Hook) {
    P.Hook->OnHookMouseButton = [this](int button, int state, bool& blocked) {
      uiHook1HookMouseButton(button, state, blocked);
    };
    P.Hook->OnWheelNotch = [this](int delta, uint64_t ask) { WheelNotch(delta, ask); };
    P.Hook->MouseNodes = [this] { return MouseHidrawNodes(); };
  }
  if (P.Session) {
    FSessionActive = P.Session->active();
    P.Session->changed = [this](bool active) { SessionActiveChanged(active); };
  }

  uiHIDData1 = new TuiHIDData(this, P.Backend, QDir(P.ProgramFolder).filePath(QStringLiteral("config.ini")));
  uiHIDData1->FastOnData = false;
  uiHIDData1->OnData = [this](const std::string& id, const std::string& path, uint8_t reportId, const uint8_t* data,
                              uint16_t size) { uiHIDData1Data(id, path, reportId, data, size); };
  uiHIDData1->OnDeviceNotConnected = [this](const std::string& id, const std::string& path) {
    uiHIDData1DeviceNotConnected(id, path);
  };

  TimerDeviceArrial = new QTimer(this);
  TimerDeviceArrial->setSingleShot(true);
  TimerDeviceArrial->setInterval(kDeviceArrivalDelayMs);
  connect(TimerDeviceArrial, &QTimer::timeout, this, [this] { CheckDeviceAndStart(); });

  TimerToSetCurrentCpi = new QTimer(this);
  TimerToSetCurrentCpi->setSingleShot(true);
  // The driver must get the level no sooner than 100 ms after the last level report and
  // without extra lag; a coarse timer may fire up to 5 % early or late.
  TimerToSetCurrentCpi->setTimerType(Qt::PreciseTimer);
  TimerToSetCurrentCpi->setInterval(kSetCurrentCpiDelayMs);
  connect(TimerToSetCurrentCpi, &QTimer::timeout, this, [this] { TimerToSetCurrentCpiTimer(); });

  TimerWheel = new QTimer(this);
  TimerWheel->setSingleShot(true);
  TimerWheel->setTimerType(Qt::PreciseTimer);
  connect(TimerWheel, &QTimer::timeout, this, [this] { RunNextWheelStep(); });

  TimerFramePause = new QTimer(this);
  TimerFramePause->setSingleShot(true);
  // A coarse timer may end the pause up to 5 % early.
  TimerFramePause->setTimerType(Qt::PreciseTimer);
  connect(TimerFramePause, &QTimer::timeout, this, [this] { FramePauseEnded(); });

  uiHIDEventEx1 = new TuiHIDEventEx(this, P.Backend, std::move(P.Notifier));
  uiHIDEventEx1->OnNewDeviceArrival = [this](const QStringList& ids) { uiHIDEventEx1NewDeviceArrival(ids); };
  uiHIDEventEx1->OnPresentDeviceRemoval = [this](const QStringList& ids) {
    uiHIDEventEx1PresentDeviceRemoval(ids);
  };
}

TTessoldMain::~TTessoldMain() {
  DoneMonitor();
  if (P.Hook) {
    P.Hook->OnHookMouseButton = nullptr;
    P.Hook->OnWheelNotch = nullptr;
    P.Hook->MouseNodes = nullptr;
  }
  if (P.Session) P.Session->changed = nullptr;
}

void TTessoldMain::InitMonitor() {
  MonitorStarting = true;
  if (!FSessionActive) platform::stderrLine("%s", kSessionAwayLine);
  LoadIncludeHidDeviceList();
  ApplyLanguage();
  SendCpiTable();
  // An end that came during the frame's pauses is heard here: nothing more
  // is made (the road's grab and pass-through device, readers).
  if (EndAsked()) {
    MonitorStarting = false;
    return;
  }
  SetupWheelHooks();
  // The check below takes up whatever is present now. Had the watcher's
  // list stayed as it was when it was made, a mouse that came in between
  // would count as new once more when a watcher that could not start comes
  // back, and be taken up a second time, configurator and all. Both look at
  // one scan: a mouse that comes after it is the watcher's arrival alone.
  const auto present = uiHIDEventEx1->RefillPresentDevices();
  CheckDevice(present ? &*present : nullptr);
  MonitorStarting = false;
}

void TTessoldMain::DoneMonitor() {
  if (FDone) return;
  FDone = true;
  TimerDeviceArrial->stop();
  TimerToSetCurrentCpi->stop();
  if (FFrameStep != FrameStep::Closed) {
    // Ended from outside while a frame was open: close it now rather than
    // leave the mouse inside it; its table is not wanted any more.
    TimerFramePause->stop();
    (void)DeviceCommand6(*uiHIDData1, 1, 0);
    FFrameStep = FrameStep::Closed;
  }
  FCpiFrameRunning = false;
  FCpiFrameAgain = false;
  emit FrameClosed();
  StopSoftwareCpi();
  uiHIDData1->HidStopRead();
  StopTakingNotches();
  // What the road took before it stopped taking is still a key.
  if (P.Hook) P.Hook->DeliverPendingNotches();
  SendQueuedWheelActions();
  StopWheelHook();
}

void TTessoldMain::LoadIncludeHidDeviceList() {
  // The list the readers choose the mouse by, read once with them: the
  // arrivals and removals that count are of the same mouse.
  FIncludeHidDeviceList.clear();
  for (const std::string& id : uiHIDData1->GetHIDDeviceList()) FIncludeHidDeviceList.append(QString::fromStdString(id));
}

std::vector<std::string> TTessoldMain::MouseHidrawNodes() {
  if (!platform::emulatorSocketFromEnvironment().empty()) return {};
  return uiHIDData1->ReadTargetPaths(VendorCollection(), "*");
}

void TTessoldMain::ApplyLanguage() {
  const int wanted = DM.FAllProfileSettingInfo.CurrentLanguage;
  if (uiLanguage1->GetLanguageIndexByShortID(uiLanguage1->Lang()) != wanted) {
    const QString shortId = uiLanguage1->GetLanguageShortIDByIndex(wanted);
    if (!shortId.isEmpty()) uiLanguage1->SetLang(shortId);
  }
  if (P.Tray) {
    P.Tray->SetHint(Translate(QStringLiteral("Gaming Mouse Driver")));
    P.Tray->SetMenuTexts(Translate(QStringLiteral("Config")), Translate(QStringLiteral("About")),
                         Translate(QStringLiteral("Exit")));
  }
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setApplicationDisplayName(Translate(QStringLiteral("Gaming Mouse Monitor")));
}

bool TTessoldMain::IsMousePresent(const std::vector<platform::HidInterfaceInfo>* present) {
  auto param = std::make_unique<THIDDataParam>();
  param->UsageAndPage = VendorCollection();
  if (present) return uiHIDData1->DeviceExistCode(*param, *present) == 0;
  return uiHIDData1->IsDeviceExist(*param);
}

void TTessoldMain::ReloadFromRegistry() {
  DM.LoadAllProfileInfoFromRegistry();
  DM.LoadProfileGroupSettingInfoFromRegistry();
  DM.LoadCurrentProfileInfoFromRegistry();
}

void TTessoldMain::CheckDeviceAndStart() { CheckDevice(nullptr); }

void TTessoldMain::CheckDevice(const std::vector<platform::HidInterfaceInfo>* interfaces) {
  TimerDeviceArrial->stop();
  const bool present = IsMousePresent(interfaces);
  if (present) {
    FMousePresent = true;
    // Back after a loss: "Config" and "Exit" are reachable again.
    if (P.Tray) P.Tray->SetVisible(true);
    ReloadFromRegistry();
    SetupWheelHooks();
    StartHidRead();
    // The table of the reloaded profile, with the level the mouse runs at
    // now: the one filled before may belong to another profile.
    SendCpiTable();
    // The end may have been asked for while the frame above paused: a
    // configurator brought up now would outlive the monitor that told it
    // nothing.
    if (!MonitorStarting && !EndAsked()) ShowConfigurator();
  } else {
    StopWheelHook();
    if (FMousePresent) HandleDeviceLoss();
  }
  emit DeviceChecked(present);
}

void TTessoldMain::StartHidRead() {
  // Starts readers only where none runs, so every report arrives once.
  uiHIDData1->HidFindAndReadDevice(VendorCollection(), "*");
}

void TTessoldMain::RestartArrivalTimerIfIncluded(const QStringList& ids) {
  for (const QString& id : FIncludeHidDeviceList) {
    if (ids.contains(id, Qt::CaseInsensitive)) {
      TimerDeviceArrial->start();  // fires 1500 ms after the last such event
      return;
    }
  }
}

void TTessoldMain::uiHIDEventEx1NewDeviceArrival(const QStringList& ANewDevicesList) {
  RestartArrivalTimerIfIncluded(ANewDevicesList);
}

void TTessoldMain::uiHIDEventEx1PresentDeviceRemoval(const QStringList& ARemovalDevicesList) {
  RestartArrivalTimerIfIncluded(ARemovalDevicesList);
}

void TTessoldMain::uiHIDData1DeviceNotConnected(const std::string&, const std::string& ADevicePath) {
  qCDebug(platform::lcTrace, "TuiHidDeviceReadThread end: device %s not connected", ADevicePath.c_str());
  if (!FMousePresent) return;
  if (IsMousePresent()) return;
  HandleDeviceLoss();
}

void TTessoldMain::HandleDeviceLoss() {
  // Once per loss, whichever path saw it first.
  FMousePresent = false;
  StopWheelHook();
  // Hidden while the mouse is away; its arrival shows it again.
  if (P.Tray) P.Tray->SetVisible(false);
  CloseConfigurator();
}

void TTessoldMain::ShowConfigurator() {
  if (!P.Configurator) return;
  if (!P.Configurator->Activate()) P.Configurator->Start();
}

void TTessoldMain::CloseConfigurator() {
  if (P.Configurator) P.Configurator->PostClose();
}

void TTessoldMain::Exit1Click() {
  CloseConfigurator();
  RequestEnd();
}

bool TTessoldMain::EndAsked() {
  if (FEndRequested) return true;
  // A signal that came in the frame's last pause may still wait for its
  // turn in the event loop, which has none before this step ends.
  if (P.EndSignalled && P.EndSignalled()) {
    RequestEnd();
    return true;
  }
  return false;
}

void TTessoldMain::RequestEnd() {
  if (FEndRequested) return;
  FEndRequested = true;
  FCpiFrameAgain = false;
  TimerDeviceArrial->stop();
  // A notch from now on scrolls: a key that came after the end was asked
  // for could come after the end itself.
  StopTakingNotches();
  if (!FCpiFrameRunning) P.Terminate();
}

int64_t TTessoldMain::HandleMessage(uint32_t message, int64_t, int64_t) {
  try {
    switch (message) {
      case platform::WM_PROFILE_CHANGED:
        WMProfileChanged();
        return 0;
      case platform::WM_LANGUAGE_CHANGED:
        WMLanguageChanged();
        return 0;
      default:
        return 0;
    }
  } catch (const std::exception& e) {
    platform::stderrLine("message %u failed: %s", message, e.what());
    return 0;
  }
}

void TTessoldMain::WMProfileChanged() {
  ReloadFromRegistry();
  SendCpiTable();
  SetupWheelHooks();
}

void TTessoldMain::WMLanguageChanged() {
  DM.LoadAllProfileInfoFromRegistry();
  ApplyLanguage();
}

// ---------------------------------------------------------------------------
// Reports

void TTessoldMain::uiHIDData1Data(const std::string&, const std::string&, uint8_t ReportID, const uint8_t* Data,
                                  uint16_t Size) {
  // The mouse is the session at the seat's: its buttons, levels and modes
  // are that user's doing.
  if (!FSessionActive) return;
  if (Size != kReportDataSize || !Data) return;
  if (ReportID == kButtonReportId) {
    for (int j = 0; j < kButtonMaskCount; ++j) {
      const TButtonMask& row = ButtonMaskTable[size_t(j)];
      if (row[1] != Data[0] || row[2] != Data[1] || row[3] != Data[2]) continue;
      // Only rows with a button entry are buttons; a mode switch is its own
      // report, never a button mask.
      if (j >= kMonitorButtonCount) return;
      qCDebug(platform::lcTrace, "KeyIndex = %d postmessage record!", j);
      QMetaObject::invokeMethod(this, [this, j] { WMDeviceKey(j, 1); }, Qt::QueuedConnection);
      return;
    }
    return;
  }
  if (ReportID != kStateReportId) return;
  if (Data[0] == kStateKindLevel) {
    if (Data[1] > kDeviceMaxCPILevel) return;  // not a level: the previous one stays
    FCPIUNIT.CurrentCpi = Data[1];
    ++FLevelReports;
    TimerToSetCurrentCpi->start();
  } else if (Data[0] == kStateKindMode) {
    if (Data[1] == 0 || Data[1] == 1) {
      const int code = Data[1] == 0 ? kDeviceKeyMode0 : kDeviceKeyMode1;
      QMetaObject::invokeMethod(this, [this, code] { WMDeviceKey(code, 0); }, Qt::QueuedConnection);
    }
  }
}

void TTessoldMain::WMDeviceKey(int wParam, int lParam) {
  if (wParam == kDeviceKeyMode0 || wParam == kDeviceKeyMode1) {
    DM.SwitchToProfileGroup(wParam - kDeviceKeyMode0);
    const TStoreStatus st = DM.SaveProfileGroupIndexToRegistry();
    if (!st) platform::stderrLine("mode switch not stored: %s", qPrintable(st.Error));
    WMProfileChanged();
    return;
  }
  if (wParam < 0 || wParam >= kMonitorButtonCount) return;
  // A press reported before the seat went: the mute is ours no more to flip.
  if (!FSessionActive) return;
  RunButtonFunction(wParam, DM.FCurrentProfileInfo.ConfigInfo.ButtonFuncInfo[wParam].FunctionIndex, lParam);
}

void TTessoldMain::RunButtonFunction(int, int functionIndex, int) {
  if (functionIndex == kMicMuteFunctionIndex && P.Mic) P.Mic->toggle();
}

// ---------------------------------------------------------------------------
// DPI table

void TTessoldMain::SendCpiTable() {
  if (FDone) return;
  if (FCpiFrameRunning) {
    // Asked again while a frame runs (a mode switch, an arrival, a 7035):
    // the running one is followed by one more whole frame, which reads the
    // level after whatever changed, and only that one's table is sent.
    if (!FEndRequested) FCpiFrameAgain = true;
  } else {
    // The end was asked for: the last table follows at once, without a frame.
    if (FEndRequested) return;
    FCpiFrameRunning = true;
    OpenFrame();
  }
  WaitForFramesToEnd();
}

void TTessoldMain::OpenFrame() {
  FCpiFrameAgain = false;
  // The mouse may need the pauses around its read. A refused opening still
  // gets the read and the close: the mouse may have taken it all the same,
  // and a frame left open would hold back whatever it does at the close.
  (void)DeviceCommand6(*uiHIDData1, 0, 0);
  FFrameStep = FrameStep::Opened;
  TimerFramePause->start(kFramePauseMs);
}

void TTessoldMain::FramePauseEnded() {
  if (FFrameStep == FrameStep::Opened) {
    FLevelReportsAtRead = FLevelReports;
    FFrameRead = 0;
    // Without the mouse the read fails at once; level 0 stays.
    FFrameReadOk = DeviceReadCurrentCPIIndex(*uiHIDData1, FFrameRead) == 0 && FFrameRead >= 0 &&
                   FFrameRead <= kDeviceMaxCPILevel;
    FFrameStep = FrameStep::Read;
    TimerFramePause->start(kFramePauseMs);
    emit FrameLevelRead();
    return;
  }
  if (FFrameStep == FrameStep::Read) CloseFrame();
}

void TTessoldMain::CloseFrame() {
  (void)DeviceCommand6(*uiHIDData1, 1, 0);
  FFrameStep = FrameStep::Closed;
  // A level the mouse reported after the read is newer than what it read.
  const uint16_t level = FLevelReports != FLevelReportsAtRead ? FCPIUNIT.CurrentCpi
                         : FFrameReadOk                       ? uint16_t(FFrameRead)
                                                              : uint16_t(0);
  if (FCpiFrameAgain && !FEndRequested) {
    OpenFrame();
    emit FrameClosed();
    return;
  }
  FCpiFrameRunning = false;
  FCpiFrameAgain = false;
  SendTableWithLevel(level);
  emit FrameClosed();
  // The end waited for this frame's close.
  if (FEndRequested) P.Terminate();
}

void TTessoldMain::WaitForFramesToEnd() {
  // Not before the last frame asked for has closed: a frame asked for while
  // one runs follows it at once, and a 7035 answered in between would let
  // the configurator close its own frame inside that one.
  if (!FCpiFrameRunning) return;
  // Reports, timers, the tray and messages go on being handled meanwhile;
  // the frames' own steps are timers of this loop.
  QEventLoop loop;
  connect(this, &TTessoldMain::FrameClosed, &loop, [this, &loop] {
    if (!FCpiFrameRunning) loop.quit();
  });
  loop.exec();
}

void TTessoldMain::SendTableWithLevel(uint16_t level) {
  // Built aside: the unit the driver has keeps serving level reports and the
  // level timer until this one replaces it.
  CPI_UNIT unit{};
  unit.password = kCpiUnitPassword;
  unit.NeedApplyNewCPI = 1;
  unit.ReportLength = 8;
  unit.X_LowByte = 2;
  unit.X_HighByte = 3;
  unit.Y_LowByte = 4;
  unit.Y_HighByte = 5;
  unit.CurrentCpi = level;
  const TMOUSECONFIGINFO& cfg = DM.FCurrentProfileInfo.ConfigInfo;
  for (int i = 0; i < kCpiUnitLevels; ++i) {
    unit.HWCpi[i].SetEnabled(uint8_t(cfg.HWCPIState[i].State & 0xFF));
    unit.HWCpi[i].SetX(cfg.HWCPIState[i].X);
    unit.HWCpi[i].SetY(cfg.HWCPIState[i].Y);
    unit.STCpi[i].SetEnabled(uint8_t(cfg.CPIState[i].State & 0xFF));
    unit.STCpi[i].SetX(cfg.CPIState[i].X);
    unit.STCpi[i].SetY(cfg.CPIState[i].Y);
  }
  CalcXYCpiRate(unit);
  FCPIUNIT = unit;
  if (P.Driver) SendCpiUnitToDriver(*P.Driver, FCPIUNIT);
}

void TTessoldMain::StopSoftwareCpi() {
  FCPIUNIT.NeedApplyNewCPI = 0;
  if (P.Driver) SendCpiUnitToDriver(*P.Driver, FCPIUNIT);
}

void TTessoldMain::TimerToSetCurrentCpiTimer() {
  TimerToSetCurrentCpi->stop();
  if (P.Driver) SendCurrentCpiToDriver(*P.Driver, FCPIUNIT.CurrentCpi);
}

// ---------------------------------------------------------------------------
// Wheel

void TTessoldMain::SetupWheelHooks() {
  if (!P.Hook) return;
  const TBUTTONFUNCINFO& up = DM.FCurrentProfileInfo.ConfigInfo.VWheelButtonFuncInfo[0];
  const TBUTTONFUNCINFO& down = DM.FCurrentProfileInfo.ConfigInfo.VWheelButtonFuncInfo[1];
  const bool hookUp = !(up.FunctionType == kWheelFunctionType && up.FunctionIndex == kWheelFnUp);
  const bool hookDown = !(down.FunctionType == kWheelFunctionType && down.FunctionIndex == kWheelFnDown);
  if (!hookUp && !hookDown) {
    StopWheelHook();
    return;
  }
  // While another session has the seat nothing is taken: the hook is set
  // up for the profile current when ours is back.
  if (!FSessionActive) return;
  // Nothing new is taken once the end was asked for, and a remap that
  // runs takes no direction again.
  if (FDone || FEndRequested || (!FWheelHookOn && EndAsked())) return;
  FHookUp = hookUp;
  FHookDown = hookDown;
  P.Hook->RemoveAllMouseHookObject();
  if (hookUp) P.Hook->AddMouseHookObject(kHookWheelUp);
  if (hookDown) P.Hook->AddMouseHookObject(kHookWheelDown);
  // A remap that goes on keeps its road: stopping and starting the hook
  // would remove the pass-through device and make another, a pointer
  // unplugged and plugged for the desktop, and cut short a drag under way.
  if (FWheelHookOn) {
    P.Hook->ChangeHookMouse();
  } else {
    P.Hook->StopHookMouse();
    P.Hook->StartHookMouse();
    FWheelHookOn = true;
  }
  FRoadRemaps.push_back({P.Hook->LastAsk(), hookUp ? WheelActionOf(0) : std::nullopt,
                         hookDown ? WheelActionOf(1) : std::nullopt});
  // A notch waits for the GUI thread a moment only: the last few will do.
  while (FRoadRemaps.size() > kRoadRemapsKept) FRoadRemaps.pop_front();
}

void TTessoldMain::StopTakingNotches() {
  FHookUp = FHookDown = false;
  if (!FWheelHookOn || !P.Hook) return;
  // The hook and the road stay, with no direction: the road lets go of the
  // node with its care while the hook is still on.
  P.Hook->RemoveAllMouseHookObject();
  P.Hook->ChangeHookMouse();
}

void TTessoldMain::StopWheelHook() {
  FHookUp = FHookDown = false;
  FWheelHookOn = false;
  if (!P.Hook) return;
  P.Hook->StopHookMouse();
  P.Hook->RemoveAllMouseHookObject();
}

void TTessoldMain::SessionActiveChanged(bool active) {
  if (active == FSessionActive) return;
  FSessionActive = active;
  if (FDone) return;
  if (!active) {
    LetGoOfMouse();
    platform::stderrLine("%s", kSessionAwayLine);
    return;
  }
  // Ending: nothing is taken up again.
  if (EndAsked()) return;
  // As a device check takes the mouse up: the hook for the profile, readers
  // where a replug meanwhile left none (the node was not ours to open), and
  // the table with the level the mouse runs at now, since its level
  // reports went unheard.
  if (FMousePresent) {
    SetupWheelHooks();
    StartHidRead();
  }
  platform::stderrLine("session at the seat again: the mouse's buttons and wheel work here again");
  if (FMousePresent) SendCpiTable();
}

void TTessoldMain::LetGoOfMouse() {
  FHookUp = FHookDown = false;
  FWheelHookOn = false;
  if (P.Hook) {
    // Also when no remap runs: a road still held over after one ended lets
    // go now too.
    P.Hook->LetGoOfMouse();
    P.Hook->RemoveAllMouseHookObject();
  }
  // Keys still queued would reach the session at the seat. A key already
  // pressed is released, so that nothing stays held down where it went.
  TimerWheel->stop();
  if (FKeyDown && !FWheelQueue.empty() && P.Input) P.Input->Key(FWheelQueue.front().vk, false);
  FKeyDown = false;
  FWheelQueue.clear();
  FWheelQueueMs = 0;
  FWheelDropped = 0;
}

void TTessoldMain::WheelNotch(int delta, uint64_t ask) {
  if (delta == 0) return;
  const int k = delta > 0 ? 0 : 1;
  for (auto it = FRoadRemaps.rbegin(); it != FRoadRemaps.rend(); ++it) {
    if (it->ask != ask) continue;
    const std::optional<WheelAction>& taken = k == 0 ? it->up : it->down;
    // Taken as remapped: what it was taken as, even if the profile no
    // longer remaps it (else it would scroll after all).
    if (taken) {
      QueueWheelAction(taken);
      return;
    }
    break;
  }
  WMWheelHook(k == 0 ? kHookWheelUp : kHookWheelDown);
}

void TTessoldMain::uiHook1HookMouseButton(int AuiButton, int, bool& ABlocked) {
  // The hook objects also match the other direction; only a direction the
  // profile remaps is swallowed, any other event passes with its own delta.
  const bool remapped = (AuiButton == kHookWheelUp && FHookUp) || (AuiButton == kHookWheelDown && FHookDown);
  if (!remapped) return;
  ABlocked = true;
  // Swallowed as the profile says now, so it becomes what the profile says
  // now, whatever changes before its turn.
  const std::optional<WheelAction> action = WheelActionOf(AuiButton - kHookWheelUp);
  QMetaObject::invokeMethod(this, [this, action] { QueueWheelAction(action); }, Qt::QueuedConnection);
}

void TTessoldMain::WMWheelHook(int wParam) {
  const int k = wParam - kHookWheelUp;
  if (k < 0 || k > 1) return;
  QueueWheelAction(WheelActionOf(k));
}

std::optional<TTessoldMain::WheelAction> TTessoldMain::WheelActionOf(int k) const {
  if (k < 0 || k > 1) return std::nullopt;
  const TBUTTONFUNCINFO& entry = DM.FCurrentProfileInfo.ConfigInfo.VWheelButtonFuncInfo[k];
  if (entry.FunctionType != kWheelFunctionType) return std::nullopt;  // swallowed, does nothing
  WheelAction action;
  switch (entry.FunctionIndex) {
    case kWheelFnUp: action.delta = 120; break;
    case kWheelFnDown: action.delta = -120; break;
    case kWheelFnVolumeUp: action.vk = VK_VOLUME_UP; break;
    case kWheelFnVolumeDown: action.vk = VK_VOLUME_DOWN; break;
    case kWheelFnBack: action.vk = VK_BROWSER_BACK; break;
    case kWheelFnForward: action.vk = VK_BROWSER_FORWARD; break;
    default: return std::nullopt;
  }
  return action;
}

void TTessoldMain::QueueWheelAction(const std::optional<WheelAction>& wanted) {
  // A notch taken before the seat went: its key would reach the session
  // now at the seat.
  if (!FSessionActive) return;
  if (!wanted) return;
  const WheelAction action = *wanted;
  if (FWheelQueueMs + action.Ms() > kWheelQueueMs) {
    // Counted, and said once the burst is over.
    ++FWheelDropped;
    return;
  }
  FWheelQueue.push_back(action);
  FWheelQueueMs += action.Ms();
  // Actions run in order: 10 ms, then the wheel event or the key press,
  // 50 ms, the key release.
  if (!TimerWheel->isActive()) TimerWheel->start(kWheelActionDelayMs);
}

std::optional<int> TTessoldMain::WheelStep() {
  const WheelAction action = FWheelQueue.front();
  if (FKeyDown) {
    if (P.Input) P.Input->Key(action.vk, false);
    FKeyDown = false;
  } else if (action.vk != 0) {
    if (P.Input) P.Input->Key(action.vk, true);
    FKeyDown = true;
    return kKeyPressMs;
  } else {
    if (P.Input) P.Input->Wheel(action.delta);
  }
  FWheelQueue.pop_front();
  FWheelQueueMs -= action.Ms();
  emit WheelActionDone();
  if (FWheelQueue.empty()) return std::nullopt;
  return kWheelActionDelayMs;
}

void TTessoldMain::RunNextWheelStep() {
  if (FWheelQueue.empty()) return;
  if (const std::optional<int> waitMs = WheelStep()) {
    TimerWheel->start(*waitMs);
    return;
  }
  SayDroppedNotches();
}

void TTessoldMain::SayDroppedNotches() {
  // One line for every notch that went missing: here, and on its way here.
  const uint64_t droppedOnTheWay = P.Hook ? P.Hook->TakeDroppedNotches() : 0;
  if (FWheelDropped == 0 && droppedOnTheWay == 0) return;
  const int dropped = int(std::min<uint64_t>(uint64_t(FWheelDropped) + droppedOnTheWay, INT32_MAX));
  FWheelDropped = 0;
  platform::stderrLine(
      "%d wheel notches dropped: they came faster than their keys can be sent (at most %d ms of keys wait)", dropped,
      kWheelQueueMs);
  emit WheelActionsDropped(dropped);
}

void TTessoldMain::SendQueuedWheelActions() {
  TimerWheel->stop();
  // The event loop has ended: the pacing is kept by waiting here, a second
  // at most (the queue's bound). An end between a key's press and its
  // release releases it first: a key left down is held on by the desktop
  // (the X server keeps an XTest key down).
  while (!FWheelQueue.empty()) {
    if (const std::optional<int> waitMs = WheelStep()) std::this_thread::sleep_for(std::chrono::milliseconds(*waitMs));
  }
  SayDroppedNotches();
}
