// The monitor's words for its input roads, and which hidraw nodes it names
// as the mouse to the hook library's wheel road.
#include "monitor/MonitorPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <thread>

#include "hooklib/tests/UhidMouse.h"
#include "hooklib/uiHookApi.h"
#include "macro/uiHook.h"
#include "device/uiHIDData.h"
#include "platform/StderrLine.h"
#include "platform/FakeHidBackend.h"
#include "platform/testing/QtTestEnvironment.h"

namespace {

MOUSE_QT_TEST_ENVIRONMENT(QCoreApplication);

TEST(MonitorPlatform, TheWheelRoadInTheWordsOfTheStartLine) {
  struct Row {
    int road;
    const char* reason;
    const char* text;
  };
  const Row rows[] = {
      {UI_ROAD_EVENT_NODE, "", "event node"},
      {UI_ROAD_X11, "cannot open /dev/uinput: Permission denied",
       "X11 (no event node: cannot open /dev/uinput: Permission denied)"},
      {UI_ROAD_NOTHING, "cannot open /dev/input/event4: Permission denied",
       "nothing (no event node: cannot open /dev/input/event4: Permission denied; no X display)"},
  };
  for (const Row& r : rows) EXPECT_EQ(WheelRoadText(r.road, r.reason), r.text);
}

TEST(MonitorPlatform, TheWheelRoadOfAStartThatAskedNoRoad) {
  struct Row {
    bool remapped, nodes, xDisplay, emulator;
    const char* text;
  };
  const Row rows[] = {
      {true, true, true, true, "emulator"},
      {false, true, false, false, "not remapped"},
      {false, false, true, false, "not remapped"},
      {true, false, true, false, "X11 (no event node: the mouse is not plugged in)"},
      {true, false, false, false, "nothing (no event node: the mouse is not plugged in; no X display)"},
      {true, true, true, false, "X11 (no event node: the hook library has no road through it)"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(WheelRoadUnreported(r.remapped, r.nodes, r.xDisplay, r.emulator), r.text)
        << r.remapped << r.nodes << r.xDisplay << r.emulator;
}

platform::HidInterfaceInfo Interface(const std::string& path, uint16_t page, const std::string& id) {
  platform::HidInterfaceInfo info;
  info.path = path;
  platform::HidCollectionInfo pointer;
  pointer.usagePage = 1;
  pointer.usage = 2;
  pointer.hardwareIds = {id + "&Col01"};
  platform::HidCollectionInfo vendor;
  vendor.usagePage = page;
  vendor.usage = 1;
  vendor.hardwareIds = {id + "&Col02"};
  info.collections = {pointer, vendor};
  return info;
}

// The nodes named to the wheel road are the ones the readers read: one
// list from config.ini, one set of matching rules.
TEST(MonitorPlatform, TheMouseIsItsVendorCollectionByTheListOfConfigIni) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto backend = std::make_shared<platform::FakeHidBackend>();
  backend->setInterfaces({Interface("/dev/hidraw0", 0xFFA0, "HID\\VID_1209&PID_0001"),
                          Interface("/dev/hidraw1", 0xFFA0, "HID\\VID_046D&PID_C077"),
                          Interface("/dev/hidraw2", 0xFF00, "HID\\VID_1209&PID_0001")});
  const QString iniPath = QDir(dir.path()).filePath("config.ini");
  USAGE_AND_PAGE vendor;
  vendor.UsagePage = 0xFFA0;
  vendor.Usage = 1;

  // No config.ini, or an empty list: every vendor collection.
  EXPECT_EQ(TuiHIDData(nullptr, backend, iniPath).ReadTargetPaths(vendor, "*"),
            (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));

  QFile ini(iniPath);
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[IncludeHIDDeviceList]\r\nid1=hid\\vid_1209&pid_0001&Col02\r\n");
  ini.close();
  TuiHIDData listed(nullptr, backend, iniPath);
  EXPECT_EQ(listed.ReadTargetPaths(vendor, "*"), std::vector<std::string>{"/dev/hidraw0"});
  EXPECT_EQ(listed.GetHIDDeviceList(), std::vector<std::string>{"hid\\vid_1209&pid_0001&Col02"});
}

// On a real kernel (the kernel checks; skipped elsewhere): when a remap
// begins, the wheel hook names the mouse to the hook library, which takes
// its event node; a notch of the remapped direction comes to the monitor's
// handler on this thread and, swallowed there, reaches no program.
TEST(MonitorPlatform, ARemapBeginsOnTheMousesOwnEventNode) {
  if (!uhidmouse::usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  ::unsetenv("DISPLAY");
  ::unsetenv("MOUSE_EMULATOR");
  const std::string name = "MonitorPlatform test mouse";
  uhidmouse::Uhid mouse(name, 0x7E55);
  ASSERT_GE(mouse.fd, 0);
  const auto hidraw = uhidmouse::waitFor([&] { return uhidmouse::hidrawNamed(name); });
  ASSERT_TRUE(hidraw);
  ASSERT_TRUE(uhidmouse::waitFor([&] { return uhidmouse::eventNodeNamed(name); }));

  TuiHook::SetLibraryPath(MOUSE_HOOK_LIBRARY);
  {
    std::unique_ptr<TMonitorWheelHook> hook = MakeTuiHookWheel(nullptr);
    ASSERT_NE(hook, nullptr);
    hook->MouseNodes = [&] { return std::vector<std::string>{*hidraw}; };
    std::vector<int> seen;
    hook->OnHookMouseButton = [&](int button, int, bool&) { seen.push_back(button); };
    std::vector<int> notches;
    hook->OnWheelNotch = [&](int delta, uint64_t) { notches.push_back(delta); };
    // As SetupWheelHooks does for a profile that remaps the wheel up.
    hook->StopHookMouse();
    hook->RemoveAllMouseHookObject();
    hook->AddMouseHookObject(kHookWheelUp);
    hook->StartHookMouse();
    const auto cloneNode = uhidmouse::waitFor([&] { return uhidmouse::cloneNodeOf(name); });
    ASSERT_TRUE(cloneNode) << "no clone once the remap began";
    ASSERT_TRUE(uhidmouse::waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; }));
    uhidmouse::Reader clone(*cloneNode);
    ASSERT_GE(clone.fd, 0);
    // The node is taken once the clone is announced: a move through the
    // clone says it is.
    ASSERT_TRUE(uhidmouse::throughClone(mouse, clone));

    mouse.report(0, 0, 0, 1);
    mouse.report(0, 0, 0, -1);
    // The decision is taken on this thread: its events are served while
    // the clone is read.
    std::vector<input_event> frame;
    EXPECT_TRUE(QTest::qWaitFor([&] {
      input_event ev{};
      while (::read(clone.fd, &ev, sizeof ev) == ssize_t(sizeof ev)) {
        frame.push_back(ev);
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) return true;
      }
      return false;
    }, 10000));
    EXPECT_EQ(uhidmouse::text(frame), "2/8/-1 2/11/-120 0/0/0 ");
    // The road took the notch up itself and handed it on; nobody was asked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notches.empty(); }, 10000));
    EXPECT_EQ(notches, std::vector<int>{UI_WHEEL_DELTA});
    EXPECT_EQ(seen, std::vector<int>{});

    hook->StopHookMouse();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !uhidmouse::cloneNodeOf(name); }, 10000));
  }
  TuiHook::SetLibraryPath({});
}


// On a real kernel (the kernel checks; skipped elsewhere): the mouse going
// to another session frees its node for its own readers and removes the
// pass-through device; the remap set up again when the session is back
// takes the node again through a new one, and a notch reaches the monitor.
TEST(MonitorPlatform, ALetGoOfTheMouseFreesItsNodeAndAStartTakesItAgain) {
  if (!uhidmouse::usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  ::unsetenv("DISPLAY");
  ::unsetenv("MOUSE_EMULATOR");
  const std::string name = "MonitorPlatform let-go mouse";
  uhidmouse::Uhid mouse(name, 0x7E56);
  ASSERT_GE(mouse.fd, 0);
  const auto hidraw = uhidmouse::waitFor([&] { return uhidmouse::hidrawNamed(name); });
  ASSERT_TRUE(hidraw);
  const auto node = uhidmouse::waitFor([&] { return uhidmouse::eventNodeNamed(name); });
  ASSERT_TRUE(node);
  uhidmouse::Reader own(*node);
  ASSERT_GE(own.fd, 0);

  TuiHook::SetLibraryPath(MOUSE_HOOK_LIBRARY);
  {
    std::unique_ptr<TMonitorWheelHook> hook = MakeTuiHookWheel(nullptr);
    ASSERT_NE(hook, nullptr);
    hook->MouseNodes = [&] { return std::vector<std::string>{*hidraw}; };
    std::vector<int> notches;
    hook->OnWheelNotch = [&](int delta, uint64_t) { notches.push_back(delta); };
    const auto start = [&] {
      hook->StopHookMouse();
      hook->RemoveAllMouseHookObject();
      hook->AddMouseHookObject(kHookWheelUp);
      hook->StartHookMouse();
    };
    // Until the road holds the node: its clone announced and a move coming
    // out of it. What reached the node's own reader before is read away.
    const auto taken = [&]() -> bool {
      const auto cloneNode = uhidmouse::waitFor([&] { return uhidmouse::cloneNodeOf(name); });
      if (!cloneNode || !uhidmouse::waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; })) return false;
      uhidmouse::Reader clone(*cloneNode);
      if (clone.fd < 0 || !uhidmouse::throughClone(mouse, clone)) return false;
      while (!own.idle()) {
      }
      return true;
    };
    start();
    ASSERT_TRUE(taken()) << "the remap did not take the node";

    hook->LetGoOfMouse();
    hook->RemoveAllMouseHookObject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !uhidmouse::cloneNodeOf(name); }, 10000)) << "the clone stayed";
    mouse.report(0, 5, 0, 0);
    EXPECT_EQ(uhidmouse::text(own.frame()), "2/0/5 0/0/0 ");

    start();
    ASSERT_TRUE(taken()) << "the remap begun again did not take the node";
    mouse.report(0, 0, 0, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notches.empty(); }, 10000));
    EXPECT_EQ(notches, std::vector<int>{UI_WHEEL_DELTA});
    EXPECT_TRUE(own.idle()) << "the node's own reader had a frame while the road held it";
    hook->StopHookMouse();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !uhidmouse::cloneNodeOf(name); }, 10000));
  }
  TuiHook::SetLibraryPath({});
}

// --- The hook component's road over a stand-in for the hook library --------

// The stand-in's controls, looked up in the copy the hook component loaded.
struct FakeHookLibrary {
  FakeHookLibrary() {
    handle = ::dlopen(FAKE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    counts = reinterpret_cast<void (*)(int*, int*)>(::dlsym(handle, "FakeHookCounts"));
    roadCalls = reinterpret_cast<void (*)(char*, int)>(::dlsym(handle, "FakeHookRoadCalls"));
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeHookReset"));
    notch = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(handle, "FakeHookNotch"));
    report = reinterpret_cast<int32_t (*)(int32_t, const char*)>(::dlsym(handle, "FakeHookReport"));
    setDropped = reinterpret_cast<void (*)(uint64_t)>(::dlsym(handle, "FakeHookSetDropped"));
  }
  ~FakeHookLibrary() {
    if (handle) ::dlclose(handle);
  }
  bool ok() const { return counts && roadCalls && reset && notch && report && setDropped; }
  std::string RoadCalls() {
    char buffer[4096];
    roadCalls(buffer, sizeof buffer);
    return buffer;
  }
  std::pair<int, int> EnablesAndDisables() {
    int e = 0, d = 0;
    counts(&e, &d);
    return {e, d};
  }
  void* handle = nullptr;
  void (*counts)(int*, int*) = nullptr;
  void (*roadCalls)(char*, int) = nullptr;
  void (*reset)() = nullptr;
  int32_t (*notch)(int32_t) = nullptr;
  int32_t (*report)(int32_t, const char*) = nullptr;
  void (*setDropped)(uint64_t) = nullptr;
};

class MonitorPlatformRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    TuiHook::SetLibraryPath(FAKE_HOOK_LIBRARY);
    hook_ = MakeTuiHookWheel(nullptr);
    ASSERT_NE(hook_, nullptr);
    ASSERT_TRUE(fake_.ok()) << ::dlerror();
    fake_.reset();
    hook_->MouseNodes = [] { return std::vector<std::string>{"/dev/hidraw3"}; };
    hook_->OnWheelNotch = [this](int delta, uint64_t ask) {
      notches_.push_back(delta);
      asks_.push_back(ask);
    };
    ForgetInputRoadsForTesting();
  }
  void TearDown() override {
    hook_.reset();
    TuiHook::SetLibraryPath({});
    ForgetInputRoadsForTesting();
  }
  // As the monitor starts the hook for the directions given.
  void Start(std::initializer_list<int> directions) {
    hook_->StopHookMouse();
    hook_->RemoveAllMouseHookObject();
    for (int d : directions) hook_->AddMouseHookObject(d);
    hook_->StartHookMouse();
  }

  FakeHookLibrary fake_;
  std::unique_ptr<TMonitorWheelHook> hook_;
  std::vector<int> notches_;
  std::vector<uint64_t> asks_;  // of each notch
};

// A change of the remapped directions goes to the road alone: the hook is
// neither disabled nor enabled again, so the library keeps its grab and
// its pass-through device.
TEST_F(MonitorPlatformRoad, AChangeOfDirectionsKeepsTheHookAndTellsTheRoad) {
  Start({kHookWheelUp});
  EXPECT_EQ(fake_.EnablesAndDisables(), std::make_pair(1, 2));
  EXPECT_TRUE(hook_->WheelRoadAsked());
  hook_->RemoveAllMouseHookObject();
  hook_->AddMouseHookObject(kHookWheelUp);
  hook_->AddMouseHookObject(kHookWheelDown);
  hook_->ChangeHookMouse();
  EXPECT_EQ(fake_.EnablesAndDisables(), std::make_pair(1, 2));
  EXPECT_EQ(fake_.RoadCalls(), "nodes=/dev/hidraw3 directions=1\nnodes=/dev/hidraw3 directions=3\n");
  hook_->StopHookMouse();
  EXPECT_FALSE(hook_->WheelRoadAsked());
}

// The mouse going to another session: the hook is disabled and the road
// told it has no mouse, so it lets go now rather than hold on for a hook
// set up again soon. A start after it names the mouse to the road again.
TEST_F(MonitorPlatformRoad, ALetGoTellsTheRoadItHasNoMouseAndAStartNamesItAgain) {
  Start({kHookWheelUp});
  ASSERT_EQ(fake_.EnablesAndDisables(), std::make_pair(1, 2));
  hook_->LetGoOfMouse();
  EXPECT_EQ(fake_.EnablesAndDisables(), std::make_pair(1, 3));
  EXPECT_EQ(fake_.RoadCalls(), "nodes=/dev/hidraw3 directions=1\nnodes= directions=0\n");
  EXPECT_FALSE(hook_->WheelRoadAsked());
  Start({kHookWheelUp});
  EXPECT_EQ(fake_.EnablesAndDisables(), std::make_pair(2, 5));
  EXPECT_EQ(fake_.RoadCalls(),
            "nodes=/dev/hidraw3 directions=1\nnodes= directions=0\nnodes=/dev/hidraw3 directions=1\n");
  EXPECT_TRUE(hook_->WheelRoadAsked());
}

// The road's thread hands a notch on and goes on at once, also while the
// GUI thread is busy (here: this thread, blocked in the call); the notch
// is raised on the GUI thread once it has a turn, once.
TEST_F(MonitorPlatformRoad, ANotchIsHandedToTheGuiThreadWithoutWaitingForIt) {
  Start({kHookWheelUp});
  ASSERT_EQ(fake_.notch(UI_WHEEL_DELTA), 1);
  ASSERT_EQ(fake_.notch(-UI_WHEEL_DELTA), 1);
  EXPECT_EQ(notches_, std::vector<int>{});
  EXPECT_TRUE(QTest::qWaitFor([&] { return notches_.size() == 2; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(notches_, (std::vector<int>{UI_WHEEL_DELTA, -UI_WHEEL_DELTA}));
  // Anything else is no notch.
  ASSERT_EQ(fake_.notch(7), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(notches_.size(), 2u);
}

// While the GUI thread is busy (here: this thread, which runs no events
// while the road hands notches on) at most 256 notches wait for it, as many
// as the hook library keeps; the rest are counted, together with those the
// library dropped, for the monitor's line.
TEST_F(MonitorPlatformRoad, AtMost256NotchesWaitForABusyGuiThreadAndTheRestAreCounted) {
  Start({kHookWheelUp, kHookWheelDown});
  fake_.setDropped(7);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fake_.notch(i % 2 ? -UI_WHEEL_DELTA : UI_WHEEL_DELTA), 1);
  EXPECT_EQ(notches_.size(), 0u);
  QCoreApplication::processEvents();
  EXPECT_EQ(notches_.size(), 256u);
  EXPECT_EQ(hook_->TakeDroppedNotches(), 300u - 256u + 7u);
  EXPECT_EQ(hook_->TakeDroppedNotches(), 0u);
  // Once they have run, notches are taken again.
  ASSERT_EQ(fake_.notch(UI_WHEEL_DELTA), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(notches_.size(), 257u);
}

// Each notch carries the ask whose directions the road took it by: the
// start's, then that of each change.
TEST_F(MonitorPlatformRoad, ANotchCarriesTheAskItWasTakenBy) {
  Start({kHookWheelUp});
  const uint64_t started = hook_->LastAsk();
  ASSERT_EQ(fake_.notch(UI_WHEEL_DELTA), 1);
  hook_->AddMouseHookObject(kHookWheelDown);
  hook_->ChangeHookMouse();
  const uint64_t changed = hook_->LastAsk();
  EXPECT_NE(changed, started);
  ASSERT_EQ(fake_.notch(-UI_WHEEL_DELTA), 1);
  hook_->DeliverPendingNotches();
  EXPECT_EQ(notches_, (std::vector<int>{UI_WHEEL_DELTA, -UI_WHEEL_DELTA}));
  EXPECT_EQ(asks_, (std::vector<uint64_t>{started, changed}));
}

// The start line waits for the road's own first report, so it never names
// a road the library did not take; later changes are one line each.
TEST_F(MonitorPlatformRoad, TheStartLineIsTheRoadsFirstReport) {
  // The lines as the monitor writes them, named as its main names them.
  platform::setProgramName("tessold");
  AwaitInputRoads("uinput");
  Start({kHookWheelDown});
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(fake_.report(UI_ROAD_X11, "cannot grab /dev/input/event5: Device or resource busy"), 1);
  ASSERT_EQ(fake_.report(UI_ROAD_X11, "cannot grab /dev/input/event5: Device or resource busy"), 1);
  ASSERT_EQ(fake_.report(UI_ROAD_EVENT_NODE, ""), 1);
  // A start that asked no road says its line itself, once.
  AnnounceInputRoads("not remapped", "uinput");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tessold: input roads: wheel: X11 (no event node: cannot grab /dev/input/event5: Device or resource "
            "busy); keys: uinput\n"
            "tessold: wheel road: event node\n");
}

}  // namespace
