#pragma once
// A mouse of the test's own as a kernel HID device (uhid), and readers of
// event nodes, for the tests of the event-node road on a real kernel.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace uhidmouse {

inline constexpr char kName[] = "EvdevRoad test mouse";
// The pass-through clone carries the mouse's name; its phys ends in this,
// and it is a uinput device, under /devices/virtual.
inline constexpr char kClonePhysSuffix[] = "gaming-mouse-pass-through";
inline constexpr auto kBound = std::chrono::seconds(10);

// Report 1: buttons 1..5, X, Y, wheel, each 8-bit relative.
inline const uint8_t kDescriptor[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08,
    0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0,
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> list(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Waits for a condition of sysfs, which tells nobody when it changes
// without a udev daemon: looked at every 10 ms, up to the bound.
template <typename F>
auto waitFor(F&& f) -> decltype(f()) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    if (auto v = f()) return v;
    if (std::chrono::steady_clock::now() > end) return f();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline std::string realPath(const std::string& path) {
  char buf[4096];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Whether the input device ("input12") is a pass-through clone: a uinput
// device with our phys. The name tells nothing, it is the mouse's.
inline bool isClone(const std::string& input) {
  const std::string dir = "/sys/class/input/" + input;
  if (realPath(dir).rfind("/sys/devices/virtual/input/", 0) != 0) return false;
  std::string phys = readFile(dir + "/phys");
  if (!phys.empty() && phys.back() == '\n') phys.pop_back();
  const std::string suffix = kClonePhysSuffix;
  return phys.size() >= suffix.size() && phys.compare(phys.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline std::optional<std::string> eventNodeOf(const std::string& input) {
  for (const std::string& e : list("/sys/class/input/" + input))
    if (e.rfind("event", 0) == 0) return "/dev/input/" + e;
  return std::nullopt;
}

// The input devices named `name`: the clone's (clone true) or the others.
inline std::vector<std::string> inputsNamed(const std::string& name, bool clone) {
  std::vector<std::string> found;
  for (const std::string& input : list("/sys/class/input")) {
    if (input.rfind("input", 0) != 0) continue;
    if (readFile("/sys/class/input/" + input + "/name") != name + "\n") continue;
    if (isClone(input) == clone) found.push_back(input);
  }
  return found;
}

// The event node of the input device named `name` that is not a clone.
inline std::optional<std::string> eventNodeNamed(const std::string& name) {
  for (const std::string& input : inputsNamed(name, false))
    if (auto node = eventNodeOf(input)) return node;
  return std::nullopt;
}

// The event node of the clone of the mouse named `name`.
inline std::optional<std::string> cloneNodeOf(const std::string& name) {
  for (const std::string& input : inputsNamed(name, true))
    if (auto node = eventNodeOf(input)) return node;
  return std::nullopt;
}

inline std::optional<std::string> hidrawNamed(const std::string& name) {
  for (const std::string& h : list("/sys/class/hidraw")) {
    const std::string uevent = readFile("/sys/class/hidraw/" + h + "/device/uevent");
    if (uevent.find("HID_NAME=" + name + "\n") != std::string::npos) return "/dev/" + h;
  }
  return std::nullopt;
}

struct Uhid {
  int fd = -1;
  // Each test its own name and product: a device of an earlier test may
  // still be on its way out of sysfs.
  explicit Uhid(const std::string& name = kName, uint16_t product = 0x7E57) {
    fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), name.c_str(), sizeof ev.u.create2.name - 1);
    std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
    ev.u.create2.rd_size = sizeof kDescriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = 0x1209;
    ev.u.create2.product = product;
    if (::write(fd, &ev, sizeof ev) != ssize_t(sizeof ev)) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Uhid() {
    if (fd >= 0) ::close(fd);  // destroys the device
  }
  void report(uint8_t buttons, int8_t x, int8_t y, int8_t wheel) const {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    const uint8_t data[] = {1, buttons, uint8_t(x), uint8_t(y), uint8_t(wheel)};
    std::memcpy(ev.u.input2.data, data, sizeof data);
    ev.u.input2.size = sizeof data;
    ASSERT_EQ(::write(fd, &ev, sizeof ev), ssize_t(sizeof ev));
  }
};

struct Reader {
  int fd = -1;
  explicit Reader(const std::string& node) { fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
  ~Reader() {
    if (fd >= 0) ::close(fd);
  }
  // The events up to and including the next SYN_REPORT; empty when none
  // comes within the bound.
  std::vector<input_event> frame() const {
    std::vector<input_event> out;
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      input_event ev{};
      const ssize_t n = ::read(fd, &ev, sizeof ev);
      if (n == ssize_t(sizeof ev)) {
        out.push_back(ev);
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) return out;
        continue;
      }
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, left);
    }
  }
  bool idle() const {
    input_event ev{};
    return ::read(fd, &ev, sizeof ev) < 0 && errno == EAGAIN;
  }
};

// Until the mouse's frames come out of its clone (the road has taken the
// node): a move each time the clone stays quiet for 100 ms, up to the
// bound. What it sent is read from the clone.
inline bool throughClone(const Uhid& mouse, const Reader& clone) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < end) {
    mouse.report(0, 1, 0, 0);
    pollfd p{clone.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    for (;;) {
      input_event ev{};
      if (::read(clone.fd, &ev, sizeof ev) != ssize_t(sizeof ev)) {
        if (::poll(&p, 1, 100) <= 0) return true;
        continue;
      }
    }
  }
  return false;
}

inline std::string text(const std::vector<input_event>& events) {
  std::string s;
  for (const auto& e : events) {
    if (e.type == EV_MSC) continue;  // counters the kernel adds as it likes
    s += std::to_string(e.type) + "/" + std::to_string(e.code) + "/" + std::to_string(e.value) + " ";
  }
  return s;
}

// Whether this machine gives the tests a uhid mouse and uinput.
inline bool usable() { return ::access("/dev/uhid", W_OK) == 0 && ::access("/dev/uinput", W_OK) == 0; }

}  // namespace uhidmouse
