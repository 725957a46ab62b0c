#include "monitor/MouseMonitor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "device/DMUnit.h"
#include "device/DeviceProtocol.h"
#include "emulator/testing/EmulatorProcess.h"
#include "emulator/testing/WireSummary.h"
#include "monitor/MonitorPlatform.h"
#include "macro/uiHook.h"
#include "monitor/tests/MonitorTestSupport.h"
#include "platform/StderrLine.h"
#include "platform/EmulatorProtocol.h"
#include "platform/EndSignals.h"
#include "platform/FilterDriverProtocol.h"
#include "platform/InputSynthesis.h"
#include "platform/RegistryStore.h"
#include "platform/UinputKeyboard.h"
#include "platform/testing/FakeUinput.h"
#include "toolkit/uiLanguage.h"

namespace {

using namespace monitor_test;

// Waits (up to 5 s, handling events) until actual equals expected; on
// time-out the test fails here with both values.
#define ASSERT_EVENTUALLY_EQ(actual, expected)                           \
  do {                                                                   \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, 5000); \
    ASSERT_EQ(actual, expected);                                         \
  } while (0)

constexpr char kMouseId[] = "HID\\VID_1209&PID_0001&REV_0100&Col02";

struct RecordingTray : TMonitorTray {
  void SetHint(const QString& h) override { hint = h; }
  void SetMenuTexts(const QString& c, const QString& a, const QString& e) override { texts = {c, a, e}; }
  void SetVisible(bool v) override { visible = v; }
  QString hint;
  QStringList texts;
  bool visible = true;
};

struct RecordingHook : TMonitorWheelHook {
  void StopHookMouse() override {
    if (running) ++stopsWhileRunning;
    running = false;
    ++stops;
  }
  void RemoveAllMouseHookObject() override { objects.clear(); }
  void AddMouseHookObject(int b) override { objects.push_back(b); }
  void StartHookMouse() override {
    running = true;
    ++starts;
    ++asks;
  }
  void ChangeHookMouse() override {
    changed.push_back(objects);
    ++asks;
  }
  uint64_t LastAsk() const override { return asks; }
  uint64_t TakeDroppedNotches() override { return std::exchange(droppedOnTheWay, 0); }
  void DeliverPendingNotches() override {
    while (DeliverOne()) {
    }
  }
  void LetGoOfMouse() override {
    if (running) ++letGoesWhileRunning;
    StopHookMouse();
  }
  // The road through the mouse's node taking a notch of a remapped
  // direction: handed on, not asked about.
  bool Notch(int delta) {
    if (!Take(delta)) return false;
    DeliverOne();
    return true;
  }
  // The same, with the notch left on its way to the GUI thread, where it
  // carries the ask whose directions the road followed.
  bool Take(int delta) {
    const int direction = delta > 0 ? kHookWheelUp : kHookWheelDown;
    if (!running || std::find(objects.begin(), objects.end(), direction) == objects.end()) return false;
    onTheWay.push_back({delta, asks});
    return true;
  }
  bool DeliverOne() {
    if (onTheWay.empty()) return false;
    const auto [delta, ask] = onTheWay.front();
    onTheWay.pop_front();
    if (OnWheelNotch) OnWheelNotch(delta, ask);
    return true;
  }
  // What the hook component does for a matching wheel event: raise the
  // event with the event's own direction and pass it on unless blocked.
  bool Wheel(int direction) {
    bool blocked = false;
    if (running && !objects.empty() && OnHookMouseButton) OnHookMouseButton(direction, 1, blocked);
    return blocked;
  }
  std::vector<int> objects;
  bool running = false;
  int stops = 0;
  int stopsWhileRunning = 0;
  int starts = 0;
  uint64_t asks = 0;
  uint64_t droppedOnTheWay = 0;
  std::deque<std::pair<int, uint64_t>> onTheWay;
  int letGoesWhileRunning = 0;  // prompt let-goes of a running hook
  std::vector<std::vector<int>> changed;  // the objects at each change
};

struct RecordingInput : TInputSynthesis {
  void Wheel(int delta) override { Add("wheel " + std::to_string(delta)); }
  void Key(uint16_t vk, bool press) override { Add((press ? "down " : "up ") + std::to_string(vk)); }
  void Add(const std::string& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
  std::vector<std::string> events;
  std::function<void(const std::string&)> onEvent;  // after each event
};

// The real link, with a count of the times the monitor brought the
// configurator up, taken as the call is made (the started program and the
// running one's socket hear of it only later).
struct CountingLink : TConfiguratorLink {
  explicit CountingLink(TConfiguratorLink& real) : real(real) {}
  bool Activate() override {
    ++shown;
    return real.Activate();
  }
  void Start() override { real.Start(); }
  void PostClose() override { real.PostClose(); }
  TConfiguratorLink& real;
  int shown = 0;  // each show begins with Activate, which Start follows when none runs
};

struct RecordingMic : platform::MicrophoneMute {
  explicit RecordingMic(platform::MicrophoneMute& real) : real(real) {}
  void toggle() override {
    ++toggles;
    real.toggle();
  }
  platform::MicrophoneMute& real;
  int toggles = 0;
};

std::vector<std::string> Names(const std::vector<emulator::testing::Transfer>& transfers) {
  std::vector<std::string> out;
  for (const auto& t : transfers) out.push_back(t.what);
  return out;
}

class MonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suiteDir_ = new QTemporaryDir;
    pulse_ = new PulseDaemon;
    pulseStarted_ = pulse_->start(suiteDir_->path().toStdString());
  }
  static void TearDownTestSuite() {
    pulse_->stop();
    delete pulse_;
    delete suiteDir_;
  }

  void SetUp() override {
    if (!pulseStarted_) {
      if (std::getenv("CI")) FAIL() << pulse_->why();
      GTEST_SKIP() << pulse_->why();
    }
    ASSERT_EQ(Pactl({"set-default-source", "test_mic"}), "");
    ASSERT_EQ(Pactl({"set-source-mute", "test_mic", "0"}), "");
    ASSERT_TRUE(dir_.isValid());
    root_ = QDir(dir_.path());
    for (const char* d : {"program", "home/Documents", "run", "config", "data", "cache"}) root_.mkpath(d);
    program_ = root_.filePath("program");
    ::setenv("HOME", root_.filePath("home").toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", root_.filePath("config").toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", root_.filePath("data").toLocal8Bit().constData(), 1);
    ::setenv("XDG_CACHE_HOME", root_.filePath("cache").toLocal8Bit().constData(), 1);
    ::setenv("MOUSE_RUNTIME_DIR", root_.filePath("run").toLocal8Bit().constData(), 1);
    WriteConfig(kMouseId);
    // The stand-in configurator records that it was started.
    QFile stub(QDir(program_).filePath("Marvane"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho started >> \"" + QDir(program_).filePath("marvane.log").toLocal8Bit() + "\"\n");
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_TRUE(mouse_.start()) << mouse_.lastError();
    mouse_.exportEnvironment();
    ASSERT_TRUE(configurator_.start());
    store_ = platform::openSqliteRegistryStore(root_.filePath("registry.sqlite"));
    dm_ = std::make_unique<TDM>(TDMEnvironment{store_.get(), program_, root_.filePath("home/Documents")});
    dm_->InitData();
  }

  void TearDown() override {
    monitor_.reset();
    if (pulse_) pulse_->drain();
  }

  void WriteConfig(const QString& id) {
    QFile ini(QDir(program_).filePath("config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[IncludeHIDDeviceList]\r\nid1=" + id.toUtf8() + "\r\n");
  }

  // Stores a button or wheel function in the current profile, as the
  // configurator's Apply would.
  void SetButton(int index, uint16_t function) {
    dm_->FCurrentProfileInfo.ConfigInfo.ButtonFuncInfo[index].FunctionIndex = function;
    dm_->SaveBackToCurrentProfileInfo();
    ASSERT_TRUE(dm_->SaveCurrentProfileInfoToRegistry());
  }
  void SetWheel(int entry, uint8_t type, uint16_t function) {
    dm_->FCurrentProfileInfo.ConfigInfo.VWheelButtonFuncInfo[entry].FunctionType = type;
    dm_->FCurrentProfileInfo.ConfigInfo.VWheelButtonFuncInfo[entry].FunctionIndex = function;
    dm_->SaveBackToCurrentProfileInfo();
    ASSERT_TRUE(dm_->SaveCurrentProfileInfoToRegistry());
  }

  // hook and input: the real wheel hook and input synthesis; the recording
  // stand-ins when not given.
  void StartMonitor(TMonitorWheelHook* hook = nullptr, TInputSynthesis* input = nullptr) {
    TMonitorPlatform p;
    p.Tray = &tray_;
    p.Mic = &mic_;
    p.Driver = driver_.get();
    p.Configurator = &countingLink_;
    p.Hook = hook ? hook : &hook_;
    p.Input = input ? input : &input_;
    p.Backend = backend_ ? backend_ : platform::makeEmulatorHidBackend(mouse_.socketPath());
    p.Notifier = platform::makeEmulatorHidDeviceNotifier(mouse_.socketPath());
    p.ProgramFolder = program_;
    p.Terminate = [this] {
      ++terminated_;
      wireAtTerminate_ = Names(emulator::testing::Transfers(mouse_.wireLog()));
    };
    p.EndSignalled = endSignalled_;
    p.Session = &session_;
    monitor_ = std::make_unique<TTessoldMain>(*dm_, std::move(p));
    if (beforeInit_) beforeInit_();
    monitor_->InitMonitor();
  }

  std::vector<emulator::DriverRequest> Requests(uint32_t code) {
    std::vector<emulator::DriverRequest> out;
    for (auto& r : mouse_.driverLog())
      if (r.code == code) out.push_back(r);
    return out;
  }
  std::vector<emulator::DriverRequest> Tables() { return Requests(platform::kIoctlSetCpiUnit); }

  // The level the mouse runs at in slot 1, made to differ from slot 0's.
  uint8_t GiveSlot1ALevelOfItsOwn() {
    const std::vector<uint8_t> slot0Level = mouse_.peek(kDeviceAddrCPITable[0] + 1, 1);
    EXPECT_EQ(slot0Level.size(), 1u);
    const uint8_t level1 = !slot0Level.empty() && slot0Level[0] == 4 ? 6 : 4;
    EXPECT_TRUE(mouse_.poke(kDeviceAddrCPITable[1] + 1, std::vector<uint8_t>{level1}));
    return level1;
  }
  bool ConfiguratorStarted() { return QFile::exists(QDir(program_).filePath("marvane.log")); }
  // Started, or (when one runs) brought forward.
  bool ConfiguratorShown() {
    return ConfiguratorStarted() || configurator_.count(platform::WM_ACTIVATE_WINDOW) > 0;
  }
  void WaitReaders() { ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->HidData().RunningReaderCount() > 0; }, 5000)); }
  // Only to prove that nothing more happens.
  static void Settle(int ms = 300) { QTest::qWait(ms); }

  // The level a closing mark reports; no test's own reports use it.
  static constexpr uint8_t kMarkLevel = 9;
  static std::vector<uint8_t> MarkBytes() { return {kMarkLevel, 0}; }
  // A closing mark on the mouse's input: a level report sent after whatever
  // the test sent before, waited for until the monitor has passed it to the
  // driver with no frame open. Every report before it has then been handled,
  // with the work it queued (a button's function, a mode switch's frame).
  void MarkInput() {
    ASSERT_TRUE(mouse_.rawInput(std::vector<uint8_t>{8, 2, kMarkLevel, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const auto levels = Requests(platform::kIoctlSetCurrentCpi);
          return !levels.empty() && levels.back().bytes == MarkBytes() && !monitor_->FrameOpen();
        },
        5000));
  }
  // The levels passed to the driver on their own, first byte of each.
  std::vector<uint8_t> Levels() {
    std::vector<uint8_t> out;
    for (const auto& r : Requests(platform::kIoctlSetCurrentCpi)) out.push_back(r.bytes.empty() ? 0xFF : r.bytes[0]);
    return out;
  }
  // A closing mark on the road to the configurator: one more message, waited
  // for until the configurator has it. It takes its messages in order, so
  // every one sent before has then come.
  void MarkConfigurator() {
    const int before = configurator_.count(platform::WM_ACTIVATE_WINDOW);
    monitor_->TrayIconDblClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return configurator_.count(platform::WM_ACTIVATE_WINDOW) > before; }, 5000));
  }

  static inline QTemporaryDir* suiteDir_ = nullptr;
  static inline PulseDaemon* pulse_ = nullptr;
  static inline bool pulseStarted_ = false;

  QTemporaryDir dir_;
  QDir root_;
  QString program_;
  emulator::testing::EmulatorProcess mouse_;
  FakeConfigurator configurator_;
  std::unique_ptr<platform::RegistryStore> store_;
  std::unique_ptr<TDM> dm_;
  RecordingTray tray_;
  platform::PulseMicrophoneMute realMic_;
  RecordingMic mic_{realMic_};
  std::unique_ptr<TuiSTDCommand> driver_ = nullptr;
  TPlatformConfiguratorLink* linkPtr_ = nullptr;
  TPlatformConfiguratorLink link_{QString()};
  CountingLink countingLink_{link_};
  // Handed to the monitor made by StartMonitor, when set.
  std::function<bool()> endSignalled_;
  std::shared_ptr<platform::HidBackend> backend_;
  // Runs between the monitor's making and its start-up.
  std::function<void()> beforeInit_;
  RecordingHook hook_;
  RecordingInput input_;
  platform::FakeSessionState session_;
  int terminated_ = 0;
  std::vector<std::string> wireAtTerminate_;  // the wire log when the program was told to end
  std::unique_ptr<TTessoldMain> monitor_;

 public:
  MonitorTest() = default;
};

// Fills the driver and the link once the program folder is known.
class Monitor : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driver_ = std::make_unique<TuiSTDCommand>(QDir(program_).filePath("config.ini"));
    link_ = TPlatformConfiguratorLink(program_);
  }

  // With button 3 the mic mute and the seat with another session: a press
  // is read, its report and the zero report, and does nothing here.
  void PressIsReadButNotActedOn();
};

TEST_F(Monitor, StartWithoutMouseThenPlugInStartsConfiguratorAndMuteToggles) {
  ASSERT_TRUE(mouse_.unplug());
  StartMonitor();
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].bytes.size(), 238u);
  EXPECT_EQ(tables[0].bytes[0], 0x5A);
  EXPECT_EQ(tables[0].bytes[1], 0x3C);
  EXPECT_EQ(tables[0].bytes[2], 1);   // NeedApplyNewCPI
  EXPECT_EQ(tables[0].bytes[16], 0);  // level 0
  EXPECT_FALSE(ConfiguratorStarted());
  EXPECT_TRUE(tray_.visible);

  SetButton(2, kMicMuteFunctionIndex);
  configurator_.stop();
  ASSERT_TRUE(mouse_.plug());
  ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->DeviceArrivalPending(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ConfiguratorStarted(); }, 8000));
  // The arrival's level read, with its pauses, came before.
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
  WaitReaders();
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(MicMute(), QString("Mute: yes"));
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(MicMute(), QString("Mute: no"));
  MarkInput();
  EXPECT_EQ(mic_.toggles, 2);
}

TEST_F(Monitor, StartWithMouseDoesNotStartConfigurator) {
  StartMonitor();
  EXPECT_TRUE(monitor_->MousePresent());
  EXPECT_EQ(countingLink_.shown, 0);
  // The start-up's last timed step, as closing mark: the arrival
  // component's own event, once, 1500 ms after its making. Only an arrival
  // check due then could still bring up the configurator.
  bool componentStartEvent = false;
  monitor_->HidEventEx().OnDeviceArrival = [&](QObject*) { componentStartEvent = true; };
  ASSERT_TRUE(QTest::qWaitFor([&] { return componentStartEvent; }, 5000));
  EXPECT_FALSE(monitor_->DeviceArrivalPending());
  EXPECT_EQ(countingLink_.shown, 0);
  EXPECT_FALSE(ConfiguratorStarted());
  EXPECT_EQ(Tables().size(), 2u);  // at start-up, then for the mouse found
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 2);
}

struct ReportCase {
  const char* name;
  std::vector<uint8_t> report;  // ID first
  int toggles;
  // Handed to the report handler directly: the reader delivers input
  // reports at the collection's length, so a longer one never comes from it.
  bool direct = false;
};

class MonitorReports : public Monitor, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(MonitorReports, Dispatch) {
  SetButton(2, kMicMuteFunctionIndex);
  SetButton(4, kMacroFunctionIndex);
  StartMonitor();
  WaitReaders();
  const int group = dm_->ProfileGroupIndex();
  const size_t tables = Tables().size();
  const auto& r = GetParam().report;
  if (GetParam().direct)
    monitor_->uiHIDData1Data("", "", r[0], r.data() + 1, uint16_t(r.size() - 1));
  else
    ASSERT_TRUE(mouse_.rawInput(r));
  if (GetParam().toggles) ASSERT_EVENTUALLY_EQ(mic_.toggles, GetParam().toggles);
  MarkInput();
  EXPECT_EQ(mic_.toggles, GetParam().toggles);
  EXPECT_EQ(MicMute(), GetParam().toggles % 2 ? "Mute: yes" : "Mute: no");
  EXPECT_EQ(dm_->ProfileGroupIndex(), group);
  EXPECT_EQ(Tables().size(), tables);
  EXPECT_EQ(Levels(), std::vector<uint8_t>{kMarkLevel});  // the mark's alone
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorReports,
    ::testing::Values(ReportCase{"MuteButton", {7, 0x04, 0, 0, 0, 0, 0, 0}, 1},
                      ReportCase{"MacroButton", {7, 0x10, 0, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"TwoBits", {7, 0x14, 0, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"Size6", {7, 0x04, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"Size8", {7, 0x04, 0, 0, 0, 0, 0, 0, 0}, 0, true},
                      ReportCase{"MaskZero", {7, 0, 0, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"Bit15", {7, 0, 0x80, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"Bit21NoModeChange", {7, 0, 0, 0x20, 0, 0, 0, 0}, 0},
                      ReportCase{"Bit22NoModeChange", {7, 0, 0, 0x40, 0, 0, 0, 0}, 0},
                      ReportCase{"LevelOutOfRange", {8, 2, 200, 0, 0, 0, 0, 0}, 0},
                      ReportCase{"UnknownMode", {8, 1, 2, 0, 0, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST_F(Monitor, LevelBurstSendsOnlyTheLastLevelOnce) {
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.rawInput(std::vector<uint8_t>{8, 2, 3, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(mouse_.rawInput(std::vector<uint8_t>{8, 2, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Requests(platform::kIoctlSetCurrentCpi).empty(); }, 5000));
  // A later level's own pass to the driver: one still due from the burst
  // would have come before it.
  MarkInput();
  const auto levels = Requests(platform::kIoctlSetCurrentCpi);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].bytes, (std::vector<uint8_t>{0x01, 0x00}));
  EXPECT_EQ(levels[1].bytes, MarkBytes());
}

TEST_F(Monitor, LevelReachesTheDriverNoSoonerThanTheDebounceAfterTheLastReport) {
  StartMonitor();
  WaitReaders();
  // A coarse timer may fire 5 % early; the level debounce must not.
  EXPECT_EQ(monitor_->LevelDebounceTimerType(), Qt::PreciseTimer);
  QElapsedTimer sinceLast;
  sinceLast.start();
  ASSERT_TRUE(mouse_.rawInput(std::vector<uint8_t>{8, 2, 2, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Requests(platform::kIoctlSetCurrentCpi).empty(); }, 5000));
  EXPECT_GE(sinceLast.elapsed(), 100);
}

// The 238 bytes of a table with NeedApplyNewCPI 1, written field by field.
std::vector<uint8_t> ExpectedTable(const TMOUSECONFIGINFO& cfg, uint8_t level) {
  std::vector<uint8_t> t(238, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    t[at] = uint8_t(v);
    t[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  t[0] = 0x5A;
  t[1] = 0x3C;
  put16(2, 1);  // NeedApplyNewCPI
  put16(4, 8);  // ReportLength
  t[6] = 2;
  t[7] = 3;
  t[8] = 4;
  t[9] = 5;
  put16(16, level);
  for (size_t i = 0; i < 10; ++i) {
    const TCPISTATE& hw = cfg.HWCPIState[i];
    const TCPISTATE& st = cfg.CPIState[i];
    t[18 + 9 * i] = uint8_t(hw.State);
    put32(18 + 9 * i + 1, hw.X);
    put32(18 + 9 * i + 5, hw.Y);
    t[108 + 9 * i] = uint8_t(st.State);
    put32(108 + 9 * i + 1, st.X);
    put32(108 + 9 * i + 5, st.Y);
    if (hw.X != 0 && hw.Y != 0) {
      put16(198 + 4 * i, uint16_t(st.X * 100 / hw.X));
      put16(198 + 4 * i + 2, uint16_t(st.Y * 100 / hw.Y));
    }
  }
  return t;
}

TEST_F(Monitor, ModeSwitchOnTheMouseStoresGroupAndSendsThatProfilesTable) {
  // Mode 1's profile gets DPI levels of its own, unlike mode 0's, as the
  // window makes them: X and Y apart, one level off, the hardware step of
  // the larger value beside each.
  const int bound = dm_->FProfileSettingGroup.ProfileIndexOfProfileGroup[1];
  ASSERT_NE(bound, dm_->FProfileSettingGroup.ProfileIndexOfProfileGroup[0]);
  TMOUSEPROFILEINFO other{};
  ASSERT_TRUE(dm_->ReadProfileInfo(other, bound));
  const TCPISTATE levels[4] = {{1250, 1000, 1}, {1700, 1750, 1}, {2250, 2200, 0}, {2700, 2750, 1}};
  const uint16_t steps[4] = {1250, 1750, 2250, 2750};
  for (int i = 0; i < 4; ++i) {
    other.ConfigInfo.CPIState[i] = levels[i];
    other.ConfigInfo.HWCPIState[i] = TCPISTATE{steps[i], steps[i], levels[i].State};
  }
  ASSERT_TRUE(dm_->SaveBackToProfileInfo(other, bound));
  ASSERT_TRUE(dm_->SaveProfileInfoToRegistry(bound));
  const uint8_t level1 = GiveSlot1ALevelOfItsOwn();
  StartMonitor();
  WaitReaders();
  ASSERT_EQ(dm_->ProfileGroupIndex(), 0);
  // Clears the wire and driver logs; the command list runs on.
  ASSERT_TRUE(mouse_.clearLog());
  const size_t commandsBefore = mouse_.commands().size();
  ASSERT_TRUE(mouse_.mode(1));
  ASSERT_EVENTUALLY_EQ(dm_->ProfileGroupIndex(), 1);
  ASSERT_EVENTUALLY_EQ(Tables().size(), size_t(1));
  MarkInput();
  EXPECT_EQ(Tables().size(), 1u);
  // The table of mode 1's profile, at the level read from slot 1.
  EXPECT_EQ(Tables().back().bytes, ExpectedTable(other.ConfigInfo, level1));
  EXPECT_EQ(Levels(), std::vector<uint8_t>{kMarkLevel});  // the mark's alone
  // Stored: a fresh module reads mode 1.
  TDM fresh(TDMEnvironment{store_.get(), program_, root_.filePath("home/Documents")});
  fresh.InitData();
  EXPECT_EQ(fresh.ProfileGroupIndex(), 1);

  // What the host sent and fetched, in order: the frame opens, the active
  // slot is requested (report 2) and fetched (report 2), slot 1's DPI table
  // is requested (report 2) and fetched (report 3: 32 bytes), the frame
  // closes. Nothing else reaches the mouse.
  using platform::emu::Direction;
  std::vector<std::pair<Direction, std::vector<uint8_t>>> traffic;
  for (const auto& e : mouse_.wireLog()) {
    if (e.direction == Direction::Input) continue;
    EXPECT_EQ(e.status, platform::emu::Status::Ok) << e.note;
    const size_t head = std::min<size_t>(e.bytes.size(), 8);
    traffic.emplace_back(e.direction, std::vector<uint8_t>(e.bytes.begin(), e.bytes.begin() + long(head)));
  }
  const uint16_t slotAddr = kDeviceAddrActiveSlot;
  const uint16_t cpiAddr = kDeviceAddrCPITable[1];
  const std::vector<std::pair<Direction, std::vector<uint8_t>>> expected = {
      {Direction::SetFeature, {2, 6, 0, 0, 0, 0, 0, 0}},
      {Direction::SetFeature, {2, 3, uint8_t(slotAddr), uint8_t(slotAddr >> 8), 1, 0, 0xFA, 0xFA}},
      {Direction::GetFeature, {2, 3, uint8_t(slotAddr), uint8_t(slotAddr >> 8), 1, 0, 0xFA, 0xFA}},
      {Direction::SetFeature, {2, 3, uint8_t(cpiAddr), uint8_t(cpiAddr >> 8), 32, 0, 0xFA, 0xFA}},
      {Direction::GetFeature, {3, 3, uint8_t(cpiAddr), uint8_t(cpiAddr >> 8), 32, 0, 0xFA, 0xFA}},
      {Direction::SetFeature, {2, 6, 1, 0, 0, 0, 0, 0}},
  };
  EXPECT_EQ(traffic, expected);
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
  // The commands the mouse took as such: the two halves of the frame.
  auto cmds = mouse_.commands();
  ASSERT_GE(cmds.size(), commandsBefore);
  cmds.erase(cmds.begin(), cmds.begin() + long(commandsBefore));
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].code, 6);
  EXPECT_EQ(cmds[0].p1, 0);
  EXPECT_EQ(cmds[0].p2, 0);
  EXPECT_EQ(cmds[1].code, 6);
  EXPECT_EQ(cmds[1].p1, 1);
  EXPECT_EQ(cmds[1].p2, 0);
  EXPECT_EQ(configurator_.count(platform::WM_PROFILE_CHANGED), 0);
}

// The mouse refuses the frame's opening: the level is still read, after the
// pause, and the frame closed, so the table carries the level of slot 1.
TEST_F(Monitor, RefusedFrameOpeningStillReadsAndCloses) {
  const uint8_t level1 = GiveSlot1ALevelOfItsOwn();
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  ASSERT_TRUE(mouse_.failNext(1));
  ASSERT_TRUE(mouse_.mode(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tables().size() == 1; }, 5000));
  const auto transfers = emulator::testing::Transfers(mouse_.wireLog());
  EXPECT_EQ(Names(transfers), (std::vector<std::string>{"6(0,0)", "R64+1", "G", "R2376+32", "G", "6(1,0)"}));
  ASSERT_EQ(transfers.size(), 6u);
  EXPECT_FALSE(transfers[0].ok);
  for (std::size_t i = 1; i < transfers.size(); ++i) EXPECT_TRUE(transfers[i].ok) << i;
  ExpectLevelReadPauses(transfers, 1);
  EXPECT_EQ(Tables().back().bytes[16], level1);
}

// A mode switch handled while a frame pauses neither nests a frame in it nor
// lets it send a table of the old level: one more whole frame follows, and
// only its table reaches the driver.
TEST_F(Monitor, ModeSwitchDuringTheFramesPauseIsServedByOneMoreWholeFrame) {
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  bool handled = false;
  QTimer::singleShot(0, monitor_.get(), [&] {
    // What the mouse does at a mode switch, with the report handled at once.
    ASSERT_TRUE(mouse_.poke(kDeviceAddrActiveSlot, std::vector<uint8_t>{1}));
    monitor_->WMDeviceKey(kDeviceKeyMode1, 0);
    handled = true;
  });
  monitor_->SendCpiTable();
  EXPECT_TRUE(handled);
  EXPECT_EQ(dm_->ProfileGroupIndex(), 1);
  const auto transfers = emulator::testing::Transfers(mouse_.wireLog());
  const std::vector<std::string> frame = {"6(0,0)", "R64+1", "G", "R2376+32", "G", "6(1,0)"};
  std::vector<std::string> twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  EXPECT_EQ(Names(transfers), twice);
  ExpectLevelReadPauses(transfers, 2);
  EXPECT_EQ(Tables().size(), 1u);
}

// A 7035 handled while a frame pauses is answered only once the frame that
// serves it (the one after the running frame) has closed: the configurator
// closes its own frame right after the answer, which must find no monitor
// frame open.
TEST_F(Monitor, ProfileChangedDuringAFrameIsAnsweredOnceItsFrameHasClosed) {
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  std::optional<std::vector<std::string>> wireAtAnswer;
  QTimer::singleShot(0, monitor_.get(), [&] {
    EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
    wireAtAnswer = Names(emulator::testing::Transfers(mouse_.wireLog()));
  });
  monitor_->SendCpiTable();
  const std::vector<std::string> frame = {"6(0,0)", "R64+1", "G", "R72+32", "G", "6(1,0)"};
  std::vector<std::string> twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  ASSERT_TRUE(wireAtAnswer);
  EXPECT_EQ(*wireAtAnswer, twice);
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 2);
  EXPECT_EQ(Tables().size(), 1u);
}

// "Exit" while a frame pauses, with one more frame and a device check asked
// for: the open frame keeps both pauses and closes, no frame follows, and
// only then is the program told to end; the last table still goes out.
TEST_F(Monitor, ExitDuringAFrameLetsItCloseWithItsPausesAndStartsNoOther) {
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  const size_t tables = Tables().size();
  QTimer::singleShot(0, monitor_.get(), [&] {
    monitor_->uiHIDEventEx1NewDeviceArrival({kMouseId});
    QTimer::singleShot(0, monitor_.get(), [&] { monitor_->Exit1Click(); });
    monitor_->SendCpiTable();
  });
  monitor_->SendCpiTable();
  const std::vector<std::string> frame = {"6(0,0)", "R64+1", "G", "R72+32", "G", "6(1,0)"};
  EXPECT_EQ(terminated_, 1);
  EXPECT_EQ(wireAtTerminate_, frame);
  EXPECT_FALSE(monitor_->DeviceArrivalPending());
  // Asked once more after the end: no frame.
  monitor_->SendCpiTable();
  monitor_->CheckDeviceAndStart();
  EXPECT_EQ(Names(emulator::testing::Transfers(mouse_.wireLog())), frame);
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
  monitor_->DoneMonitor();
  const auto all = Tables();
  ASSERT_EQ(all.size(), tables + 2);  // the frame's own table, then the last one
  EXPECT_EQ(all.back().bytes[2], 0);  // NeedApplyNewCPI 0
  EXPECT_EQ(terminated_, 1);
}

// The end asked for ("Exit", or a signal) while the frame of a device
// check after an arrival pauses: the frame closes and the program ends, and
// the check does not go on to bring up the configurator.
TEST_F(Monitor, EndDuringAnArrivalsFrameBringsUpNoConfigurator) {
  const std::pair<const char*, void (TTessoldMain::*)()> ends[] = {
      {"Exit", &TTessoldMain::Exit1Click},
      {"end signal", &TTessoldMain::RequestEnd},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    monitor_.reset();
    terminated_ = 0;
    QFile::remove(QDir(program_).filePath("marvane.log"));
    const int activations = configurator_.count(platform::WM_ACTIVATE_WINDOW);
    StartMonitor();
    WaitReaders();
    ASSERT_TRUE(mouse_.clearLog());
    // The arrival's check runs from the timer, after the start-up.
    bool endedInsideTheFrame = false;
    QTimer::singleShot(0, monitor_.get(), [&, end = end] {
      endedInsideTheFrame = monitor_->FrameOpen();
      (monitor_.get()->*end)();
    });
    monitor_->CheckDeviceAndStart();
    EXPECT_TRUE(endedInsideTheFrame);
    EXPECT_EQ(terminated_, 1);
    EXPECT_FALSE(monitor_->FrameOpen());
    ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
    EXPECT_FALSE(ConfiguratorStarted());
    EXPECT_EQ(configurator_.count(platform::WM_ACTIVATE_WINDOW), activations);
  }
}

// An end signal that comes while an arrival's frame pauses before its
// closing, and that the event loop does not hand on before the check ends
// (here nothing reads it through the loop at all): the check looks at the
// signal itself before it brings up the configurator, and ends instead.
TEST_F(Monitor, EndSignalInTheLastPauseOfAnArrivalsFrameBringsUpNoConfigurator) {
  const int endFd = platform::watchEndSignals();
  ASSERT_GE(endFd, 0);
  struct DefaultsBack {
    int fd;
    ~DefaultsBack() {
      for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
      ::close(fd);
    }
  } defaultsBack{endFd};
  endSignalled_ = [endFd] { return platform::endSignalPending(endFd); };
  StartMonitor();
  WaitReaders();
  ASSERT_EQ(terminated_, 0);
  ASSERT_TRUE(mouse_.clearLog());
  bool signalledInThePause = false;
  // The handler holds this body's locals: it goes with them, before the
  // fixture ends the monitor, whose end may run a frame of its own.
  QObject bodyScope;
  QObject::connect(monitor_.get(), &TTessoldMain::FrameLevelRead, &bodyScope, [&] {
    if (signalledInThePause) return;
    ASSERT_TRUE(monitor_->FrameOpen());
    ASSERT_EQ(::raise(SIGTERM), 0);
    signalledInThePause = true;
  });
  // The arrival's check, as its timer runs it after the start-up.
  monitor_->CheckDeviceAndStart();
  EXPECT_TRUE(signalledInThePause);
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
  EXPECT_EQ(countingLink_.shown, 0);
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(monitor_->FrameOpen());
}

// The level timer firing while a frame pauses sends the level last reported,
// not a table half filled.
TEST_F(Monitor, LevelTimerDuringTheFrameSendsTheReportedLevel) {
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  const uint8_t report[7] = {2, 3, 0, 0, 0, 0, 0};
  monitor_->uiHIDData1Data("", "", 8, report, 7);
  // Lasts its two pauses, longer than the level timer.
  monitor_->SendCpiTable();
  const auto levels = Requests(platform::kIoctlSetCurrentCpi);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].bytes, (std::vector<uint8_t>{3, 0}));
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
}

// A level the mouse reports while the frame pauses after its read is newer
// than the read: the table carries it.
TEST_F(Monitor, LevelReportedAfterTheFramesReadGoesIntoTheTable) {
  const std::vector<uint8_t> current = mouse_.peek(kDeviceAddrCPITable[0] + 1, 1);
  ASSERT_EQ(current.size(), 1u);
  const uint8_t reported = current[0] == 5 ? 6 : 5;
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.clearLog());
  // Looks at the wire while the frame pauses; once the level was read, the
  // report comes in.
  QTimer watch;
  watch.setInterval(1);
  bool sent = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto log = emulator::testing::Summary(mouse_.wireLog());
    if (std::find(log.begin(), log.end(), "R72+32") == log.end()) return;
    watch.stop();
    const uint8_t report[7] = {2, reported, 0, 0, 0, 0, 0};
    monitor_->uiHIDData1Data("", "", 8, report, 7);
    sent = true;
  });
  watch.start();
  monitor_->SendCpiTable();
  ASSERT_TRUE(sent);
  ASSERT_EQ(Tables().size(), 1u);
  EXPECT_EQ(Tables().back().bytes[16], reported);
}

TEST_F(Monitor, UnplugClosesConfiguratorStopsHookHidesTrayAndReplugShowsItAgain) {
  SetButton(2, kMicMuteFunctionIndex);
  SetWheel(0, 1, 2);
  StartMonitor();
  WaitReaders();
  EXPECT_TRUE(hook_.running);
  ASSERT_TRUE(mouse_.unplug());
  ASSERT_EVENTUALLY_EQ(configurator_.count(platform::WM_CLOSE_CONFIG), 1);
  EXPECT_FALSE(hook_.running);
  EXPECT_FALSE(tray_.visible);
  ASSERT_TRUE(mouse_.plug());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ConfiguratorShown(); }, 8000));
  EXPECT_TRUE(hook_.running);
  EXPECT_TRUE(tray_.visible);  // "Config" and "Exit" reachable again
  WaitReaders();
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
  MarkInput();
  EXPECT_EQ(mic_.toggles, 1);
  MarkConfigurator();
  EXPECT_EQ(configurator_.count(platform::WM_CLOSE_CONFIG), 1);
}

TEST_F(Monitor, FastUnplugAndReplugIsTakenUpAndReadsOnce) {
  SetButton(2, kMicMuteFunctionIndex);
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(mouse_.unplug());
  ASSERT_TRUE(mouse_.plug());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ConfiguratorShown(); }, 8000));
  WaitReaders();
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
  MarkInput();
  EXPECT_EQ(mic_.toggles, 1);
}

TEST_F(Monitor, SecondDeviceCheckKeepsOneReaderPerInterface) {
  SetButton(2, kMicMuteFunctionIndex);
  StartMonitor();
  WaitReaders();
  monitor_->CheckDeviceAndStart();
  monitor_->CheckDeviceAndStart();
  EXPECT_EQ(monitor_->HidData().RunningReaderCount(), 1);
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
  MarkInput();
  EXPECT_EQ(mic_.toggles, 1);
}

// The emulated mouse's devices, plugging the mouse in once, right after the
// first enumeration made once armed.
struct PlugAfterNextScan : platform::HidBackend {
  PlugAfterNextScan(std::shared_ptr<platform::HidBackend> real, emulator::testing::EmulatorProcess& mouse)
      : real(std::move(real)), mouse(mouse) {}
  std::vector<platform::HidInterfaceInfo> enumerate() override { return Scanned(real->enumerate()); }
  std::vector<platform::HidInterfaceInfo> enumerate(uint32_t& error) override {
    return Scanned(real->enumerate(error));
  }
  std::unique_ptr<platform::HidDevice> open(const std::string& path, uint32_t& error) override {
    return real->open(path, error);
  }
  std::vector<platform::HidInterfaceInfo> Scanned(std::vector<platform::HidInterfaceInfo> found) {
    if (armed.exchange(false)) plugged = mouse.plug();
    return found;
  }
  std::shared_ptr<platform::HidBackend> real;
  emulator::testing::EmulatorProcess& mouse;
  std::atomic<bool> armed{false};
  std::atomic<bool> plugged{false};
};

// The mouse comes in right after the start-up has looked at what is present
// (after its first frame, the mouse away): the start-up missed it, so it is
// an arrival, taken up once (its frame, then the configurator), not taken up
// by the start-up as well.
TEST_F(Monitor, MouseArrivingRightAfterTheStartUpsScanIsTakenUpOnce) {
  ASSERT_TRUE(mouse_.unplug());
  auto backend = std::make_shared<PlugAfterNextScan>(platform::makeEmulatorHidBackend(mouse_.socketPath()), mouse_);
  backend_ = backend;
  bool armed = false;
  // The handler holds this body's locals: it goes with them, before the
  // fixture ends the monitor, whose end closes a frame of its own.
  QObject bodyScope;
  beforeInit_ = [&] {
    QObject::connect(monitor_.get(), &TTessoldMain::FrameClosed, &bodyScope, [&] {
      if (armed) return;
      armed = true;
      ASSERT_TRUE(mouse_.clearLog());
      backend->armed = true;
    });
  };
  StartMonitor();
  ASSERT_TRUE(armed);
  ASSERT_TRUE(backend->plugged);
  ASSERT_TRUE(QTest::qWaitFor([&] { return countingLink_.shown > 0; }, 8000));
  EXPECT_EQ(countingLink_.shown, 1);
  // The arrival's check closed its frame before it brought up the configurator.
  ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), 1);
  EXPECT_EQ(monitor_->HidData().RunningReaderCount(), 1);
}

// The real emulated mouse's watcher, whose first start fails (its event
// source could not be reached): the monitor starts without watching.
constexpr int kWaitMs = 90000;

struct WatcherThatFailsFirst : platform::HidDeviceNotifier {
  explicit WatcherThatFailsFirst(const std::string& socket)
      : real(platform::makeEmulatorHidDeviceNotifier(socket)) {}
  bool start(Handler handler, std::string& error) override {
    if (++tries == 1) {
      error = "the event source is not there yet";
      return false;
    }
    return real->start(std::move(handler), error);
  }
  std::unique_ptr<platform::HidDeviceNotifier> real;
  int tries = 0;
};

// The monitor is made while nothing can be watched and the mouse is away;
// the mouse comes before (takenUpAtStart) or after the start-up's own check.
// Once the watcher is back, the mouse is taken up exactly once: by the
// start-up (no configurator) or as an arrival (configurator).
TEST_F(Monitor, WatcherBackAfterAFailedStartTakesUpTheMouseOnce) {
  for (const bool takenUpAtStart : {true, false}) {
    SCOPED_TRACE(takenUpAtStart ? "mouse came before the start-up's check" : "mouse came after the start-up");
    monitor_.reset();
    QFile::remove(QDir(program_).filePath("marvane.log"));
    const int activations = configurator_.count(platform::WM_ACTIVATE_WINDOW);
    auto shown = [&] { return ConfiguratorStarted() || configurator_.count(platform::WM_ACTIVATE_WINDOW) > activations; };
    ASSERT_TRUE(mouse_.unplug());
    TMonitorPlatform p;
    p.Tray = &tray_;
    p.Mic = &mic_;
    p.Driver = driver_.get();
    p.Configurator = &link_;
    p.Hook = &hook_;
    p.Input = &input_;
    p.Backend = platform::makeEmulatorHidBackend(mouse_.socketPath());
    p.Notifier = std::make_unique<WatcherThatFailsFirst>(mouse_.socketPath());
    p.ProgramFolder = program_;
    p.Terminate = [] {};
    monitor_ = std::make_unique<TTessoldMain>(*dm_, std::move(p));
    // No second try inside the start-up's own waits.
    monitor_->HidEventEx().SetWatchRetryDelays(kWaitMs, kWaitMs);
    ASSERT_FALSE(monitor_->HidEventEx().Watching());
    if (takenUpAtStart) {
      ASSERT_TRUE(mouse_.plug());
    }
    monitor_->InitMonitor();
    // From here on, only what the watcher's return brings.
    ASSERT_TRUE(mouse_.clearLog());
    if (!takenUpAtStart) {
      ASSERT_TRUE(mouse_.plug());
    }
    EXPECT_EQ(monitor_->HidData().RunningReaderCount() > 0, takenUpAtStart);
    // The watcher comes back and looks at what came meanwhile.
    monitor_->HidEventEx().SetWatchRetryDelays(10, 25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->HidEventEx().Watching(); }, 10000));
    EXPECT_EQ(monitor_->DeviceArrivalPending(), !takenUpAtStart);
    if (!takenUpAtStart) {
      ASSERT_TRUE(QTest::qWaitFor(shown, 8000));
      EXPECT_FALSE(monitor_->DeviceArrivalPending());
    }
    EXPECT_EQ(shown(), !takenUpAtStart);
    EXPECT_GT(monitor_->HidData().RunningReaderCount(), 0);
    // An arrival reads the level once, with its pauses; the start-up's
    // reads came before the log was cleared.
    ExpectLevelReadPauses(emulator::testing::Transfers(mouse_.wireLog()), takenUpAtStart ? 0 : 1);
  }
}

TEST_F(Monitor, OnlyIncludedIdsRestartTheDeviceCheck) {
  StartMonitor();
  monitor_->uiHIDEventEx1NewDeviceArrival({"HID\\VID_9999&PID_0001&REV_0100&Col02"});
  EXPECT_FALSE(monitor_->DeviceArrivalPending());
  monitor_->uiHIDEventEx1PresentDeviceRemoval({QString(kMouseId).toLower()});
  EXPECT_TRUE(monitor_->DeviceArrivalPending());
}

TEST_F(Monitor, EmptyIncludeListNeverRestartsTheCheck) {
  WriteConfig("");
  StartMonitor();
  monitor_->uiHIDEventEx1NewDeviceArrival({kMouseId});
  EXPECT_FALSE(monitor_->DeviceArrivalPending());
}

TEST_F(Monitor, ExitClosesConfiguratorAndLastTableStopsSoftwareCpi) {
  StartMonitor();
  monitor_->Exit1Click();
  ASSERT_EVENTUALLY_EQ(configurator_.count(platform::WM_CLOSE_CONFIG), 1);
  EXPECT_EQ(terminated_, 1);
  monitor_->DoneMonitor();
  const auto last = Tables().back();
  EXPECT_EQ(last.bytes[2], 0);
  EXPECT_EQ(last.bytes[0], 0x5A);
  EXPECT_EQ(monitor_->HidData().RunningReaderCount(), 0);
}

TEST_F(Monitor, TrayClickStartsOrActivatesConfigurator) {
  StartMonitor();
  monitor_->TrayIconDblClick();
  // The fake configurator listens: it is brought forward, not started again.
  ASSERT_EVENTUALLY_EQ(configurator_.count(platform::WM_ACTIVATE_WINDOW), 1);
  EXPECT_FALSE(ConfiguratorStarted());
}

TEST_F(Monitor, LanguageChangeRetranslatesTray) {
  TuiLanguage file(nullptr, QString());
  file.Original = QStringList{"Config", "Exit", "Gaming Mouse Driver"};
  file.Resources.push_back(TLanguageEntry{"0407", {"Config=Konfiguration", "Exit=Beenden",
                                                   "Gaming Mouse Driver=Maustreiber"}});
  ASSERT_TRUE(file.SaveToFile(QDir(program_).filePath("ui.local")));
  dm_->FAllProfileSettingInfo.CurrentLanguage = 2;  // "US", one of the monitor's own
  ASSERT_TRUE(dm_->SaveBackAllProfileSettingInfo());
  StartMonitor();
  EXPECT_EQ(tray_.texts, (QStringList{"Config", "About", "Exit"}));
  dm_->FAllProfileSettingInfo.CurrentLanguage = 0;
  ASSERT_TRUE(dm_->SaveBackAllProfileSettingInfo());
  dm_->FAllProfileSettingInfo.CurrentLanguage = 2;  // the handler reloads from the store
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_LANGUAGE_CHANGED, 5, 9), 0);
  EXPECT_EQ(tray_.texts, (QStringList{"Konfiguration", "About", "Beenden"}));
  EXPECT_EQ(tray_.hint, "Maustreiber");
  RemoveTranslationTable();
}

// --- Wheel ------------------------------------------------------------------

TEST_F(Monitor, WheelUpAsVolumeUpSwallowsUpOnlyAndPressesTheKey) {
  SetWheel(0, 1, 2);
  StartMonitor();
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelUp}));
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Wheel(kHookWheelUp));
  // The hook objects match the other direction too: it passes untouched.
  EXPECT_FALSE(hook_.Wheel(kHookWheelDown));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175"}));
}

TEST_F(Monitor, OnlyWheelDownRemappedLetsWheelUpPass) {
  SetWheel(1, 1, 3);
  StartMonitor();
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelDown}));
  EXPECT_FALSE(hook_.Wheel(kHookWheelUp));
  Settle(100);
  EXPECT_TRUE(input_.events.empty());
}

TEST_F(Monitor, SwappedDirectionsInvertScrollingInOrder) {
  SetWheel(0, 1, 1);
  SetWheel(1, 1, 0);
  StartMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Wheel(kHookWheelUp));
  EXPECT_TRUE(hook_.Wheel(kHookWheelUp));
  EXPECT_TRUE(hook_.Wheel(kHookWheelDown));
  ASSERT_EVENTUALLY_EQ(done.count(), 3);
  EXPECT_EQ(input_.events, (std::vector<std::string>{"wheel -120", "wheel -120", "wheel 120"}));
}

TEST_F(Monitor, QuickNotchesOfKeysRunInOrderWithoutOverlap) {
  SetWheel(0, 1, 4);
  SetWheel(1, 1, 5);
  StartMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  hook_.Wheel(kHookWheelUp);
  hook_.Wheel(kHookWheelDown);
  hook_.Wheel(kHookWheelUp);
  ASSERT_EVENTUALLY_EQ(done.count(), 3);
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 166", "up 166", "down 167", "up 167", "down 166",
                                                     "up 166"}));
}

TEST_F(Monitor, WheelEntryNotOfTypeOneIsSwallowedAndDoesNothing) {
  SetWheel(0, 2, 2);
  SetWheel(1, 1, 9);
  StartMonitor();
  EXPECT_TRUE(hook_.Wheel(kHookWheelUp));
  EXPECT_TRUE(hook_.Wheel(kHookWheelDown));
  Settle(150);
  EXPECT_TRUE(input_.events.empty());
}

TEST_F(Monitor, DefaultWheelHooksNothingAndMissingMouseStopsTheHook) {
  ASSERT_TRUE(mouse_.unplug());
  SetWheel(0, 1, 2);
  StartMonitor();
  EXPECT_FALSE(hook_.running);
}

// A remap that goes on keeps its hook, and with it the road's grab and its
// pass-through device: a settings message, a device check and a mode
// switch only change the directions. The hook stops when no direction
// stays remapped.
TEST_F(Monitor, ARemapThatGoesOnKeepsItsHookThroughEveryChange) {
  SetWheel(0, 1, 2);
  StartMonitor();
  ASSERT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelUp}));

  SetWheel(1, 1, 3);
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelUp, kHookWheelDown}));
  monitor_->CheckDeviceAndStart();
  // The mouse's mode switch to the same group: its 7035 to itself.
  ASSERT_TRUE(mouse_.rawInput(std::vector<uint8_t>{8, 1, 0, 0, 0, 0, 0, 0}));
  MarkInput();
  EXPECT_EQ(hook_.starts, 1);
  EXPECT_EQ(hook_.stopsWhileRunning, 0);
  EXPECT_GE(hook_.changed.size(), 3u);
  EXPECT_EQ(hook_.changed.back(), (std::vector<int>{kHookWheelUp, kHookWheelDown}));

  // A notch the road took runs the function of the profile now current.
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Notch(-120));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 174", "up 174"}));

  SetWheel(0, 1, 0);
  SetWheel(1, 1, 1);
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  EXPECT_FALSE(hook_.running);
  EXPECT_FALSE(monitor_->WheelHookOn());
  EXPECT_EQ(hook_.stopsWhileRunning, 1);
  // And a remap that comes back starts it again.
  SetWheel(0, 1, 2);
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  EXPECT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 2);
}

// How many remapped notches' keys the queue holds: about a second of them.
constexpr int kKeysHeld =
    TTessoldMain::kWheelQueueMs / (TTessoldMain::kWheelActionDelayMs + TTessoldMain::kKeyPressMs);
// The monitor's one line for `dropped` notches it could not send.
std::string DropLine(int dropped) {
  return platform::programName() + ": " + std::to_string(dropped) +
         " wheel notches dropped: they came faster than their keys can be sent (at most 1000 ms of keys wait)\n";
}

// Notches that come faster than their keys can be sent (a glitch, a
// hostile device: one report of wheel +127 is 64 notches) queue about a
// second of keys; the rest are dropped, counted and said in one line once
// the queue has run empty.
TEST_F(Monitor, TheWheelQueueHoldsASecondOfKeysAndSaysWhatItDroppedOnce) {
  SetWheel(0, 1, 2);
  StartMonitor();
  constexpr int kHeld = kKeysHeld;
  QSignalSpy dropped(monitor_.get(), &TTessoldMain::WheelActionsDropped);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 640; ++i) EXPECT_TRUE(hook_.Notch(120));
  EXPECT_EQ(monitor_->WheelQueueLength(), std::size_t(kHeld));
  ASSERT_TRUE(dropped.wait(10000));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(dropped.at(0).at(0).toInt(), 640 - kHeld);
  EXPECT_EQ(said, DropLine(640 - kHeld));
  EXPECT_EQ(input_.events.size(), std::size_t(2 * kHeld));
  // A notch after the burst is served again.
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Notch(120));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(input_.events.size(), std::size_t(2 * kHeld + 2));
  EXPECT_EQ(dropped.count(), 1);
}

// An end between a remapped notch's key press and its release: the release
// is sent before the program ends (a key left down stays down for the
// desktop; the X server keeps an XTest key down).
TEST_F(Monitor, AnEndBetweenAKeysPressAndItsReleaseSendsTheReleaseFirst) {
  SetWheel(0, 1, 2);
  StartMonitor();
  // Runs events until the press, and not one more: the release is due 50 ms
  // later, and a waiting loop on a busy machine could run it too.
  QEventLoop pressed;
  input_.onEvent = [&](const std::string& event) {
    if (event == "down 175") pressed.quit();
  };
  QTimer::singleShot(10000, &pressed, &QEventLoop::quit);  // a failure limit only
  ASSERT_TRUE(hook_.Notch(120));
  pressed.exec();
  input_.onEvent = nullptr;
  ASSERT_EQ(input_.events, std::vector<std::string>{"down 175"});
  monitor_->RequestEnd();
  EXPECT_EQ(terminated_, 1);
  monitor_->DoneMonitor();
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175"}));
}

// An end with notches taken: the keys already queued are sent, also that
// of a notch still on its way to the GUI thread; from the end on the road
// takes no notch out and the hook swallows none: each passes as a scroll.
TEST_F(Monitor, AtAnEndTheQueuedKeysAreSentAndLaterNotchesScroll) {
  SetWheel(0, 1, 2);
  SetWheel(1, 1, 5);
  StartMonitor();
  ASSERT_TRUE(hook_.Notch(120));
  ASSERT_TRUE(hook_.Notch(-120));
  ASSERT_TRUE(hook_.Notch(120));
  ASSERT_TRUE(hook_.Take(-120));
  monitor_->RequestEnd();
  EXPECT_EQ(terminated_, 1);
  // The road is told at once: no direction is taken any more.
  ASSERT_FALSE(hook_.changed.empty());
  EXPECT_EQ(hook_.changed.back(), std::vector<int>{});
  EXPECT_FALSE(hook_.Take(120));
  EXPECT_FALSE(hook_.Wheel(kHookWheelUp));
  // A settings message after the end takes nothing again.
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  EXPECT_FALSE(hook_.Take(-120));
  monitor_->DoneMonitor();
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175", "down 167", "up 167", "down 175",
                                                     "up 175", "down 167", "up 167"}));
  EXPECT_EQ(monitor_->WheelQueueLength(), 0u);
}

// A notch swallowed as remapped becomes its key, whatever the profile says
// by the time its turn comes on the GUI thread: a switch to a profile
// without the remap, or with another key, must not make it a scroll or the
// other key. On both roads: the one through the mouse's node (the notch
// carries the ask it was taken by) and the X11 one (the hook's answer).
TEST_F(Monitor, ANotchTakenAsRemappedBecomesItsKeyWhateverTheProfileSaysByItsTurn) {
  struct Row {
    const char* what;
    bool eventNode;
    uint16_t thenWheelUp;  // wheel up's function after the switch
  };
  const Row rows[] = {
      {"event node, then no remap", true, 0},
      {"event node, then Volume -", true, 3},
      {"X11, then no remap", false, 0},
      {"X11, then Volume -", false, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    monitor_.reset();
    hook_ = RecordingHook{};
    input_.events.clear();
    SetWheel(0, 1, 2);
    StartMonitor();
    QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
    if (row.eventNode) {
      ASSERT_TRUE(hook_.Take(120));
    } else {
      ASSERT_TRUE(hook_.Wheel(kHookWheelUp));
    }
    // The switch is taken up before the notch has its turn (on the X11
    // road, the turn comes in the switch's own frame pauses).
    SetWheel(0, 1, row.thenWheelUp);
    EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
    hook_.DeliverPendingNotches();
    ASSERT_EVENTUALLY_EQ(done.count(), 1);
    EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175"}));
  }
}

// Notches dropped on their way to the monitor (too many waited for the GUI
// thread, in the hook library or in the hand-over) are counted in the same
// line as those the queue dropped.
TEST_F(Monitor, TheDropLineCountsTheNotchesDroppedOnTheirWayToo) {
  SetWheel(0, 1, 2);
  StartMonitor();
  constexpr int kHeld = kKeysHeld;
  QSignalSpy dropped(monitor_.get(), &TTessoldMain::WheelActionsDropped);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(hook_.Notch(120));
  hook_.droppedOnTheWay = 300;
  ASSERT_TRUE(dropped.wait(10000));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(dropped.at(0).at(0).toInt(), 100 - kHeld + 300);
  EXPECT_EQ(said, DropLine(100 - kHeld + 300));
}

// An end signal heard in the start's first frame ends the start there:
// no hook (no grab, no pass-through device), no reader.
TEST_F(Monitor, AnEndSignalDuringTheStartMakesNothingAfterIt) {
  SetWheel(0, 1, 2);
  bool signalled = false;
  endSignalled_ = [&signalled] { return signalled; };
  beforeInit_ = [&] {
    QObject::connect(monitor_.get(), &TTessoldMain::FrameLevelRead, monitor_.get(), [&] { signalled = true; });
  };
  StartMonitor();
  EXPECT_EQ(hook_.starts, 0);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(monitor_->HidData().RunningReaderCount(), 0);
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(ConfiguratorShown());
}

// --- The user's session at the seat --------------------------------------------

// Counts the reports the readers hand to the monitor, as each is handed on.
void CountReports(TTessoldMain& monitor, int& count) {
  auto dispatch = monitor.HidData().OnData;
  monitor.HidData().OnData = [&count, dispatch](const std::string& id, const std::string& path, uint8_t reportId,
                                                const uint8_t* data, uint16_t size) {
    ++count;
    dispatch(id, path, reportId, data, size);
  };
}

void Monitor::PressIsReadButNotActedOn() {
  WaitReaders();
  int reports = 0;
  CountReports(*monitor_, reports);
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports == 2; }, 5000));
  Settle(100);
  EXPECT_EQ(mic_.toggles, 0);
}

constexpr char kSessionAwayLine[] =
    "session in the background (another session has the seat): the mouse is let go, and its buttons and wheel "
    "do nothing here\n";
constexpr char kSessionBackLine[] = "session at the seat again: the mouse's buttons and wheel work here again\n";

// Another user's session takes the seat: the hook stops and the road is
// told to let go of the mouse at once; a key half sent is released, the
// keys still queued are dropped (they would reach that user), and no
// notch, button or mode switch of the mouse does anything here. Back at
// the seat, the hook is set up again for the profile and the mouse's
// reports are acted on again.
TEST_F(Monitor, AnotherSessionAtTheSeatHasTheMouseUntilOursIsBack) {
  SetButton(2, kMicMuteFunctionIndex);
  SetWheel(0, 1, 2);
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(hook_.running);
  const int group = dm_->ProfileGroupIndex();
  // Two notches: the first one's key is down when the seat goes.
  EXPECT_TRUE(hook_.Notch(120));
  EXPECT_TRUE(hook_.Notch(120));
  ASSERT_EVENTUALLY_EQ(input_.events.size(), std::size_t(1));
  ::testing::internal::CaptureStderr();
  session_.setActive(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), platform::programName() + ": " + kSessionAwayLine);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.letGoesWhileRunning, 1);
  EXPECT_FALSE(monitor_->WheelHookOn());
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175"}));
  EXPECT_EQ(monitor_->WheelQueueLength(), 0u);

  // A notch the road handed on before it let go, an event of the X11 road,
  // a button and a mode switch of the mouse.
  monitor_->WheelNotch(120, hook_.LastAsk());
  bool blocked = false;
  monitor_->uiHook1HookMouseButton(kHookWheelUp, 1, blocked);
  EXPECT_FALSE(blocked);
  int reports = 0;
  CountReports(*monitor_, reports);
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_TRUE(mouse_.mode(1));
  // The press is its report and the zero report.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports == 3; }, 5000));
  Settle(150);
  EXPECT_EQ(mic_.toggles, 0);
  EXPECT_EQ(dm_->ProfileGroupIndex(), group);
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175"}));

  ::testing::internal::CaptureStderr();
  session_.setActive(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), platform::programName() + ": " + kSessionBackLine);
  EXPECT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 2);
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelUp}));
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Notch(120));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 175", "up 175", "down 175", "up 175"}));
}

// The seat goes while the start's first frame pauses: the start takes up
// the mouse's reports and its presence, but no hook; back at the seat, the
// hook is set up for the profile.
TEST_F(Monitor, ASessionThatLosesTheSeatDuringTheStartTakesTheMouseWhenBack) {
  SetButton(2, kMicMuteFunctionIndex);
  SetWheel(1, 1, 3);
  bool away = false;
  beforeInit_ = [&] {
    QObject::connect(monitor_.get(), &TTessoldMain::FrameLevelRead, monitor_.get(), [&] {
      if (away) return;
      away = true;
      session_.setActive(false);
    });
  };
  StartMonitor();
  ASSERT_TRUE(away);
  EXPECT_TRUE(monitor_->MousePresent());
  EXPECT_EQ(hook_.starts, 0);
  EXPECT_FALSE(hook_.running);
  ASSERT_NO_FATAL_FAILURE(PressIsReadButNotActedOn());

  session_.setActive(true);
  EXPECT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelDown}));
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
}

// The seat goes while a settings message's frame pauses: the new profile's
// remap is not taken, nor that of a message that comes while away; back at
// the seat, the hook takes the directions of the profile current then.
TEST_F(Monitor, ASessionThatLosesTheSeatDuringASettingsMessageTakesTheLatestProfileWhenBack) {
  SetWheel(0, 1, 2);
  StartMonitor();
  ASSERT_TRUE(hook_.running);
  bool away = false;
  QObject bodyScope;
  QObject::connect(monitor_.get(), &TTessoldMain::FrameLevelRead, &bodyScope, [&] {
    if (away) return;
    away = true;
    session_.setActive(false);
  });
  SetWheel(1, 1, 3);
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  ASSERT_TRUE(away);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.letGoesWhileRunning, 1);
  EXPECT_EQ(hook_.starts, 1);

  SetWheel(1, 1, 4);
  EXPECT_EQ(monitor_->HandleMessage(platform::WM_PROFILE_CHANGED, 0, 0), 0);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);

  session_.setActive(true);
  EXPECT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 2);
  EXPECT_EQ(hook_.objects, (std::vector<int>{kHookWheelUp, kHookWheelDown}));
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_TRUE(hook_.Notch(-120));
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(input_.events, (std::vector<std::string>{"down 166", "up 166"}));
}

// The mouse unplugged and plugged in while another session has the seat:
// back at the seat without the mouse nothing is taken; the mouse plugged in
// while away again is found but not taken; back at the seat it is.
TEST_F(Monitor, AMouseReplugWhileAwayIsTakenUpOnlyWhenBack) {
  SetButton(2, kMicMuteFunctionIndex);
  SetWheel(0, 1, 2);
  StartMonitor();
  WaitReaders();
  ASSERT_TRUE(hook_.running);
  session_.setActive(false);
  ASSERT_TRUE(mouse_.unplug());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor_->MousePresent(); }, 5000));
  session_.setActive(true);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);

  session_.setActive(false);
  QSignalSpy checked(monitor_.get(), &TTessoldMain::DeviceChecked);
  ASSERT_TRUE(mouse_.plug());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checked.isEmpty() && checked.last().at(0).toBool(); }, 8000));
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);
  ASSERT_NO_FATAL_FAILURE(PressIsReadButNotActedOn());

  session_.setActive(true);
  EXPECT_TRUE(hook_.running);
  EXPECT_EQ(hook_.starts, 2);
  ASSERT_TRUE(mouse_.press(3));
  ASSERT_EVENTUALLY_EQ(mic_.toggles, 1);
}

// The end asked for while away: nothing is taken up again, not when the
// seat comes back before the end, nor after it.
TEST_F(Monitor, AnEndWhileAwayTakesNothingUpAgain) {
  SetWheel(0, 1, 2);
  StartMonitor();
  WaitReaders();
  session_.setActive(false);
  const size_t tables = Tables().size();
  monitor_->Exit1Click();
  EXPECT_EQ(terminated_, 1);
  session_.setActive(true);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);
  EXPECT_EQ(Tables().size(), tables);
  session_.setActive(false);
  monitor_->DoneMonitor();
  session_.setActive(true);
  EXPECT_FALSE(hook_.running);
  EXPECT_EQ(hook_.starts, 1);
  ASSERT_EQ(Tables().size(), tables + 1);  // the last one
  EXPECT_EQ(Tables().back().bytes[2], 0);
}

// --- Wheel through the emulated mouse's desk, the hook library and TuiHook ---

// The monitor with its real wheel hook (TuiHook over libuiHook.so) and real
// input synthesis, both on the emulated mouse's input endpoint: what reaches
// applications is the emulator's input log.
class MonitorDeskWheel : public Monitor {
 protected:
  void SetUp() override {
    // Only the emulated mouse's events: no X display's hand in the log.
    ::unsetenv("DISPLAY");
    TuiHook::SetLibraryPath(MOUSE_HOOK_LIBRARY);
    Monitor::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    realInput_ = MakeInputSynthesis();
    ASSERT_NE(realInput_, nullptr);
    realHook_ = MakeTuiHookWheel(nullptr);
    ASSERT_NE(realHook_, nullptr);
  }
  void TearDown() override {
    Monitor::TearDown();
    realHook_.reset();
    realInput_.reset();
    TuiHook::SetLibraryPath({});
  }

  void StartDeskMonitor() {
    StartMonitor(realHook_.get(), realInput_.get());
    ASSERT_TRUE(mouse_.awaitHooks(false, true)) << mouse_.lastError();
  }

  // Turns the wheel by hand, one event after the other, from a thread of its
  // own: the hook's decision is taken on this (the GUI) thread, which keeps
  // running its event loop meanwhile. Returns whether each was swallowed.
  std::vector<bool> Turn(const std::vector<int>& deltas) {
    std::vector<bool> swallowed;
    std::string error;
    std::atomic<bool> finished{false};
    std::thread hand([&] {
      for (int d : deltas) {
        const std::optional<bool> r = mouse_.wheel(d);
        if (!r) {
          error = mouse_.lastError();
          break;
        }
        swallowed.push_back(*r);
      }
      finished = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 20000));
    hand.join();
    EXPECT_EQ(error, "");
    return swallowed;
  }

  // Waits until the monitor has done a wheel action. Turn() runs the event
  // loop while the hand turns, so the action may be done, and counted,
  // before Turn() returns: a QSignalSpy::wait() then waits for another one.
  static bool ActionDone(QSignalSpy& done) {
    return QTest::qWaitFor([&] { return done.count() > 0; }, kWaitMs);
  }

  // The input log without time stamps.
  std::vector<std::string> Delivered() {
    std::vector<std::string> out;
    for (const auto& e : mouse_.inputLog()) {
      std::string line = platform::emu::formatInputEvent(e);
      const auto t = line.find(" t=");
      const auto end = line.find(' ', t + 1);
      line.erase(t, end == std::string::npos ? std::string::npos : end - t);
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<TMonitorWheelHook> realHook_;
  std::unique_ptr<TInputSynthesis> realInput_;
};

TEST_F(MonitorDeskWheel, InputSynthesisSendsFlaggedEventsAndNoneWithoutABackend) {
  EXPECT_EQ(MakeInputSynthesis(platform::createNoInputSynthesis()), nullptr);
  EXPECT_EQ(MakeInputSynthesis(nullptr), nullptr);
  auto input = MakeInputSynthesis(platform::createEmulatorSynthesis(mouse_.socketPath()));
  ASSERT_NE(input, nullptr);
  input->Key(VK_BROWSER_FORWARD, true);
  input->Key(VK_BROWSER_FORWARD, false);
  input->Wheel(-120);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"key 0xA7 down injected", "key 0xA7 up injected",
                                                   "wheel -120 injected"}));
}

TEST_F(MonitorDeskWheel, WheelUpAsVolumeUpPressesAndReleasesTheKeyAndDoesNotScroll) {
  SetWheel(0, 1, 2);
  StartDeskMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_EQ(Turn({120}), (std::vector<bool>{true}));
  ASSERT_TRUE(ActionDone(done));
  Settle(200);
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"key 0xAF down injected", "key 0xAF up injected"}));
}

TEST_F(MonitorDeskWheel, OnlyWheelDownRemappedLetsWheelUpPassWithItsOwnDelta) {
  SetWheel(1, 1, 3);
  StartDeskMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_EQ(Turn({240}), (std::vector<bool>{false}));
  Settle(200);
  EXPECT_EQ(done.count(), 0);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"wheel +240"}));
  // The remapped direction is still taken.
  EXPECT_EQ(Turn({-120}), (std::vector<bool>{true}));
  ASSERT_TRUE(ActionDone(done));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"wheel +240", "key 0xAE down injected", "key 0xAE up injected"}));
}

// Another session takes the seat: through the hook component and the hook
// library, a notch of the remapped direction reaches the applications as
// the scroll it is and sends no key; back at the seat it is taken again.
TEST_F(MonitorDeskWheel, WhileAnotherSessionHasTheSeatTheWheelScrollsAndSendsNoKey) {
  SetWheel(0, 1, 2);
  StartDeskMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  session_.setActive(false);
  EXPECT_EQ(Turn({120}), (std::vector<bool>{false}));
  Settle(200);
  EXPECT_EQ(done.count(), 0);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"wheel +120"}));
  session_.setActive(true);
  ASSERT_TRUE(mouse_.awaitHooks(false, true)) << mouse_.lastError();
  EXPECT_EQ(Turn({120}), (std::vector<bool>{true}));
  ASSERT_TRUE(ActionDone(done));
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"wheel +120", "key 0xAF down injected", "key 0xAF up injected"}));
}

TEST_F(MonitorDeskWheel, SwappedDirectionsInvertScrollingWithoutALoop) {
  SetWheel(0, 1, 1);
  SetWheel(1, 1, 0);
  StartDeskMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_EQ(Turn({120, 120, -120}), (std::vector<bool>{true, true, true}));
  ASSERT_EVENTUALLY_EQ(done.count(), 3);
  // The replacements pass the hook untouched: no further action follows.
  Settle(300);
  EXPECT_EQ(done.count(), 3);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"wheel -120 injected", "wheel -120 injected",
                                                   "wheel +120 injected"}));
}

TEST_F(MonitorDeskWheel, QuickNotchesActInOrder) {
  SetWheel(0, 1, 4);
  SetWheel(1, 1, 5);
  StartDeskMonitor();
  QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
  EXPECT_EQ(Turn({120, -120, 120, 120}), (std::vector<bool>{true, true, true, true}));
  ASSERT_EVENTUALLY_EQ(done.count(), 4);
  Settle(200);
  EXPECT_EQ(done.count(), 4);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"key 0xA6 down injected", "key 0xA6 up injected",
                                                   "key 0xA7 down injected", "key 0xA7 up injected",
                                                   "key 0xA6 down injected", "key 0xA6 up injected",
                                                   "key 0xA6 down injected", "key 0xA6 up injected"}));
}

// The same hand on the wheel, the keys through the uinput keyboard (on a
// stand-in for /dev/uinput): the notch reaches no program, the kernel gets
// the key's press and release, each in a frame of its own.
class MonitorDeskUinput : public MonitorDeskWheel {
 protected:
  using Seen = platform_test::InputEventSeen;

  std::vector<Seen> TurnOnce(int delta) {
    std::string problem;
    uinputInput_ = MakeInputSynthesis(platform::createUinputSynthesis(uinput_, problem));
    EXPECT_NE(uinputInput_, nullptr) << problem;
    if (!uinputInput_) return {};
    StartMonitor(realHook_.get(), uinputInput_.get());
    EXPECT_TRUE(mouse_.awaitHooks(false, true)) << mouse_.lastError();
    QSignalSpy done(monitor_.get(), &TTessoldMain::WheelActionDone);
    EXPECT_EQ(Turn({delta}), (std::vector<bool>{true}));
    EXPECT_TRUE(ActionDone(done));
    // Nothing of the notch, nor of its replacement, reached the desk.
    EXPECT_EQ(Delivered(), std::vector<std::string>{});
    return uinput_->events;
  }

  void TearDown() override {
    MonitorDeskWheel::TearDown();
    uinputInput_.reset();
  }

  std::shared_ptr<platform_test::FakeUinput> uinput_ = std::make_shared<platform_test::FakeUinput>();
  std::unique_ptr<TInputSynthesis> uinputInput_;
};

TEST_F(MonitorDeskUinput, WheelUpAsVolumeUpSendsTheKeyThroughTheKernel) {
  SetWheel(0, 1, 2);
  EXPECT_EQ(TurnOnce(120), (std::vector<Seen>{{EV_KEY, KEY_VOLUMEUP, 1}, {EV_SYN, SYN_REPORT, 0},
                                              {EV_KEY, KEY_VOLUMEUP, 0}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(MonitorDeskUinput, WheelDownAsBackwardSendsTheBrowserKey) {
  SetWheel(1, 1, 4);
  EXPECT_EQ(TurnOnce(-120), (std::vector<Seen>{{EV_KEY, KEY_BACK, 1}, {EV_SYN, SYN_REPORT, 0},
                                               {EV_KEY, KEY_BACK, 0}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(MonitorDeskUinput, AnInvertedNotchComesBackAsTheOtherDirection) {
  SetWheel(0, 1, 1);
  EXPECT_EQ(TurnOnce(120), (std::vector<Seen>{{EV_REL, REL_WHEEL, -1}, {EV_REL, REL_WHEEL_HI_RES, -120},
                                              {EV_SYN, SYN_REPORT, 0}}));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
