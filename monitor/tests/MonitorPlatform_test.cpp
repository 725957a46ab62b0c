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

#include "hooklib/tests/UhidMouse.h"
#include "hooklib/uiHookApi.h"
#include "macro/uiHook.h"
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

TEST(MonitorPlatform, TheWheelRoadAtStartSaysWhyNotTheEventNode) {
  EXPECT_EQ(WheelRoadAtStart({}, true, true), "emulator");
  EXPECT_EQ(WheelRoadAtStart({}, true, false), "X11 (no event node: the mouse is not plugged in)");
  EXPECT_EQ(WheelRoadAtStart({}, false, false),
            "nothing (no event node: the mouse is not plugged in; no X display)");
  // A node sysfs knows nothing of has no event node beside it.
  EXPECT_EQ(WheelRoadAtStart({"/dev/hidraw-none"}, true, false),
            "X11 (no event node: no event node with a wheel beside /dev/hidraw-none)");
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

TEST(MonitorPlatform, TheMouseIsItsVendorCollectionByTheListOfConfigIni) {
  ::unsetenv("MOUSE_EMULATOR");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  platform::FakeHidBackend backend;
  backend.setInterfaces({Interface("/dev/hidraw0", 0xFFA0, "HID\\VID_1209&PID_0001"),
                         Interface("/dev/hidraw1", 0xFFA0, "HID\\VID_046D&PID_C077"),
                         Interface("/dev/hidraw2", 0xFF00, "HID\\VID_1209&PID_0001")});

  // No config.ini, or an empty list: every vendor collection.
  EXPECT_EQ(MouseHidrawNodes(backend, dir.path()), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));

  QFile ini(QDir(dir.path()).filePath("config.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[IncludeHIDDeviceList]\r\nid1=hid\\vid_1209&pid_0001&Col02\r\n");
  ini.close();
  EXPECT_EQ(MouseHidrawNodes(backend, dir.path()), std::vector<std::string>{"/dev/hidraw0"});

  // Under the emulated mouse there is no node to name.
  ::setenv("MOUSE_EMULATOR", "/nonexistent/mouse.sock", 1);
  EXPECT_TRUE(MouseHidrawNodes(backend, dir.path()).empty());
  ::unsetenv("MOUSE_EMULATOR");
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
    std::unique_ptr<TMonitorWheelHook> hook =
        MakeTuiHookWheel(nullptr, [&] { return std::vector<std::string>{*hidraw}; });
    ASSERT_NE(hook, nullptr);
    std::vector<int> seen;
    hook->OnHookMouseButton = [&](int button, int, bool& blocked) {
      seen.push_back(button);
      blocked = button == kHookWheelUp;
    };
    // As SetupWheelHooks does for a profile that remaps the wheel up.
    hook->StopHookMouse();
    hook->RemoveAllMouseHookObject();
    hook->AddMouseHookObject(kHookWheelUp);
    hook->StartHookMouse();
    const auto cloneNode = uhidmouse::eventNodeNamed(uhidmouse::kCloneName);
    ASSERT_TRUE(cloneNode) << "no clone once the remap began";
    ASSERT_TRUE(uhidmouse::waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; }));
    uhidmouse::Reader clone(*cloneNode);
    ASSERT_GE(clone.fd, 0);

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
    EXPECT_EQ(seen, std::vector<int>{kHookWheelUp});

    hook->StopHookMouse();
    EXPECT_TRUE(QTest::qWaitFor([] { return !uhidmouse::eventNodeNamed(uhidmouse::kCloneName); }, 10000));
  }
  TuiHook::SetLibraryPath({});
}

}  // namespace
