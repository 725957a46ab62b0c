// Finding the mouse's wheel node in a sysfs tree made as the kernel lays
// it out: hidraw class links, HID devices with their input children, and
// uinput devices (ours) with no HID parent.
#include "hooklib/EvdevNodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hooklib {
namespace {

// Bitmaps as a 64-bit kernel writes them.
constexpr const char* kMouseRel = "1943";           // X, Y, HWHEEL, WHEEL, both hi-res
constexpr const char* kMouseKey = "1f0000 0 0 0 0";  // BTN_LEFT..BTN_EXTRA
constexpr const char* kKeyboardKey = "ffff 0 0 0";   // a few letters, no buttons
constexpr const char* kPanOnlyRel = "40";            // REL_HWHEEL only (a consumer control)

class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/evdevnodes-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    roots_.sys = root_ + "/sys";
    roots_.dev = root_ + "/dev";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }

  // A HID device at sys/devices/<where>/<name> with a hidraw node.
  fs::path hidDevice(const std::string& where, const std::string& name, const std::string& hidId,
                     const std::string& hidraw) {
    const fs::path dir = fs::path(roots_.sys) / "devices" / where / name;
    write(dir / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=Some mouse\n");
    fs::create_directories(dir / "hidraw" / hidraw);
    fs::create_directory_symlink("../../", dir / "hidraw" / hidraw / "device");
    fs::create_directories(fs::path(roots_.sys) / "class/hidraw");
    fs::create_directory_symlink(dir / "hidraw" / hidraw, fs::path(roots_.sys) / "class/hidraw" / hidraw);
    return dir;
  }

  static void inputDevice(const fs::path& parent, const std::string& input, const std::string& event,
                          const std::string& rel, const std::string& key) {
    const fs::path dir = parent / "input" / input;
    write(dir / "capabilities/rel", rel);
    write(dir / "capabilities/key", key);
    write(dir / event / "dev", "13:64");
  }

  std::string dev(const std::string& event) const { return roots_.dev + "/input/" + event; }

  std::string root_;
  SysfsRoots roots_;
};

constexpr const char* kMouseId = "0003:00001209:00000001";

TEST_F(SysfsTree, TheHidrawNodesDeviceGivesItsWheelNodeNotItsKeyboardNode) {
  const fs::path hid = hidDevice("virtual/misc/uhid", "0003:1209:0001.0001", kMouseId, "hidraw0");
  inputDevice(hid, "input5", "event3", kMouseRel, kMouseKey);
  inputDevice(hid, "input6", "event4", "0", kKeyboardKey);
  inputDevice(hid, "input7", "event5", kPanOnlyRel, "0");

  EXPECT_EQ(hidIdOfHidraw(roots_, "/dev/hidraw0"), kMouseId);
  EXPECT_EQ(findWheelNodes(roots_, {kMouseId}), std::vector<std::string>{dev("event3")});
}

TEST_F(SysfsTree, OurOwnUinputDevicesAndOtherMiceAreNeverTaken) {
  const fs::path hid = hidDevice("virtual/misc/uhid", "0003:1209:0001.0001", kMouseId, "hidraw0");
  inputDevice(hid, "input5", "event3", kMouseRel, kMouseKey);
  // The pass-through clone: every capability of the mouse, no HID parent.
  inputDevice(fs::path(roots_.sys) / "devices/virtual", "input9", "event9", kMouseRel, kMouseKey);
  // Another mouse.
  const fs::path other = hidDevice("pci0000:00/usb1/1-1/1-1:1.0", "0003:046D:C077.0002",
                                   "0003:0000046D:0000C077", "hidraw1");
  inputDevice(other, "input2", "event1", kMouseRel, kMouseKey);

  EXPECT_EQ(findWheelNodes(roots_, {kMouseId}), std::vector<std::string>{dev("event3")});
}

TEST_F(SysfsTree, ThePointerOfAnotherInterfaceOfTheSameMouseIsFound) {
  // Vendor collection on interface 1, the pointer on interface 0.
  const fs::path vendor = hidDevice("pci0000:00/usb1/1-2/1-2:1.1", "0003:1209:0001.0004", kMouseId, "hidraw4");
  inputDevice(vendor, "input11", "event8", "0", kKeyboardKey);
  const fs::path pointer = hidDevice("pci0000:00/usb1/1-2/1-2:1.0", "0003:1209:0001.0003", kMouseId, "hidraw3");
  inputDevice(pointer, "input10", "event7", kMouseRel, kMouseKey);

  EXPECT_EQ(hidIdOfHidraw(roots_, "/dev/hidraw4"), kMouseId);
  EXPECT_EQ(findWheelNodes(roots_, {kMouseId}), std::vector<std::string>{dev("event7")});
}

TEST_F(SysfsTree, NothingForAnUnknownNodeOrAnEmptyList) {
  const fs::path hid = hidDevice("virtual/misc/uhid", "0003:1209:0001.0001", kMouseId, "hidraw0");
  inputDevice(hid, "input5", "event3", kMouseRel, kMouseKey);
  EXPECT_EQ(hidIdOfHidraw(roots_, "/dev/hidraw7"), "");
  EXPECT_EQ(hidIdOfHidraw(roots_, "/dev/input/event3"), "");
  EXPECT_TRUE(findWheelNodes(roots_, {}).empty());
  EXPECT_TRUE(findWheelNodes(roots_, {"0003:00001234:00005678"}).empty());
}

TEST_F(SysfsTree, AMalformedBitmapIsNoWheel) {
  const fs::path hid = hidDevice("virtual/misc/uhid", "0003:1209:0001.0001", kMouseId, "hidraw0");
  inputDevice(hid, "input5", "event3", "zz", kMouseKey);
  inputDevice(hid, "input6", "event4", "", "");
  EXPECT_TRUE(findWheelNodes(roots_, {kMouseId}).empty());
}

}  // namespace
}  // namespace hooklib

namespace hooklib {
namespace {

// A device event names the device by its sysfs path: only the mouse's own
// devices may make the road look for its nodes again, never a uinput
// device of ours, which has no HID device in its path.
TEST(HidIdInDevpath, TheHidDeviceOnThePathOrNothing) {
  struct Case {
    const char* devpath;
    const char* id;
  };
  const Case cases[] = {
      {"/devices/virtual/misc/uhid/0003:1209:7E51.0001/input/input5", "0003:00001209:00007E51"},
      {"/devices/virtual/misc/uhid/0003:1209:7E51.0001/input/input5/event3", "0003:00001209:00007E51"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C077.0002/input/input9", "0003:0000046D:0000C077"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046d:c077.0002/input/input9", "0003:0000046D:0000C077"},
      {"/devices/virtual/input/input12", ""},      // the clone, the key device
      {"/devices/virtual/input/input12/event9", ""},
      {"/devices/platform/i8042/serio1/input/input3", ""},
      {"/devices/virtual/misc/uhid/0003:1209:7E51.00011/input/input5", ""},  // not the kernel's shape
      {"/devices/virtual/misc/uhid/0003:1209:7E5G.0001/input/input5", ""},
      {"0003:1209:7E51.0001", "0003:00001209:00007E51"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hidIdInDevpath(c.devpath), c.id) << c.devpath;
  EXPECT_TRUE(sameHidId("0003:0000046D:0000C077", "0003:0000046d:0000c077"));
  EXPECT_FALSE(sameHidId("0003:0000046D:0000C077", "0003:0000046D:0000C078"));
  EXPECT_FALSE(sameHidId("0003:0000046D:0000C077", "0003:0000046D:0000C07"));
}

}  // namespace
}  // namespace hooklib
