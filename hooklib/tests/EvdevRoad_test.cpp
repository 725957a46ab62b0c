// The real libuiHook.so on a real kernel: a uhid mouse of the test's own,
// its event node grabbed and passed on through the clone while the mouse
// hook is on, the node let go and the clone gone once it is off. Needs
// /dev/uhid, /dev/uinput and evdev (the kernel checks give them); skipped
// elsewhere.
#include "hooklib/tests/LoadedLibrary.h"
#include "hooklib/tests/UhidMouse.h"
#include "hooklib/uiHookApi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/input.h>
#include <linux/kcmp.h>
#include <linux/netlink.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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

// The test's look at the road's moments (the library's probe): stage 0 just
// before a grab, 1 once it was tried, 2 as a let-go begins, 3 once the
// road followed a Disable. The library is unloaded (its thread joined) when
// the test ends, before the test's objects its calls may still reach go.
using Library = hooktest::LoadedLibrary;

int highestInputNumber() {
  int highest = -1;
  for (const std::string& input : list("/sys/class/input"))
    if (input.rfind("input", 0) == 0) highest = std::max(highest, std::atoi(input.c_str() + 5));
  return highest;
}

// Every open of a node, as the kernel's file events tell it, with the time
// it was seen.
class Opens {
 public:
  explicit Opens(const std::string& node) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, node.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Opens() {
    if (fd_ >= 0) ::close(fd_);
  }
  Opens(const Opens&) = delete;
  Opens& operator=(const Opens&) = delete;
  bool ok() const { return fd_ >= 0; }

  // The opens seen so far, and those until `until` (none: only those seen).
  std::vector<std::chrono::steady_clock::time_point> take(
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
    for (;;) {
      alignas(inotify_event) char buf[4096];
      ssize_t n;
      while ((n = ::read(fd_, buf, sizeof buf)) > 0)
        for (char* at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
          seen_.push_back(std::chrono::steady_clock::now());
      if (!until) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, int(left.count()) + 1);
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  std::vector<std::chrono::steady_clock::time_point> seen_;
};

// Another program that holds the node for itself (EVIOCGRAB), and what
// the library does meanwhile: every open of the node from then on, and the
// highest input number before, so that a device made for it shows.
struct HeldElsewhere {
  explicit HeldElsewhere(const std::string& node) : other(node), opens(node) {}
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  bool ok() const { return other.fd >= 0 && grabbed && opens.ok(); }

  Reader other;
  bool grabbed = other.fd >= 0 && ::ioctl(other.fd, EVIOCGRAB, 1) == 0;
  Opens opens;
  int highestBefore = highestInputNumber();
};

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
    ASSERT_TRUE(lib_->loaded()) << ::dlerror();
  }

  void TearDown() override {
    if (calls_.blockNotches) calls_.unblock();
    lib_.reset();  // the library first: it may still call into calls_
  }

  int32_t setRoad(uint32_t directions) {
    const char* nodes[] = {hidraw_.c_str()};
    return lib_->setRoad(nodes, directions ? 1 : 0, directions, &Calls::notch, &Calls::road, &calls_);
  }

  // The road asked for and the hook on. The node is taken once the clone
  // is made and announced: see held().
  void start(uint32_t directions = UI_WHEEL_UP) {
    ASSERT_EQ(setRoad(directions), 1);
    ASSERT_EQ(lib_->enableMouse(&Calls::mouse, &calls_, 0), 1);
  }

  // The kernel's name of the mouse's clone ("input7"); the kernel never
  // gives a number twice, so the same name is the same device.
  std::optional<std::string> cloneInput() const {
    const auto found = inputsNamed(name_, true);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  int clonesPresent() const { return int(inputsNamed(name_, true).size()); }
  std::optional<std::string> cloneNode() const { return cloneNodeOf(name_); }
  bool cloneGone() const { return waitFor([&] { return !cloneNode().has_value(); }); }

  // Until the road has said `times` times that it holds the node: it says
  // so as the grab is made.
  bool held(std::size_t times = 1) {
    return calls_.waitUntil(
        [&] { return std::size_t(std::count(calls_.roads.begin(), calls_.roads.end(), UI_ROAD_EVENT_NODE)) >= times; });
  }

  // Until the road holds the node (see held()), then a reader of its clone;
  // null, the failure said, when either does not come.
  std::unique_ptr<Reader> heldClone(const char* what = "the node was never taken", std::size_t times = 1) {
    if (!held(times)) {
      ADD_FAILURE() << what;
      return nullptr;
    }
    auto clone = cloneReader();
    if (!clone) ADD_FAILURE() << "no reader of the clone";
    return clone;
  }

  // A notch up, then a move: the notch taken (for the notch procedure
  // only), the move through the clone.
  void notchTakenMovePassed(Reader& clone, int8_t dx) {
    mouse_->report(0, 0, 0, 1);
    mouse_->report(0, dx, 0, 0);
    EXPECT_EQ(text(clone.frame()), "2/0/" + std::to_string(dx) + " 0/0/0 ");
    EXPECT_TRUE(calls_.waitUntil([&] { return !calls_.notches.empty(); }));
  }

  // A reader of the clone, once it is there.
  std::unique_ptr<Reader> cloneReader() {
    const auto cloneNode = waitFor([&] { return this->cloneNode(); });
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
  auto clone = heldClone();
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
  ASSERT_EQ(lib_->disableMouse(), 1);
  EXPECT_TRUE(cloneGone()) << "the clone stayed";
  // The clone's end comes when the library's thread has let go of the node.
  mouse_->report(0, 0, 0, 1);
  EXPECT_EQ(text(own_->frame()), "2/8/1 2/11/120 0/0/0 ");
}

// An unplug removes the clone and says so; the mouse plugged in again is
// taken up by itself (the library follows the kernel's device events), its
// new node grabbed and passed on through a new clone.
TEST_F(EvdevRoad, AReplugIsTakenUpAndAnUnplugRemovesTheClone) {
  start();
  ASSERT_TRUE(held());
  ASSERT_TRUE(cloneNode());

  own_.reset();
  mouse_.reset();  // unplugged
  EXPECT_TRUE(cloneGone()) << "the clone stayed";
  EXPECT_TRUE(calls_.waitUntil([&] { return calls_.roads.size() >= 2; }));

  mouse_ = std::make_unique<Uhid>(name_, product_);  // plugged in again
  ASSERT_GE(mouse_->fd, 0);
  ASSERT_TRUE(waitFor([&] { return eventNodeNamed(name_); }));
  auto clone = heldClone("the new node was not taken up", 2);
  ASSERT_TRUE(clone);
  notchTakenMovePassed(*clone, 4);
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.notches, std::vector<int>{120});
    ASSERT_EQ(calls_.roads.size(), 3u);
    EXPECT_EQ(calls_.roads[0], UI_ROAD_EVENT_NODE);
    EXPECT_EQ(calls_.roads[1], UI_ROAD_NOTHING);  // no X display in there
    EXPECT_EQ(calls_.roads[2], UI_ROAD_EVENT_NODE);
  }
  ASSERT_EQ(lib_->disableMouse(), 1);
  EXPECT_TRUE(cloneGone());
}

// A button held when the remap begins went down on the node: its release
// comes from there too, and only then is the node taken.
TEST_F(EvdevRoad, AButtonHeldWhenTheRemapBeginsIsReleasedOnItsOwnNode) {
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/1 0/0/0 ");

  start();
  // The node is not taken while the button is down: no clone yet, and the
  // wheel is not claimed (an X11 source would keep remapping it).
  EXPECT_FALSE(cloneNode().has_value());
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_TRUE(calls_.roads.empty()) << "the road claimed the wheel before it held the node";
  }

  // The release reaches the node's readers, who saw the press.
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/0 0/0/0 ");
  // The node is taken (and the clone made) once the library has read that
  // release.
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  // The node is ours: the notch is taken, the move goes through the clone,
  // the node's readers see neither.
  notchTakenMovePassed(*clone, 2);
  EXPECT_TRUE(own_->idle());
  EXPECT_EQ(notches(), std::vector<int>{120});
  ASSERT_EQ(lib_->disableMouse(), 1);
  EXPECT_TRUE(cloneGone());
}

// A node another program holds for itself cannot be ours. The grab comes
// before the clone, so no device is made for it, however long it is held;
// the node is tried again every few seconds (not on every device event,
// our own included), the road says why once, and the node is taken up
// within a few seconds once the other program lets go.
TEST_F(EvdevRoad, ANodeAnotherProgramHoldsMakesNoDeviceAndIsTakenUpOnceFree) {
  // Every attempt opens the node: counted by the kernel's file events.
  HeldElsewhere elsewhere(node_);
  ASSERT_TRUE(elsewhere.ok());
  Reader& other = elsewhere.other;

  const auto began = std::chrono::steady_clock::now();
  start();
  EXPECT_FALSE(cloneNode().has_value());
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
  const int count = int(elsewhere.opens.take(std::chrono::steady_clock::now() + std::chrono::seconds(5)).size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Each attempt opens the node twice (a witness and the reader); one at
  // the start and one every two seconds at most, one more for the edges.
  const int attempts = (count + 1) / 2;
  EXPECT_LE(attempts, 2 + int(seconds / 2)) << count << " opens in " << seconds << " s";
  EXPECT_EQ(highestInputNumber(), elsewhere.highestBefore) << "input devices were made for a node we could not have";
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads.size(), 1u) << "the road was told more than once";
  }

  // The other program lets go: the node is ours within a few seconds.
  ASSERT_EQ(::ioctl(other.fd, EVIOCGRAB, 0), 0);
  auto clone = heldClone("the node was not taken up once free");
  ASSERT_TRUE(clone);
  notchTakenMovePassed(*clone, 6);
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads, (std::vector<int>{UI_ROAD_NOTHING, UI_ROAD_EVENT_NODE}));
  }
  EXPECT_EQ(clonesPresent(), 1);
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// One clone for as long as the remap lasts: a change of the remapped
// directions, and a Disable followed by an Enable (a hook set up again),
// keep the grab and the clone; the kernel never reuses an input number, so
// the same number is the same device.
TEST_F(EvdevRoad, ADirectionsChangeAndAHookSetUpAgainKeepTheSameClone) {
  start(UI_WHEEL_UP);
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  const auto first = cloneInput();
  ASSERT_TRUE(first);

  // Down instead of up; an Enable returns once the library followed.
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enableMouse(&Calls::mouse, &calls_, 0), 1);
  EXPECT_EQ(cloneInput(), first) << "a change of directions made a new clone";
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
  ASSERT_EQ(lib_->disableMouse(), 1);
  ASSERT_TRUE(offs.waitFor(1));
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enableMouse(&Calls::mouse, &calls_, 0), 1);
  EXPECT_EQ(cloneInput(), first) << "a Disable and an Enable made a new clone";
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  ASSERT_EQ(lib_->disableMouse(), 1);
  ASSERT_TRUE(offs.waitFor(2));
  ASSERT_EQ(setRoad(UI_WHEEL_DOWN), 1);
  ASSERT_EQ(lib_->enableMouse(&Calls::mouse, &calls_, 0), 1);
  lib_->setProbe(nullptr, nullptr);
  EXPECT_EQ(cloneInput(), first) << "a Disable and an Enable in a drag made a new clone";
  EXPECT_EQ(clonesPresent(), 1);
  // The drag goes on: its release comes from where its press came.
  mouse_->report(0, 2, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 2/0/2 0/0/0 ");
  EXPECT_TRUE(own_->idle());
  ASSERT_EQ(lib_->disableMouse(), 1);
  EXPECT_TRUE(cloneGone());
}

// The remap ends while a button is down: the node stays ours until the
// user lets go of it, so the release comes from the clone, where its press
// went; only then is the node let go and the clone removed.
TEST_F(EvdevRoad, AButtonHeldThroughALetGoIsReleasedOnTheClone) {
  start();
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");

  ASSERT_EQ(setRoad(0), 1);  // the remap ends
  // A Disable and an Enable wait for the library's thread; it does not
  // wait for the user.
  ASSERT_EQ(lib_->disableMouse(), 1);
  ASSERT_EQ(lib_->enableMouse(&Calls::mouse, &calls_, 0), 1);
  mouse_->report(1, 3, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/3 0/0/0 ");
  EXPECT_EQ(clonesPresent(), 1);
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(cloneGone()) << "the clone stayed";
  // The node's own readers saw neither the press nor its release, and
  // have the node again.
  mouse_->report(0, 4, 0, 0);
  EXPECT_EQ(text(own_->frame()), "2/0/4 0/0/0 ");
  ASSERT_EQ(lib_->disableMouse(), 1);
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
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  ASSERT_EQ(setRoad(0), 1);  // the remap ends: the let-go begins at once
  for (int i = 1; i <= 20; ++i)
    ASSERT_EQ(text(clone->frame()), "2/0/" + std::to_string(i) + " 0/0/0 ") << "frame " << i;
  ASSERT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  EXPECT_EQ(clonesPresent(), 1);
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  EXPECT_TRUE(cloneGone()) << "the clone stayed";
  EXPECT_TRUE(own_->idle());
  lib_->setProbe(nullptr, nullptr);
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// A press that comes after the library read the held buttons and before
// its grab reached the node's readers: its release must reach them too, so
// the library lets the node go again until the button is up, and only then
// takes it and makes the clone.
TEST_F(EvdevRoad, APressBetweenTheReadAndTheGrabIsReleasedOnTheNode) {
  struct Between {
    Uhid* mouse;
    std::string node;
    int ownFd;
    std::mutex mutex;
    std::condition_variable changed;
    int attempts = 0;
    std::vector<int> before;  // dups of what the library had open on the node
    bool witnessKept = false;
    Between(Uhid* m, std::string n, int own) : mouse(m), node(std::move(n)), ownFd(own) {}
    ~Between() {
      for (const int fd : before) ::close(fd);
    }
    // Before the first attempt: a dup of each (it keeps the file alive, so
    // a file closed since is told from a new one). After it: the fds.
    std::vector<int> libraryFiles() {
      std::vector<int> fds;
      for (const std::string& name : list("/proc/self/fd")) {
        const int fd = std::atoi(name.c_str());
        if (fd == ownFd || std::find(before.begin(), before.end(), fd) != before.end()) continue;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, std::size_t(n)) != node) continue;
        fds.push_back(before.empty() && attempts == 0 ? ::dup(fd) : fd);
      }
      return fds;
    }
    static void probe(void* ctx, int32_t stage) {
      auto* self = static_cast<Between*>(ctx);
      std::lock_guard g(self->mutex);
      if (stage == 0 && self->attempts == 0) {
        self->mouse->report(1, 0, 0, 0);
        self->before = self->libraryFiles();
      }
      if (stage == 1 && ++self->attempts == 1) {
        // The files the library has open on the node after the grab let go
        // again: the witness of before among them, no new one.
        const auto after = self->libraryFiles();
        self->witnessKept = !self->before.empty();
        for (const int kept : self->before) {
          bool found = false;
          for (const int fd : after)
            if (::syscall(SYS_kcmp, ::getpid(), ::getpid(), KCMP_FILE, kept, fd) == 0) found = true;
          if (!found) self->witnessKept = false;
        }
      }
      self->changed.notify_all();
    }
  } between(mouse_.get(), node_, own_->fd);
  lib_->setProbe(&Between::probe, &between);
  start();
  EXPECT_EQ(text(own_->frame()), "1/272/1 0/0/0 ");
  {
    std::unique_lock g(between.mutex);
    ASSERT_TRUE(between.changed.wait_for(g, kBound, [&] { return between.attempts >= 1; }));
  }
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_TRUE(calls_.roads.empty()) << "the road claimed the wheel while the button was down on the node";
  }
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/0 0/0/0 ") << "the release did not reach the node's readers";
  auto clone = heldClone("the node was not taken once the button was up");
  ASSERT_TRUE(clone);
  mouse_->report(0, 7, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/7 0/0/0 ");
  EXPECT_TRUE(own_->idle());
  {
    std::lock_guard g(between.mutex);
    EXPECT_TRUE(between.witnessKept) << "a new witness was opened between the grab and its end";
  }
  lib_->setProbe(nullptr, nullptr);
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// The road never waits for the monitor: a notch procedure that does not
// return yet holds up no frame, and every notch reaches it once it does.
TEST_F(EvdevRoad, ANotchWhileTheNotchProcedureIsBusyIsTakenAndFramesFlow) {
  start();
  auto clone = heldClone();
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
  ASSERT_EQ(lib_->disableMouse(), 1);
}

}  // namespace

namespace {

using std::chrono::steady_clock;

// The pass-through device is the mouse for the desktop: the node's name,
// numbers, capabilities and properties; only its phys is its own (the
// node's with our suffix), and it is a uinput device.
TEST_F(EvdevRoad, TheCloneIsTheMouseSaveItsPhys) {
  start();
  ASSERT_TRUE(held());
  const auto clone = cloneInput();
  ASSERT_TRUE(clone) << "no device with our phys under /devices/virtual named " << name_;
  const std::string cloneDir = "/sys/class/input/" + *clone;
  const std::string nodeDir = "/sys/class/input/" + node_.substr(node_.rfind('/') + 1) + "/device";
  for (const char* attribute : {"name", "id/bustype", "id/vendor", "id/product", "id/version", "properties",
                                "capabilities/ev", "capabilities/key", "capabilities/rel", "capabilities/abs",
                                "capabilities/msc", "capabilities/sw", "capabilities/led", "capabilities/snd",
                                "capabilities/ff"})
    EXPECT_EQ(readFile(cloneDir + "/" + attribute), readFile(nodeDir + "/" + attribute)) << attribute;
  const std::string nodePhys = readFile(nodeDir + "/phys");
  const std::string clonePhys = readFile(cloneDir + "/phys");
  EXPECT_NE(clonePhys, nodePhys);
  const std::string own = nodePhys.size() > 1 ? nodePhys.substr(0, nodePhys.size() - 1) + "/" : std::string();
  EXPECT_EQ(clonePhys, own + kClonePhysSuffix + "\n");
  EXPECT_EQ(realPath(cloneDir).rfind("/sys/devices/virtual/input/", 0), 0u) << realPath(cloneDir);
  ASSERT_EQ(lib_->disableMouse(), 1);
  EXPECT_TRUE(cloneGone());
}

// A node another program holds is tried again with a growing pause: 2 s
// first, then longer each time (at most once a minute), each try a grab let
// go at once and no device.
TEST_F(EvdevRoad, AttemptsAtANodeAnotherProgramHoldsGrowApart) {
  HeldElsewhere elsewhere(node_);
  ASSERT_TRUE(elsewhere.ok());
  start();
  // Attempts at 0, 2, 6 and 14 s: the first four, watched for 20 s at most.
  std::vector<steady_clock::time_point> attempts;
  const auto until = steady_clock::now() + std::chrono::seconds(20);
  while (attempts.size() < 4 && steady_clock::now() < until) {
    attempts.clear();
    // The two opens of one attempt come together; attempts are seconds apart.
    for (const auto t : elsewhere.opens.take(std::min(until, steady_clock::now() + std::chrono::milliseconds(500))))
      if (attempts.empty() || t - attempts.back() > std::chrono::milliseconds(500)) attempts.push_back(t);
  }
  ASSERT_GE(attempts.size(), 4u) << "the node was not tried again";
  std::vector<double> gaps;
  for (std::size_t i = 1; i < attempts.size(); ++i)
    gaps.push_back(std::chrono::duration<double>(attempts[i] - attempts[i - 1]).count());
  std::string said;
  for (const double g : gaps) said += std::to_string(g) + " s ";
  EXPECT_GE(gaps[0], 1.5) << said;
  for (std::size_t i = 1; i < gaps.size(); ++i) EXPECT_GE(gaps[i], gaps[i - 1] * 1.5) << said;
  EXPECT_EQ(highestInputNumber(), elsewhere.highestBefore) << "input devices were made for a node we could not have";
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// The calling thread's effective capabilities; a thread it starts gets the
// same. Without CAP_DAC_OVERRIDE root opens a node of mode 000 no more than
// a user does.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  bool read() { return ::syscall(SYS_capget, &header, data) == 0; }
  bool write() { return ::syscall(SYS_capset, &header, data) == 0; }
};

// Every voluntary and involuntary switch of the process's threads but the
// calling one: how often the library's threads woke.
long wakeUpsOfOtherThreads() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  long total = 0;
  for (const std::string& task : list("/proc/self/task")) {
    if (task == self) continue;
    std::istringstream lines(readFile("/proc/self/task/" + task + "/status"));
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// A node the user may not open yet (the uinput part installed, the mouse's
// rule not yet applied) waits for udev's word: no wake-up meanwhile, and
// the "change" the install's trigger sends takes it up.
TEST_F(EvdevRoad, ANodeClosedToTheUserWaitsForUdevWithoutAWakeUp) {
  struct stat st {};
  ASSERT_EQ(::stat(node_.c_str(), &st), 0);
  Capabilities caps;
  ASSERT_TRUE(caps.read());
  const auto saved = caps;
  caps.data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  ASSERT_TRUE(caps.write());
  ASSERT_EQ(::chmod(node_.c_str(), 0), 0);
  struct Restore {
    std::string node;
    mode_t mode;
    Capabilities caps;
    ~Restore() {
      ::chmod(node.c_str(), mode);
      caps.write();
    }
  } restore{node_, st.st_mode & 07777, saved};

  start();
  {
    std::lock_guard g(calls_.mutex);
    ASSERT_EQ(calls_.roads.size(), 1u);
    EXPECT_EQ(calls_.reasons[0], "cannot open " + node_ + ": Permission denied");
  }
  const long before = wakeUpsOfOtherThreads();
  pollfd none{-1, 0, 0};
  ::poll(&none, 1, 10000);  // ten quiet seconds, watched
  EXPECT_EQ(wakeUpsOfOtherThreads() - before, 0) << "the road woke while nothing happened";

  // The rule applied, and udev told: the node is taken.
  ASSERT_EQ(::chmod(node_.c_str(), st.st_mode & 07777), 0);
  const std::string uevent = "/sys/class/input/" + node_.substr(node_.rfind('/') + 1) + "/uevent";
  std::ofstream(uevent) << "change";
  ASSERT_TRUE(held()) << "the node was not taken once udev told of it";
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// A take that waited for a button and then finds the node held by another
// program is tried again like any other.
TEST_F(EvdevRoad, ADeferredGrabThatIsRefusedIsTriedAgain) {
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/1 0/0/0 ");
  struct Other {
    std::string node;
    std::unique_ptr<Reader> reader;
    static void probe(void* ctx, int32_t stage) {
      auto* self = static_cast<Other*>(ctx);
      if (stage != 0 || self->reader) return;
      // Just before our grab, another program takes the node.
      self->reader = std::make_unique<Reader>(self->node);
      ::ioctl(self->reader->fd, EVIOCGRAB, 1);
    }
  } other{node_, nullptr};
  lib_->setProbe(&Other::probe, &other);
  start();
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(own_->frame()), "1/272/0 0/0/0 ");
  ASSERT_TRUE(calls_.waitUntil([&] { return !calls_.roads.empty(); }));
  {
    std::lock_guard g(calls_.mutex);
    EXPECT_EQ(calls_.roads[0], UI_ROAD_NOTHING);
    EXPECT_EQ(calls_.reasons[0], "cannot grab " + node_ + ": Device or resource busy");
  }
  lib_->setProbe(nullptr, nullptr);
  ASSERT_TRUE(other.reader);
  other.reader.reset();  // lets go
  auto clone = heldClone("the refused grab was not tried again");
  ASSERT_TRUE(clone);
  mouse_->report(0, 8, 0, 0);
  EXPECT_EQ(text(clone->frame()), "2/0/8 0/0/0 ");
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// A reader of uevents, as a desktop has one: it opens the clone's event
// node the moment its "add" is told. Without a udev daemon (the kernel
// checks) that is the kernel's word.
class Desktop {
 public:
  explicit Desktop(std::string mouseName) : name_(std::move(mouseName)) {
    sock_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;
    if (sock_ >= 0 && ::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(sock_);
      sock_ = -1;
    }
    if (sock_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Desktop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (sock_ >= 0) ::close(sock_);
  }
  bool ok() const { return sock_ >= 0; }
  // Until the clone is open, at most `bound`.
  bool waitOpen(std::chrono::milliseconds bound) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, bound, [&] { return clone_ != nullptr; });
  }
  // Every (x, y) of the clone's frames so far.
  std::vector<std::pair<int, int>> frames() {
    std::lock_guard g(mutex_);
    return frames_;
  }
  bool dropped() {
    std::lock_guard g(mutex_);
    return dropped_;
  }

 private:
  void run() {
    std::pair<int, int> xy{0, 0};
    while (!stop_) {
      pollfd p[2] = {{sock_, POLLIN, 0}, {-1, POLLIN, 0}};
      {
        std::lock_guard g(mutex_);
        if (clone_) p[1].fd = clone_->fd;
      }
      ::poll(p, 2, 20);
      if (p[0].revents & POLLIN) {
        char buf[8192];
        const ssize_t n = ::recv(sock_, buf, sizeof buf - 1, 0);
        // "add@/devices/virtual/input/input12/event7"
        const std::string head = n > 0 ? std::string(buf, strnlen(buf, std::size_t(n))) : std::string();
        const std::string prefix = "add@/devices/virtual/input/";
        const auto event = head.rfind("/event");
        if (head.rfind(prefix, 0) == 0 && event != std::string::npos) {
          const std::string input = head.substr(prefix.size(), event - prefix.size());
          if (readFile("/sys/class/input/" + input + "/name") == name_ + "\n" && isClone(input)) {
            auto r = std::make_unique<Reader>("/dev/input" + head.substr(event));
            std::lock_guard g(mutex_);
            if (r->fd >= 0 && !clone_) clone_ = std::move(r);
            changed_.notify_all();
          }
        }
      }
      if (p[1].fd >= 0 && (p[1].revents & POLLIN)) {
        input_event ev{};
        while (::read(p[1].fd, &ev, sizeof ev) == ssize_t(sizeof ev)) {
          std::lock_guard g(mutex_);
          if (ev.type == EV_REL && ev.code == REL_X) xy.first = ev.value;
          if (ev.type == EV_REL && ev.code == REL_Y) xy.second = ev.value;
          if (ev.type == EV_SYN && ev.code == SYN_DROPPED) dropped_ = true;
          if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            frames_.push_back(xy);
            xy = {0, 0};
          }
        }
      }
    }
  }

  std::string name_;
  int sock_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Reader> clone_;
  std::vector<std::pair<int, int>> frames_;
  bool dropped_ = false;
};

// Every frame of the mouse reaches the desktop through a take: through the
// node until the grab, through the clone after it, none on both. The
// desktop opens the clone once it is announced; the library grabs the node
// only after that (the probe before the grab gives the desktop's reader the
// moment a desktop takes to open it, 2 s at most).
TEST_F(EvdevRoad, EveryFrameOfATakeReachesTheNodesReaderOrTheAnnouncedClone) {
  Desktop desktop(name_);
  ASSERT_TRUE(desktop.ok());
  struct Probe {
    Desktop* desktop;
    static void probe(void* ctx, int32_t stage) {
      if (stage == 0) static_cast<Probe*>(ctx)->desktop->waitOpen(std::chrono::seconds(2));
    }
  } probe{&desktop};
  lib_->setProbe(&Probe::probe, &probe);

  // The node's own reader, read throughout.
  std::vector<std::pair<int, int>> ownFrames;
  bool ownDropped = false;
  std::atomic<bool> sending{true};
  std::thread ownReader([&] {
    std::pair<int, int> xy{0, 0};
    for (;;) {
      const bool last = !sending;
      pollfd p{own_->fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      input_event ev{};
      while (::read(own_->fd, &ev, sizeof ev) == ssize_t(sizeof ev)) {
        if (ev.type == EV_REL && ev.code == REL_X) xy.first = ev.value;
        if (ev.type == EV_REL && ev.code == REL_Y) xy.second = ev.value;
        if (ev.type == EV_SYN && ev.code == SYN_DROPPED) ownDropped = true;
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
          ownFrames.push_back(xy);
          xy = {0, 0};
        }
      }
      if (last) break;  // read once more after the last frame was through
    }
  });
  // Frames with a number of their own in (x, y), every 2 ms, from before
  // the take until well after it.
  std::vector<std::pair<int, int>> sent;
  std::thread sender([&] {
    for (int i = 0; i < 12000; ++i) {
      const std::pair<int, int> xy{1 + i % 100, 1 + i / 100};
      mouse_->report(0, int8_t(xy.first), int8_t(xy.second), 0);
      sent.push_back(xy);
      // Until the take is done and some frames went through the clone.
      if (i % 50 == 0 && desktop.frames().size() >= 50) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  start();
  sender.join();
  ASSERT_TRUE(held()) << "the node was never taken";
  // A last frame: once it is through the clone, every earlier one is read.
  mouse_->report(0, 127, 127, 0);
  sent.push_back({127, 127});
  EXPECT_TRUE(waitFor([&] {
    const auto f = desktop.frames();
    return !f.empty() && f.back() == std::make_pair(127, 127);
  }));
  sending = false;
  ownReader.join();
  lib_->setProbe(nullptr, nullptr);

  const auto cloneFrames = desktop.frames();
  EXPECT_FALSE(ownDropped || desktop.dropped()) << "a reader fell behind: the kernel dropped events";
  EXPECT_FALSE(ownFrames.empty());
  EXPECT_FALSE(cloneFrames.empty());
  std::vector<std::pair<int, int>> seen = ownFrames;
  seen.insert(seen.end(), cloneFrames.begin(), cloneFrames.end());
  std::sort(seen.begin(), seen.end());
  std::vector<std::pair<int, int>> expected = sent;
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<int, int>> lost, twice;
  std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(), std::back_inserter(lost));
  std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(), std::back_inserter(twice));
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << sent.size() << " frames reached no reader (" << ownFrames.size()
                            << " through the node, " << cloneFrames.size() << " through the clone)";
  EXPECT_TRUE(twice.empty()) << twice.size() << " frames reached both";
  ASSERT_EQ(lib_->disableMouse(), 1);
}

// Stage 2 of the probe: a let-go begins.
struct LetGoBegins {
  std::mutex mutex;
  std::condition_variable changed;
  bool begun = false;
  static void probe(void* ctx, int32_t stage) {
    if (stage != 2) return;
    auto* self = static_cast<LetGoBegins*>(ctx);
    std::lock_guard g(self->mutex);
    self->begun = true;
    self->changed.notify_all();
  }
  bool wait() {
    std::unique_lock g(mutex);
    return changed.wait_for(g, kBound, [&] { return begun; });
  }
};

// The program ends (the library unloaded) with a button held: the road
// lets go with its usual care, so the release comes through the clone where
// the press went, and nothing reaches the node's readers.
TEST_F(EvdevRoad, AnEndWithAButtonHeldReleasesItOnTheClone) {
  LetGoBegins letGo;
  lib_->setProbe(&LetGoBegins::probe, &letGo);
  start();
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  std::jthread end([&] { lib_.reset(); });  // joined however the test ends
  ASSERT_TRUE(letGo.wait()) << "the end did not let go with care";
  // A notch after the end began passes on as a scroll.
  mouse_->report(1, 0, 0, 1);
  EXPECT_EQ(text(clone->frame()), "2/8/1 2/11/120 0/0/0 ");
  mouse_->report(0, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/0 0/0/0 ");
  end.join();
  EXPECT_TRUE(cloneGone());
  EXPECT_TRUE(own_->idle()) << "the node's readers got what was the clone's";
  mouse_->report(0, 4, 0, 0);
  EXPECT_EQ(text(own_->frame()), "2/0/4 0/0/0 ");
}

// stderr into a pipe for a while.
class Stderr {
 public:
  Stderr() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  ~Stderr() { restore(); }
  std::string restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      ::close(pipe_[1]);
      char buf[4096];
      ssize_t n;
      while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) text_.append(buf, std::size_t(n));
      ::close(pipe_[0]);
    }
    return text_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// The end's wait is bounded: a button held past it is let go (the kernel
// releases it on the clone as it goes) and a line says so.
TEST_F(EvdevRoad, AnEndWithAButtonHeldPastItsDeadlineLetsGoAndSaysSo) {
  start();
  auto clone = heldClone();
  ASSERT_TRUE(clone);
  mouse_->report(1, 0, 0, 0);
  EXPECT_EQ(text(clone->frame()), "1/272/1 0/0/0 ");
  Stderr err;
  lib_.reset();  // returns once the deadline ran out
  const std::string said = err.restore();
  EXPECT_TRUE(cloneGone());
  EXPECT_NE(said.find("with a key or button still held on " + node_), std::string::npos) << said;
  mouse_->report(0, 0, 0, 0);
}

}  // namespace

namespace {

// What udev says of a node: its properties, "KEY=value" a line.
std::map<std::string, std::string> udevProperties(const std::string& node) {
  std::map<std::string, std::string> properties;
  const std::string command = "udevadm info --query=property --name=" + node + " 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return properties;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const auto eq = l.find('=');
    if (eq != std::string::npos) properties[l.substr(0, eq)] = l.substr(eq + 1);
  }
  ::pclose(p);
  return properties;
}

// The hidraw node of a USB mouse 1209:0001 (a USB gadget the kernel check
// plugged, with a hwdb entry of its own for it).
std::optional<std::string> usbMouseHidraw() {
  for (const std::string& h : list("/sys/class/hidraw")) {
    const std::string dir = realPath("/sys/class/hidraw/" + h);
    if (dir.find("/usb") == std::string::npos) continue;
    if (readFile("/sys/class/hidraw/" + h + "/device/uevent").find("HID_ID=0003:00001209:00000001\n") != std::string::npos)
      return "/dev/" + h;
  }
  return std::nullopt;
}

// With udevd and the mouse's rule: udev gives the clone of a USB mouse what
// it gives the mouse, so that the mouse's hwdb entry (MOUSE_DPI, by bus,
// numbers and name) applies to it too. Only the udev check (57) has such a
// mouse.
TEST(EvdevRoadUdev, TheCloneOfAUsbMouseGetsWhatUdevGivesTheMouse) {
  if (!usable()) GTEST_SKIP() << "needs /dev/uhid and /dev/uinput (the kernel checks)";
  const auto hidraw = usbMouseHidraw();
  if (!hidraw) GTEST_SKIP() << "needs a USB mouse 1209:0001 (the kernel check 57)";
  ::unsetenv("DISPLAY");
  Calls calls;
  {
    Library lib;
    ASSERT_TRUE(lib.loaded()) << ::dlerror();
    const char* nodes[] = {hidraw->c_str()};
    ASSERT_EQ(lib.setRoad(nodes, 1, UI_WHEEL_UP, &Calls::notch, &Calls::road, &calls), 1);
    ASSERT_EQ(lib.enableMouse(&Calls::mouse, &calls, 0), 1);
    ASSERT_TRUE(calls.waitUntil([&] { return !calls.roads.empty(); }));
    {
      std::lock_guard g(calls.mutex);
      ASSERT_EQ(calls.roads.front(), UI_ROAD_EVENT_NODE) << calls.reasons.front();
    }
    // The mouse's node and its clone, by the mouse's name.
    std::string name;
    for (const std::string& input : list("/sys/class/input"))
      if (input.rfind("input", 0) == 0 && realPath("/sys/class/input/" + input).find("/usb") != std::string::npos &&
          realPath("/sys/class/input/" + input).find(realPath("/sys/class/hidraw/" + hidraw->substr(5) + "/device")) == 0)
        name = readFile("/sys/class/input/" + input + "/name");
    ASSERT_FALSE(name.empty());
    name.pop_back();
    const auto node = eventNodeNamed(name);
    const auto clone = cloneNodeOf(name);
    ASSERT_TRUE(node && clone) << name;
    const auto mouse = udevProperties(*node);
    const auto pass = udevProperties(*clone);
    for (const char* key : {"ID_BUS", "ID_INPUT_MOUSE", "MOUSE_DPI"}) {
      ASSERT_TRUE(mouse.count(key)) << "the mouse has no " << key;
      EXPECT_TRUE(pass.count(key) && pass.at(key) == mouse.at(key))
          << key << ": the mouse's " << mouse.at(key) << ", the clone's " << (pass.count(key) ? pass.at(key) : "(none)");
    }
    ASSERT_EQ(lib.disableMouse(), 1);
  }
}

}  // namespace
