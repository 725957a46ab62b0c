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
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace uhidmouse;

// What the library told: the notches it took, the roads it reported.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> notches;
  std::vector<int> roads;
  std::vector<std::string> reasons;
  // While set, the notch procedure waits for it to be cleared: a monitor
  // whose hand-on is slow.
  bool blockNotches = false;
  int notchesStarted = 0;

  static void mouse(void*, int32_t, uint32_t, const void*, int32_t*) {}
  static void notch(void* ctx, int32_t delta) {
    auto* self = static_cast<Calls*>(ctx);
    std::unique_lock g(self->mutex);
    ++self->notchesStarted;
    self->changed.notify_all();
    self->changed.wait(g, [&] { return !self->blockNotches; });
    self->notches.push_back(delta);
    self->changed.notify_all();
  }
  static void road(void* ctx, int32_t road, const char* reason) {
    auto* self = static_cast<Calls*>(ctx);
    std::lock_guard g(self->mutex);
    self->roads.push_back(road);
    self->reasons.push_back(reason ? reason : "");
    self->changed.notify_all();
  }
  // Waits (bounded) until pred holds under the lock.
  template <typename F>
  bool waitUntil(F pred) {
    std::unique_lock g(mutex);
    return changed.wait_for(g, kBound, [&] { return pred(); });
  }
  void unblock() {
    std::lock_guard g(mutex);
    blockNotches = false;
    changed.notify_all();
  }
};

// The test's look at the road's moments (UiHookTestSetProbe): stage 0 just
// before a grab, 1 once it was tried, 2 as a let-go begins, 3 once the
// road followed a Disable.
using ProbeFn = void (*)(void*, int32_t);
using SetProbeFn = void (*)(ProbeFn, void*);

// The library, unloaded (its thread joined) when the test ends, before the
// test's objects its calls may still reach go.
struct Library {
  void* handle = ::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  UiSetMouseWheelRoadFn setRoad = handle ? reinterpret_cast<UiSetMouseWheelRoadFn>(::dlsym(handle, "SetMouseWheelRoad")) : nullptr;
  UiEnableHookFn enable = handle ? reinterpret_cast<UiEnableHookFn>(::dlsym(handle, "EnableMouseHook")) : nullptr;
  UiDisableHookFn disable = handle ? reinterpret_cast<UiDisableHookFn>(::dlsym(handle, "DisableMouseHook")) : nullptr;
  SetProbeFn setProbe = handle ? reinterpret_cast<SetProbeFn>(::dlsym(handle, "UiHookTestSetProbe")) : nullptr;
  ~Library() {
    if (handle) ::dlclose(handle);
  }
};

// The kernel's name of the input device called `name` ("input7"); the
// kernel never gives a number twice, so the same name is the same device.
std::optional<std::string> inputNamed(const std::string& name) {
  for (const std::string& input : list("/sys/class/input")) {
    if (input.rfind("input", 0) != 0) continue;
    if (readFile("/sys/class/input/" + input + "/name") == name + "\n") return input;
  }
  return std::nullopt;
}

int highestInputNumber() {
  int highest = -1;
  for (const std::string& input : list("/sys/class/input"))
    if (input.rfind("input", 0) == 0) highest = std::max(highest, std::atoi(input.c_str() + 5));
  return highest;
}

int clonesPresent() {
  int count = 0;
  for (const std::string& input : list("/sys/class/input"))
    if (input.rfind("input", 0) == 0 && readFile("/sys/class/input/" + input + "/name") == std::string(kCloneName) + "\n")
      ++count;
  return count;
}

// Each test its own mouse: a uhid device with a name and product of its
// own (a device of an earlier test may still be on its way out of sysfs),
// a reader of its event node beside the library's, and the library.
class EvdevRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
    ::unsetenv("DISPLAY");  // no X display to fall back on in there
    static int serial = 0;
    ++serial;
    name_ = "EvdevRoad mouse " + std::to_string(serial);
    product_ = uint16_t(0x7E50 + serial);
    mouse_ = std::make_unique<Uhid>(name_, product_);
    ASSERT_GE(mouse_->fd, 0) << std::strerror(errno);
    const auto hidraw = waitFor([&] { return hidrawNamed(name_); });
    ASSERT_TRUE(hidraw) << "no hidraw node for the test mouse";
    hidraw_ = *hidraw;
    const auto node = waitFor([&] { return eventNodeNamed(name_); });
    ASSERT_TRUE(node) << "no event node for the test mouse (evdev loaded?)";
    node_ = *node;
    ASSERT_TRUE(waitFor([&] { return ::access(node_.c_str(), R_OK) == 0; }));
    own_ = std::make_unique<Reader>(node_);
    ASSERT_GE(own_->fd, 0);
    lib_ = std::make_unique<Library>();
    ASSERT_TRUE(lib_->setRoad && lib_->enable && lib_->disable && lib_->setProbe) << ::dlerror();
  }

  void TearDown() override {
    if (calls_.blockNotches) calls_.unblock();
    lib_.reset();  // the library first: it may still call into calls_
  }

  int32_t setRoad(uint32_t directions) {
    const char* nodes[] = {hidraw_.c_str()};
    return lib_->setRoad(nodes, directions ? 1 : 0, directions, &Calls::notch, &Calls::road, &calls_);
  }

  // The road asked for and the hook on; Enable returns with the clone made.
  void start(uint32_t directions = UI_WHEEL_UP) {
    ASSERT_EQ(setRoad(directions), 1);
    ASSERT_EQ(lib_->enable(&Calls::mouse, &calls_, 0), 1);
  }

  // A reader of the clone, once it is there.
  std::unique_ptr<Reader> cloneReader() {
    const auto cloneNode = waitFor([] { return eventNodeNamed(kCloneName); });
    if (!cloneNode) return nullptr;
    if (!waitFor([&] { return ::access(cloneNode->c_str(), R_OK) == 0; })) return nullptr;
    auto r = std::make_unique<Reader>(*cloneNode);
    if (r->fd < 0) return nullptr;
    return r;
  }

  std::vector<int> notches() {
    std::lock_guard g(calls_.mutex);
    return calls_.notches;
  }

  Calls calls_;
  std::string name_;
  uint16_t product_ = 0;
  std::unique_ptr<Uhid> mouse_;
  std::string hidraw_;
  std::string node_;
  std::unique_ptr<Reader> own_;
  std::unique_ptr<Library> lib_;
};

TEST_F(EvdevRoad, TheGrabbedNodeGoesThroughTheCloneAndASwallowedNotchReachesNoOne) {
  start();
  // Enable returns with the node taken and the clone made.
  ASSERT_TRUE(eventNodeNamed(kCloneName)) << "no clone once Enable returned";
  auto clone = cloneReader();
  ASSERT_TRUE(clone);
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads, std::vector<int>{UI_ROAD_EVENT_NODE});
  }

  // A notch up is taken and handed on; the move after it shows the clone
  // had nothing before it.
  mouse_->report(0, 0, 0, 1);
  mouse_->report(0, 3, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/3 0/0/0 ");
  // Down passes, with the move and the button of its frames.
  mouse_->report(1, 5, -2, -1);
  EXPECT_EQ(text(clone->frame()), "1/272/1 2/0/5 2/1/-2 2/8/-1 2/11/-120 0/0/0 ");
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  EXPECT_EQ(notches(), std::vector<int>{120});
  // The node's own readers saw none of it: it is ours.
  EXPECT_TRUE(own_->idle());

  // The hook off: the clone goes, the node delivers to its readers again.
  ASSERT_EQ(lib_->disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  // The clone's end comes when the library's thread has let go of the node.
  mouse_->report(0, 0, 0, 1);
  EXPECT_EQ(text(own_->frame()), "2/8/1 2/11/120 0/0/0 ");
}

// An unplug removes the clone and says so; the mouse plugged in again is
// taken up by itself (the library follows the kernel's device events), its
// new node grabbed and passed on through a new clone.
TEST_F(EvdevRoad, AReplugIsTakenUpAndAnUnplugRemovesTheClone) {
  start();
  ASSERT_TRUE(eventNodeNamed(kCloneName));

  own_.reset();
  mouse_.reset();  // unplugged
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  EXPECT_TRUE(calls_.waitUntil([&] { return calls_.roads.size() >= 2; }));

  mouse_ = std::make_unique<Uhid>(name_, product_);  // plugged in again
  ASSERT_GE(mouse_->fd, 0);
  ASSERT_TRUE(waitFor([&] { return eventNodeNamed(name_); }));
  auto clone = cloneReader();
  ASSERT_TRUE(clone) << "the new node was not taken up";
  mouse_->report(0, 0, 0, 1);
  mouse_->report(0, 4, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/4 0/0/0 ");
  EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.notches, std::vector<int>{120});
    ASSERT_EQ(calls_.roads.size(), 3u);
    EXPECT_EQ(calls_.roads[0], UI_ROAD_EVENT_NODE);
    EXPECT_EQ(calls_.roads[1], UI_ROAD_NOTHING);  // no X display in there
    EXPECT_EQ(calls_.roads[2], UI_ROAD_EVENT_NODE);
  }
  ASSERT_EQ(lib_->disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
}

// A button held when the remap begins went down on the node: its release
// comes from there too, and only then is the node taken.
TEST_F(EvdevRoad, AButtonHeldWhenTheRemapBeginsIsReleasedOnItsOwnNode) {
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/1 0/0/0 ");

  start();
  // The node is not taken while the button is down: no clone yet.
  EXPECT_FALSE(eventNodeNamed(kCloneName).has_value());

  // The release reaches the node's readers, who saw the press.
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/0 0/0/0 ");
  // The node is taken (and the clone made) once the library has read that
  // release.
  auto clone = cloneReader();
  ASSERT_TRUE(clone) << "the node was never taken";
  // The node is ours: the notch is taken, the move goes through the clone,
  // the node's readers see neither.
  mouse_->report(0, 0, 0, 1);
  mouse_->report(0, 2, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/2 0/0/0 ");
  EXPECT_TRUE(own_->idle());
  EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  EXPECT_EQ(notches(), std::vector<int>{120});
  ASSERT_EQ(lib_->disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
}

// A node another program holds for itself cannot be ours. The grab comes
// before the clone, so no device is made for it, however long it is held;
// the node is tried again every few seconds (not on every device event,
// our own included), the road says why once, and the node is taken up
// within a few seconds once the other program lets go.
TEST_F(EvdevRoad, ANodeAnotherProgramHoldsMakesNoDeviceAndIsTakenUpOnceFree) {
  Reader other(node_);
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(::ioctl(other.fd, EVIOCGRAB, 1), 0);
  // Every attempt opens the node: counted by the kernel's file events.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, node_.c_str(), IN_OPEN), 0);
  const int highestBefore = highestInputNumber();

  const auto began = std::chrono::steady_clock::now();
  start();
  EXPECT_FALSE(eventNodeNamed(kCloneName).has_value());
  {
    std::lock_guard g(calls_.mutex);
    ASSERT_EQ(calls_.roads.size(), 1u);
    EXPECT_EQ(calls_.roads[0], UI_ROAD_NOTHING);
    EXPECT_EQ(calls_.reasons[0], "cannot grab " + node_ + ": Device or resource busy");
  }
  // Everything stays with the program that holds it, while we watch the
  // library's attempts for a while.
  mouse_->report(0, 0, 0, 1);
  EXPECT_EQ(text(other.frame()), "2/8/1 2/11/120 0/0/0 ");
  int opens = 0;
  const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(watchUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, 1, int(left.count()));
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(watch, buf, sizeof buf)) > 0)
      for (char* at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) ++opens;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ::close(watch);
  // Each attempt opens the node twice (a witness and the reader); one at
  // the start and one every two seconds at most, one more for the edges.
  const int attempts = (opens + 1) / 2;
  EXPECT_LE(attempts, 2 + int(seconds / 2)) << opens << " opens in " << seconds << " s";
  EXPECT_EQ(highestInputNumber(), highestBefore) << "input devices were made for a node we could not have";
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads.size(), 1u) << "the road was told more than once";
  }

  // The other program lets go: the node is ours within a few seconds.
  ASSERT_EQ(::ioctl(other.fd, EVIOCGRAB, 0), 0);
  auto clone = cloneReader();
  ASSERT_TRUE(clone) << "the node was not taken up once free";
  mouse_->report(0, 0, 0, 1);
  mouse_->report(0, 6, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/6 0/0/0 ");
  EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads, (std::vector<int>{UI_ROAD_NOTHING, UI_ROAD_EVENT_NODE}));
  }
  EXPECT_EQ(clonesPresent(), 1);
  ASSERT_EQ(lib_->disable(), 1);
}

// One clone for as long as the remap lasts: a change of the remapped
// directions, and a Disable followed by an Enable (a hook set up again),
// keep the grab and the clone; the kernel never reuses an input number, so
// the same number is the same device.
TEST_F(EvdevRoad, ADirectionsChangeAndAHookSetUpAgainKeepTheSameClone) {
  start(UI_WHEEL_UP);
  const auto first = inputNamed(kCloneName);
  ASSERT_TRUE(first);
  auto clone = cloneReader();
  ASSERT_TRUE(clone);

  // Down instead of up; an Enable returns once the library followed.
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enable(&Calls::mouse, &calls_, 0), 1);
  EXPECT_EQ(inputNamed(kCloneName), first) << "a change of directions made a new clone";
  mouse_->report(0, 0, 0, -1);
  mouse_->report(0, 0, 0, 1);
  EXPECT_EQ(text(clone->frame()), "2/8/1 2/11/120 0/0/0 ");
  EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  EXPECT_EQ(notches(), std::vector<int>{-120});

  // The hook set up again, as the monitor may do for a remap that stays,
  // each time with the library's thread through the Disable before the
  // Enable comes: nothing held, then in a drag.
  struct Offs {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    static void probe(void* ctx, int32_t stage) {
      if (stage != 3) return;
      auto* self = static_cast<Offs*>(ctx);
      std::lock_guard g(self->mutex);
      ++self->count;
      self->changed.notify_all();
    }
    bool waitFor(int n) {
      std::unique_lock g(mutex);
      return changed.wait_for(g, kBound, [&] { return count >= n; });
    }
  } offs;
  lib_->setProbe(&Offs::probe, &offs);
  ASSERT_EQ(lib_->disable(), 1);
  ASSERT_TRUE(offs.waitFor(1));
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enable(&Calls::mouse, &calls_, 0), 1);
  EXPECT_EQ(inputNamed(kCloneName), first) << "a Disable and an Enable made a new clone";
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  ASSERT_EQ(lib_->disable(), 1);
  ASSERT_TRUE(offs.waitFor(2));
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enable(&Calls::mouse, &calls_, 0), 1);
  lib_->setProbe(nullptr, nullptr);
  EXPECT_EQ(inputNamed(kCloneName), first) << "a Disable and an Enable in a drag made a new clone";
  EXPECT_EQ(clonesPresent(), 1);
  // The drag goes on: its release comes from where its press came.
  mouse_->report(0, 2, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 2/0/2 0/0/0 ");
  EXPECT_TRUE(own_->idle());
  ASSERT_EQ(lib_->disable(), 1);
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); }));
}

// The remap ends while a button is down: the node stays ours until the
// user lets go of it, so the release comes from the clone, where its press
// went; only then is the node let go and the clone removed.
TEST_F(EvdevRoad, AButtonHeldThroughALetGoIsReleasedOnTheClone) {
  start();
  auto clone = cloneReader();
  ASSERT_TRUE(clone);
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");

  ASSERT_EQ(setRoad(0), 1);  // the remap ends
  // A Disable and an Enable wait for the library's thread; it does not
  // wait for the user.
  ASSERT_EQ(lib_->disable(), 1);
  ASSERT_EQ(lib_->enable(&Calls::mouse, &calls_, 0), 1);
  mouse_->report(1, 3, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/3 0/0/0 ");
  EXPECT_EQ(clonesPresent(), 1);
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  // The node's own readers saw neither the press nor its release, and
  // have the node again.
  mouse_->report(0, 4, 0, 0);
  EXPECT_EQ(text(own_->frame()), "2/0/4 0/0/0 ");
  ASSERT_EQ(lib_->disable(), 1);
}

// Frames already queued on the node when the road lets go reach the
// programs through the clone before it goes: none is lost. The last of
// them presses a button, so the let-go waits for its release (the clone's
// readers get to read them all) and shows that it read them all first.
TEST_F(EvdevRoad, FramesQueuedAtALetGoArePassedOn) {
  struct Queue {
    Uhid* mouse;
    static void probe(void* ctx, int32_t stage) {
      if (stage != 2) return;
      // The library's thread is about to read what is queued: queue more.
      auto* self = static_cast<Queue*>(ctx);
      for (int i = 1; i <= 20; ++i) self->mouse->report(0, int8_t(i), 0, 0);
      self->mouse->report(1, 0, 0, 0);
    }
  } queue{mouse_.get()};
  lib_->setProbe(&Queue::probe, &queue);
  start();
  auto clone = cloneReader();
  ASSERT_TRUE(clone);
  ASSERT_EQ(setRoad(0), 1);  // the remap ends: the let-go begins at once
  for (int i = 1; i <= 20; ++i)
    ASSERT_EQ(text(clone->frame()), "2/0/" + std::to_string(i) + " 0/0/0 ") << "frame " << i;
  ASSERT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  EXPECT_EQ(clonesPresent(), 1);
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(waitFor([] { return !eventNodeNamed(kCloneName).has_value(); })) << "the clone stayed";
  EXPECT_TRUE(own_->idle());
  lib_->setProbe(nullptr, nullptr);
  ASSERT_EQ(lib_->disable(), 1);
}

// A press that comes after the library read the held buttons and before
// its grab reached the node's readers: its release must reach them too, so
// the library lets the node go again until the button is up, and only then
// takes it and makes the clone.
TEST_F(EvdevRoad, APressBetweenTheReadAndTheGrabIsReleasedOnTheNode) {
  struct Between {
    Uhid* mouse;
    std::mutex mutex;
    std::condition_variable changed;
    int attempts = 0;
    static void probe(void* ctx, int32_t stage) {
      auto* self = static_cast<Between*>(ctx);
      std::lock_guard g(self->mutex);
      if (stage == 0 && self->attempts == 0) self->mouse->report(1, 0, 0, 0);
      if (stage == 1) ++self->attempts;
      self->changed.notify_all();
    }
  } between{mouse_.get(), {}, {}, 0};
  lib_->setProbe(&Between::probe, &between);
  start();
  EXPECT_EQ(text(own_->frame()), "1/272/1 0/0/0 ");
  {
    std::unique_lock g(between.mutex);
    ASSERT_TRUE(between.changed.wait_for(g, kBound, [&] { return between.attempts >= 1; }));
  }
  EXPECT_FALSE(eventNodeNamed(kCloneName).has_value()) << "a clone while the button is down on the node";
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/0 0/0/0 ") << "the release did not reach the node's readers";
  auto clone = cloneReader();
  ASSERT_TRUE(clone) << "the node was not taken once the button was up";
  mouse_->report(0, 7, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/7 0/0/0 ");
  EXPECT_TRUE(own_->idle());
  lib_->setProbe(nullptr, nullptr);
  ASSERT_EQ(lib_->disable(), 1);
}

// The road never waits for the monitor: a notch procedure that does not
// return yet holds up no frame, and every notch reaches it once it does.
TEST_F(EvdevRoad, ANotchWhileTheNotchProcedureIsBusyIsTakenAndFramesFlow) {
  start();
  auto clone = cloneReader();
  ASSERT_TRUE(clone);
  {
    std::lock_guard g(calls_.mutex);
    calls_.blockNotches = true;
  }
  mouse_->report(0, 0, 0, 1);
  ASSERT_TRUE(calls_.waitUntil([&] { return calls_.notchesStarted == 1; }));
  for (int i = 1; i <= 50; ++i) {
    mouse_->report(0, int8_t(i), 0, i == 25 ? 1 : 0);
    ASSERT_EQ(text(clone->frame()), "2/0/" + std::to_string(i) + " 0/0/0 ") << "frame " << i;
  }
  EXPECT_TRUE(own_->idle());
  EXPECT_TRUE(notches().empty());
  calls_.unblock();
  EXPECT_TRUE(calls_.waitUntil([&] { return calls_.notches.size() == 2; }));
  EXPECT_EQ(notches(), (std::vector<int>{120, 120}));
  ASSERT_EQ(lib_->disable(), 1);
}

}  // namespace
