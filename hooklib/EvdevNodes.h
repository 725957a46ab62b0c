#pragma once
// Which event nodes carry the mouse's wheel, found through sysfs from the
// mouse's hidraw node: its HID device, that device's input children. Names
// play no part, so a device of ours (the pass-through clone, the virtual
// keyboard: uinput devices with no HID parent) is never taken for the mouse.
//
// A plain walk of sysfs rather than libudev: it needs no udev daemon (the
// kernel checks run without one), and a test can point it at a tree of its
// own. Plain C++, no Qt: the hook library and the monitor both use it.

#include <string>
#include <vector>

namespace hooklib {

struct SysfsRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The HID_ID of the HID device behind a hidraw node ("/dev/hidraw3"), as its
// uevent gives it ("0003:00001209:00000001"); empty when it has none.
std::string hidIdOfHidraw(const SysfsRoots& roots, const std::string& hidrawNode);

// The HID_ID ("0003:00001209:00007E51") of the HID device a sysfs device
// path passes through ("/devices/.../0003:1209:7E51.0004/input/input9"),
// from the path alone: a removed device's sysfs is gone by the time its
// event is read. Empty when the path has no HID device in it, as for a
// uinput device ("/devices/virtual/input/input12").
std::string hidIdInDevpath(const std::string& devpath);

// Whether two HID_IDs name the same device (hex digits in either case).
bool sameHidId(const std::string& a, const std::string& b);

// The event nodes ("/dev/input/event5") of every HID device whose HID_ID is
// one of hidIds that report a wheel and move a pointer with buttons (what
// udev calls ID_INPUT_MOUSE): REL_WHEEL, REL_X, REL_Y and BTN_LEFT. Sorted.
// A mouse with several USB interfaces has one HID device per interface, all
// with the same HID_ID, so the pointer interface is found from the vendor
// one.
std::vector<std::string> findWheelNodes(const SysfsRoots& roots, const std::vector<std::string>& hidIds);

}  // namespace hooklib
