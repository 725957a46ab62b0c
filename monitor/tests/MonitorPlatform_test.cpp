// The monitor's words for its input roads, and which hidraw nodes it names
// as the mouse to the hook library's wheel road.
#include "monitor/MonitorPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "hooklib/uiHookApi.h"
#include "platform/FakeHidBackend.h"

namespace {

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

}  // namespace
