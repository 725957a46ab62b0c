// The real libuiHook.so on a real kernel: a uhid mouse of the test's own,
// its event node grabbed and passed on through the clone while the mouse
// hook is on, the node let go and the clone gone once it is off. Needs
// /dev/uhid, /dev/uinput and evdev (the kernel checks give them); skipped
// elsewhere.
#include "hooklib/tests/UhidMouse.h"
#include "hooklib/uiHookApi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/ioctl.h>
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

using namespace uhidmouse;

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

// The library, unloaded (its thread joined) when the test ends, before the
// test's objects its calls may still reach go.
struct Library {
  void* handle = ::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  UiSetMouseWheelRoadFn setRoad = handle ? reinterpret_cast<UiSetMouseWheelRoadFn>(::dlsym(handle, "SetMouseWheelRoad")) : nullptr;
  UiEnableHookFn enable = handle ? reinterpret_cast<UiEnableHookFn>(::dlsym(handle, "EnableMouseHook")) : nullptr;
  UiDisableHookFn disable = handle ? reinterpret_cast<UiDisableHookFn>(::dlsym(handle, "DisableMouseHook")) : nullptr;
  ~Library() {
    if (handle) ::dlclose(handle);
  }
};

TEST(EvdevRoad, TheGrabbedNodeGoesThroughTheCloneAndASwallowedNotchReachesNoOne) {
  if (::access("/dev/uhid", W_OK) != 0 || ::access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  const std::string name = "EvdevRoad mouse 1";
  Uhid mouse(name, 0x7E51);
  ASSERT_GE(mouse.fd, 0) << std::strerror(errno);
  const auto hidraw = waitFor([&] { return hidrawNamed(name); });
  ASSERT_TRUE(hidraw) << "no hidraw node for the test mouse";
  const auto node = waitFor([&] { return eventNodeNamed(name); });
  ASSERT_TRUE(node) << "no event node for the test mouse (evdev loaded?)";
  ASSERT_TRUE(waitFor([&] { return ::access(node->c_str(), R_OK) == 0; }));
  Reader own(*node);
  ASSERT_GE(own.fd, 0);

  Calls calls;
  Library lib;
  ASSERT_TRUE(lib.setRoad && lib.enable && lib.disable) << ::dlerror();
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(lib.setRoad(nodes, 1, UI_WHEEL_UP, nullptr, &Calls::road, &calls), 1);
  ASSERT_EQ(lib.enable(&Calls::mouse, &calls, 0), 1);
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
  ASSERT_EQ(lib.disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  // The clone's end comes when the library's thread has let go of the node.
  mouse.report(0, 0, 0, 1);
  EXPECT_EQ(text(own.frame()), "2/8/1 2/11/120 0/0/0 ");
}

// An unplug removes the clone and says so; the mouse plugged in again is
// taken up by itself (the library follows the kernel's device events), its
// new node grabbed and passed on through a new clone.
TEST(EvdevRoad, AReplugIsTakenUpAndAnUnplugRemovesTheClone) {
  if (::access("/dev/uhid", W_OK) != 0 || ::access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  const std::string name = "EvdevRoad mouse 2";
  auto mouse = std::make_unique<Uhid>(name, 0x7E52);
  ASSERT_GE(mouse->fd, 0) << std::strerror(errno);
  const auto hidraw = waitFor([&] { return hidrawNamed(name); });
  ASSERT_TRUE(hidraw);
  ASSERT_TRUE(waitFor([&] { return eventNodeNamed(name); }));

  Calls calls;
  Library lib;
  ASSERT_TRUE(lib.setRoad && lib.enable && lib.disable) << ::dlerror();
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(lib.setRoad(nodes, 1, UI_WHEEL_UP, nullptr, &Calls::road, &calls), 1);
  ASSERT_EQ(lib.enable(&Calls::mouse, &calls, 0), 1);
  ASSERT_TRUE(eventNodeNamed(kCloneName));

  mouse.reset();  // unplugged
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard g(calls.mutex);
    return calls.roads.size() >= 2;
  }));

  mouse = std::make_unique<Uhid>(name, 0x7E52);  // plugged in again
  ASSERT_GE(mouse->fd, 0);
  const auto node = waitFor([&] { return eventNodeNamed(name); });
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
  ASSERT_EQ(lib.disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
}


// A button held when the remap begins went down on the node: its release
// comes from there too, and only then is the node taken.
TEST(EvdevRoad, AButtonHeldWhenTheRemapBeginsIsReleasedOnItsOwnNode) {
  if (!usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  const std::string name = "EvdevRoad mouse 3";
  Uhid mouse(name, 0x7E53);
  ASSERT_GE(mouse.fd, 0);
  const auto hidraw = waitFor([&] { return hidrawNamed(name); });
  ASSERT_TRUE(hidraw);
  const auto node = waitFor([&] { return eventNodeNamed(name); });
  ASSERT_TRUE(node);
  ASSERT_TRUE(waitFor([&] { return ::access(node->c_str(), R_OK) == 0; }));
  Reader own(*node);
  ASSERT_GE(own.fd, 0);
  mouse.report(1, 0, 0, 0);
  EXPECT_EQ(text(own.frame()), "1/272/1 0/0/0 ");

  Calls calls;
  Library lib;
  ASSERT_TRUE(lib.setRoad && lib.enable && lib.disable) << ::dlerror();
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(lib.setRoad(nodes, 1, UI_WHEEL_UP, nullptr, &Calls::road, &calls), 1);
  ASSERT_EQ(lib.enable(&Calls::mouse, &calls, 0), 1);
  const auto cloneNode = eventNodeNamed(kCloneName);
  ASSERT_TRUE(cloneNode);
  ASSERT_TRUE(waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; }));
  Reader clone(*cloneNode);
  ASSERT_GE(clone.fd, 0);

  // The release reaches the node's readers, who saw the press.
  mouse.report(0, 0, 0, 0);
  EXPECT_EQ(text(own.frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(clone.idle());
  // The node is taken once the library has read that release: a move at a
  // time shows where the frames go now, the node or the clone.
  // Bounded by time, not by a count of moves: a busy machine may leave the
  // library's thread waiting for the processor through many of them.
  bool ours = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ours && std::chrono::steady_clock::now() < giveUp) {
    mouse.report(0, 1, 0, 0);
    pollfd p[2] = {{own.fd, POLLIN, 0}, {clone.fd, POLLIN, 0}};
    ASSERT_GT(::poll(p, 2, 10000), 0);
    if (p[0].revents & POLLIN) {
      EXPECT_EQ(text(own.frame()), "2/0/1 0/0/0 ");
    }
    if (p[1].revents & POLLIN) {
      EXPECT_EQ(text(clone.frame()), "2/0/1 0/0/0 ");
      ours = true;
    }
  }
  ASSERT_TRUE(ours) << "the node was never taken";
  // The node is ours: the notch is swallowed, the move goes through the
  // clone, the node's readers see neither.
  mouse.report(0, 0, 0, 1);
  mouse.report(0, 2, 0, 0);
  EXPECT_EQ(text(clone.frame()), "2/0/2 0/0/0 ");
  EXPECT_TRUE(own.idle());
  {
    std::lock_guard g(calls.mutex);
    EXPECT_EQ(calls.deltas, std::vector<int>{120});
  }
  ASSERT_EQ(lib.disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
}

// A node another program holds for itself cannot be ours: no clone, and
// the road says why (here with no X display to fall back on).
TEST(EvdevRoad, ANodeAnotherProgramHoldsLeavesTheWheelToTheFallback) {
  if (!usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  ::unsetenv("DISPLAY");
  const std::string name = "EvdevRoad mouse 4";
  Uhid mouse(name, 0x7E54);
  ASSERT_GE(mouse.fd, 0);
  const auto hidraw = waitFor([&] { return hidrawNamed(name); });
  ASSERT_TRUE(hidraw);
  const auto node = waitFor([&] { return eventNodeNamed(name); });
  ASSERT_TRUE(node);
  ASSERT_TRUE(waitFor([&] { return ::access(node->c_str(), R_OK) == 0; }));
  Reader other(*node);
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(::ioctl(other.fd, EVIOCGRAB, 1), 0);

  struct Told {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> roads;
    static void road(void* ctx, int32_t road, const char* reason) {
      auto* self = static_cast<Told*>(ctx);
      std::lock_guard g(self->mutex);
      self->roads.emplace_back(road, reason);
    }
  } told;
  Calls calls;
  Library lib;
  ASSERT_TRUE(lib.setRoad && lib.enable && lib.disable) << ::dlerror();
  const char* nodes[] = {hidraw->c_str()};
  ASSERT_EQ(lib.setRoad(nodes, 1, UI_WHEEL_UP, nullptr, &Told::road, &told), 1);
  ASSERT_EQ(lib.enable(&Calls::mouse, &calls, 0), 1);
  EXPECT_FALSE(eventNodeNamed(kCloneName).has_value());
  {
    std::lock_guard g(told.mutex);
    ASSERT_EQ(told.roads.size(), 1u);
    EXPECT_EQ(told.roads[0].first, UI_ROAD_NOTHING);
    EXPECT_EQ(told.roads[0].second, "cannot grab " + *node + ": Device or resource busy");
  }
  // Everything stays with the program that holds it.
  mouse.report(0, 0, 0, 1);
  EXPECT_EQ(text(other.frame()), "2/8/1 2/11/120 0/0/0 ");
  ASSERT_EQ(lib.disable(), 1);
}

}  // namespace
