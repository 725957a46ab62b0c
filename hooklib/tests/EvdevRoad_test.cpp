// The real libuiHook.so on a real kernel: a uhid mouse of the test's own,
// its event node grabbed and passed on through the clone while the mouse
// hook is on, the node let go and the clone gone once it is off. Needs
// /dev/uhid, /dev/uinput and evdev (the kernel checks give them); skipped
// elsewhere.
#include "hooklib/uiHookApi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kName[] = "EvdevRoad test mouse";
constexpr char kCloneName[] = "Gaming mouse pass-through";
constexpr auto kBound = std::chrono::seconds(10);

// Report 1: buttons 1..5, X, Y, wheel, each 8-bit relative.
const uint8_t kDescriptor[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
    0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03,
    0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08,
    0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0,
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> list(const std::string& dir) {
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

// The event node of the input device named `name`, under `base`.
std::optional<std::string> eventNodeNamed(const std::string& name) {
  for (const std::string& input : list("/sys/class/input")) {
    if (input.rfind("input", 0) != 0) continue;
    const std::string dir = "/sys/class/input/" + input;
    if (readFile(dir + "/name") != name + "\n") continue;
    for (const std::string& e : list(dir))
      if (e.rfind("event", 0) == 0) return "/dev/input/" + e;
  }
  return std::nullopt;
}

std::optional<std::string> hidrawNamed(const std::string& name) {
  for (const std::string& h : list("/sys/class/hidraw")) {
    const std::string uevent = readFile("/sys/class/hidraw/" + h + "/device/uevent");
    if (uevent.find("HID_NAME=" + name + "\n") != std::string::npos) return "/dev/" + h;
  }
  return std::nullopt;
}

struct Uhid {
  int fd = -1;
  Uhid() {
    fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), kName, sizeof ev.u.create2.name - 1);
    std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
    ev.u.create2.rd_size = sizeof kDescriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = 0x1209;
    ev.u.create2.product = 0x7E57;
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

std::string text(const std::vector<input_event>& events) {
  std::string s;
  for (const auto& e : events) {
    if (e.type == EV_MSC) continue;  // counters the kernel adds as it likes
    s += std::to_string(e.type) + "/" + std::to_string(e.code) + "/" + std::to_string(e.value) + " ";
  }
  return s;
}

struct Calls {
  std::mutex mutex;
  std::vector<int> deltas;
  std::vector<int> roads;
  static void mouse(void* ctx, int32_t, uint32_t message, const void* record, int32_t* blocked) {
    if (message != UI_WM_MOUSEWHEEL) return;
    auto* self = static_cast<Calls*>(ctx);
    const auto* r = static_cast<const UiMouseRecord*>(record);
    const int delta = int16_t(r->mouseData >> 16);
    std::lock_guard g(self->mutex);
    self->deltas.push_back(delta);
    *blocked = delta > 0 ? 1 : 0;
  }
  static void road(void* ctx, int32_t road, const char*) {
    auto* self = static_cast<Calls*>(ctx);
    std::lock_guard g(self->mutex);
    self->roads.push_back(road);
  }
};

TEST(EvdevRoad, TheGrabbedNodeGoesThroughTheCloneAndASwallowedNotchReachesNoOne) {
  if (::access("/dev/uhid", W_OK) != 0 || ::access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  Uhid mouse;
  ASSERT_GE(mouse.fd, 0) << std::strerror(errno);
  const auto hidraw = waitFor([] { return hidrawNamed(kName); });
  ASSERT_TRUE(hidraw) << "no hidraw node for the test mouse";
  const auto node = waitFor([] { return eventNodeNamed(kName); });
  ASSERT_TRUE(node) << "no event node for the test mouse (evdev loaded?)";
  ASSERT_TRUE(waitFor([&] { return ::access(node->c_str(), R_OK) == 0; }));
  Reader own(*node);
  ASSERT_GE(own.fd, 0);

  void* lib = ::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto setRoad = reinterpret_cast<UiSetMouseWheelRoadFn>(::dlsym(lib, "SetMouseWheelRoad"));
  auto enable = reinterpret_cast<UiEnableHookFn>(::dlsym(lib, "EnableMouseHook"));
  auto disable = reinterpret_cast<UiDisableHookFn>(::dlsym(lib, "DisableMouseHook"));
  ASSERT_TRUE(setRoad && enable && disable);

  Calls calls;
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(setRoad(nodes, 1, UI_WHEEL_UP, &Calls::road, &calls), 1);
  ASSERT_EQ(enable(&Calls::mouse, &calls, 0), 1);
  // Enable returns with the node taken and the clone made.
  const auto cloneNode = eventNodeNamed(kCloneName);
  ASSERT_TRUE(cloneNode) << "no clone once Enable returned";
  ASSERT_TRUE(waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; }));
  Reader clone(*cloneNode);
  ASSERT_GE(clone.fd, 0);
  {
    std::lock_guard g(calls.mutex);
    EXPECT_EQ(calls.roads, std::vector<int>{UI_ROAD_EVENT_NODE});
  }

  // A notch up is asked about and swallowed; the move after it shows the
  // clone had nothing before it.
  mouse.report(0, 0, 0, 1);
  mouse.report(0, 3, 0, 0);
  EXPECT_EQ(text(clone.frame()), "2/0/3 0/0/0 ");
  // Down passes unasked, with the move and the button of its frames.
  mouse.report(1, 5, -2, -1);
  EXPECT_EQ(text(clone.frame()), "1/272/1 2/0/5 2/1/-2 2/8/-1 2/11/-120 0/0/0 ");
  mouse.report(0, 0, 0, 0);
  EXPECT_EQ(text(clone.frame()), "1/272/0 0/0/0 ");
  {
    std::lock_guard g(calls.mutex);
    EXPECT_EQ(calls.deltas, std::vector<int>{120});
  }
  // The node's own readers saw none of it: it is ours.
  EXPECT_TRUE(own.idle());

  // The hook off: the clone goes, the node delivers to its readers again.
  ASSERT_EQ(disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  // The clone's end comes when the library's thread has let go of the node.
  mouse.report(0, 0, 0, 1);
  EXPECT_EQ(text(own.frame()), "2/8/1 2/11/120 0/0/0 ");
  ::dlclose(lib);
}

// An unplug removes the clone and says so; the mouse plugged in again is
// taken up by itself (the library follows the kernel's device events), its
// new node grabbed and passed on through a new clone.
TEST(EvdevRoad, AReplugIsTakenUpAndAnUnplugRemovesTheClone) {
  if (::access("/dev/uhid", W_OK) != 0 || ::access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  auto mouse = std::make_unique<Uhid>();
  ASSERT_GE(mouse->fd, 0) << std::strerror(errno);
  const auto hidraw = waitFor([] { return hidrawNamed(kName); });
  ASSERT_TRUE(hidraw);
  ASSERT_TRUE(waitFor([] { return eventNodeNamed(kName); }));

  void* lib = ::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto setRoad = reinterpret_cast<UiSetMouseWheelRoadFn>(::dlsym(lib, "SetMouseWheelRoad"));
  auto enable = reinterpret_cast<UiEnableHookFn>(::dlsym(lib, "EnableMouseHook"));
  auto disable = reinterpret_cast<UiDisableHookFn>(::dlsym(lib, "DisableMouseHook"));
  ASSERT_TRUE(setRoad && enable && disable);
  Calls calls;
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(setRoad(nodes, 1, UI_WHEEL_UP, &Calls::road, &calls), 1);
  ASSERT_EQ(enable(&Calls::mouse, &calls, 0), 1);
  ASSERT_TRUE(eventNodeNamed(kCloneName));

  mouse.reset();  // unplugged
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard g(calls.mutex);
    return calls.roads.size() >= 2;
  }));

  mouse = std::make_unique<Uhid>();  // plugged in again
  ASSERT_GE(mouse->fd, 0);
  const auto node = waitFor([] { return eventNodeNamed(kName); });
  ASSERT_TRUE(node);
  const auto cloneNode = waitFor([] { return eventNodeNamed(kCloneName); });
  ASSERT_TRUE(cloneNode) << "the new node was not taken up";
  ASSERT_TRUE(waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; }));
  Reader clone(*cloneNode);
  ASSERT_GE(clone.fd, 0);
  mouse->report(0, 0, 0, 1);
  mouse->report(0, 4, 0, 0);
  EXPECT_EQ(text(clone.frame()), "2/0/4 0/0/0 ");
  {
    std::lock_guard g(calls.mutex);
    EXPECT_EQ(calls.deltas, std::vector<int>{120});
    ASSERT_EQ(calls.roads.size(), 3u);
    EXPECT_EQ(calls.roads[0], UI_ROAD_EVENT_NODE);
    EXPECT_EQ(calls.roads[1], UI_ROAD_NOTHING);  // no X display in there
    EXPECT_EQ(calls.roads[2], UI_ROAD_EVENT_NODE);
  }
  ASSERT_EQ(disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
  ::dlclose(lib);
}

}  // namespace
