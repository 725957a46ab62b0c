// The wheel road through the mouse's own event node: each node that carries
// the mouse's wheel is grabbed (EVIOCGRAB) and passed on through a uinput
// clone, frame by frame, by a WheelForwarder. libevdev reads the frames and
// resynchronises after SYN_DROPPED (the buttons a lost frame changed), and
// makes the clone from the node's own capabilities.
//
// The clone is the mouse for the desktop: the node's name, numbers,
// capabilities and properties, so that the settings a desktop keeps for the
// mouse (keyed on its name and numbers) and its hwdb entry apply to it too.
// Only its phys tells it apart: the node's phys with kClonePhysSuffix, and
// it lives under /devices/virtual like every uinput device. Nothing of ours
// takes it for the mouse: the rescan walks from the mouse's HID device
// (EvdevNodes), which a uinput device has none of.
//
// Every descriptor is opened O_CLOEXEC and lives only in this object: when
// the thread ends or the process dies in any way, the kernel lets go of the
// grab and removes the clone with their descriptors, and the mouse's own
// node delivers again. A program the monitor starts inherits none of them.
//
// A node of the mouse is in one State at a time:
//
//   kWaitingForUdev    cannot be opened (its mode, /dev/uinput's), or its
//                      clock cannot be set: only udev's event for it (the
//                      install's trigger, a replug) changes that, so nothing
//                      but that event tries again. No descriptor.
//   kBackingOff        another program holds it: tried again after a pause
//                      that grows from kFirstPause to kLongestPause. No
//                      descriptor, no device.
//   kWaitingForButton  open, not grabbed: keys are down for the node's
//                      readers, whose releases must reach them from the
//                      node. Waits for a frame that leaves nothing held.
//   kAnnouncing        open, not grabbed, the clone made: waits (bounded)
//                      until udev has announced the clone, so that the
//                      desktop has opened it before any frame goes there.
//                      Until the grab the node's readers have every frame.
//   kGrabbed           ours: frames go out through the clone, notches of a
//                      remapped direction are taken out.
//   kLettingGo         ours until a frame leaves nothing held on the clone
//                      (or the end's deadline runs out); then let go.
//
//   take:   waiting -> (open, a grab let go at once: held elsewhere?) ->
//           kBackingOff | kWaitingForButton | kAnnouncing
//   kWaitingForButton -> kAnnouncing (nothing held) -> kGrabbed (the clone's
//           add seen, or the bound) | kWaitingForButton (a key found down
//           at the grab: let go at once) | kBackingOff (refused)
//   kGrabbed -> kLettingGo -> gone; kLettingGo -> kGrabbed (an Enable in
//           between)
// Only kGrabbed and kLettingGo hold the wheel (holdsWheel): until then the
// X11 source, where there is one, keeps it.
//
// One grab and one clone for as long as the remap lasts: a new set of
// directions for the same mouse changes only what is taken out, and a
// Disable followed soon by an Enable (a hook being set up again) leaves
// both alone.
//
// A udev monitor in the same poll set follows replugs and the clone's
// announcement: an input device of the mouse added, changed or removed
// makes us look for its nodes again; our clone's event node added ends its
// announcement. Other devices (the monitor's key device, other mice) do
// nothing. A timer in the same set runs only while something is under way:
// a back-off, an announcement's bound, the hold-over after a Disable, the
// end's deadline. Nothing else wakes the road.
#include "hooklib/EventSource.h"
#include "hooklib/EvdevNodes.h"
#include "hooklib/WheelForwarder.h"
#include "platform/StderrLine.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <linux/uinput.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace hooklib {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the clone's phys; the mouse's udev rule keys on it.
constexpr const char* kClonePhysSuffix = "gaming-mouse-pass-through";
constexpr uint64_t kUdevKey = 0;
constexpr uint64_t kTimerKey = 1;
constexpr const char* kGone = "the mouse's event node is gone";
constexpr const char* kNoNode = "no event node of the mouse with a wheel";
// A node another program holds is tried again after this, then after
// twice as long each time, at most once a minute: a program that holds it
// for hours costs one open a minute.
constexpr auto kFirstPause = std::chrono::seconds(2);
constexpr auto kLongestPause = std::chrono::seconds(60);
// udev announces a device within milliseconds; one that says nothing this
// long (its queue stuck, a rule that hangs) does not keep the remap away.
constexpr auto kAnnounceBound = std::chrono::seconds(3);
// After the last Disable the road holds on this long before it lets go: a
// hook set up again (Disable, then Enable) keeps its grab and its clone,
// and the desktop sees no pointer unplugged and plugged.
constexpr auto kHoldOver = std::chrono::seconds(2);

std::string failure(const char* what, const std::string& node, int err) {
  return std::string(what) + " " + node + ": " + std::strerror(err);
}

int64_t microseconds(const input_event& e) { return int64_t(e.input_event_sec) * 1000000 + e.input_event_usec; }

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

enum class State { kWaitingForUdev, kBackingOff, kWaitingForButton, kAnnouncing, kGrabbed, kLettingGo };

class EvdevSource final : public WheelRoadSource {
 public:
  EvdevSource(const WheelRoadSettings& settings, bool x11Fallback, NotchPost post)
      : settings_(settings), x11Fallback_(x11Fallback), post_(std::move(post)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ >= 0 && timer_ >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kTimerKey;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
    }
    startUdev();
  }

  ~EvdevSource() override {
    // The library goes (or its thread ends): no care is possible any more,
    // the kernel ends the grab and the clone with our descriptors anyway.
    nodes_.clear();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    if (timer_ >= 0) ::close(timer_);
    if (epoll_ >= 0) ::close(epoll_);
  }

  EvdevSource(const EvdevSource&) = delete;
  EvdevSource& operator=(const EvdevSource&) = delete;

  int fd() const override { return epoll_; }
  const char* name() const override { return "event node"; }

  bool holdsWheel() const override {
    for (const auto& [key, n] : nodes_)
      if (n->state == State::kGrabbed || n->state == State::kLettingGo) return true;
    return false;
  }

  bool idle() const override {
    if (wanted()) return false;
    for (const auto& [key, n] : nodes_)
      if (n->open()) return false;
    return true;
  }

  void apply(bool, bool mouse) override {
    if (finishing_ || mouse == on_) return;
    on_ = mouse;
    if (on_) {
      holdOverUntil_.reset();
    } else if (!nodes_.empty()) {
      holdOverUntil_ = Clock::now() + kHoldOver;
    }
    follow();
    if (!on_) testProbe(3);
  }

  void finish(Clock::time_point deadline) override {
    // Nothing more is taken out: a notch from now on passes on as it came.
    finishing_ = true;
    finishBy_ = deadline;
    settings_.directions = 0;
    for (auto& [key, n] : nodes_)
      if (n->road) n->road->setRemapped(0);
    on_ = false;
    holdOverUntil_.reset();
    follow();
  }

  void update(const WheelRoadSettings& settings) override {
    if (finishing_) return;
    // Another mouse: rescan() finds none of the nodes we hold among its
    // own, and they are let go with care.
    settings_.hidIds = settings.hidIds;
    settings_.directions = settings.directions;
    settings_.notch = settings.notch;
    settings_.report = settings.report;
    settings_.context = settings.context;
    for (auto& [key, n] : nodes_)
      if (n->road) n->road->setRemapped(settings_.directions);
    follow();
  }

  bool dispatch(HookSink&) override {
    if (epoll_ < 0) return false;
    epoll_event events[16];
    const int n = ::epoll_wait(epoll_, events, 16, 0);
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kUdevKey) {
        onUdev();
        continue;
      }
      if (key == kTimerKey) {
        onTimer();
        continue;
      }
      const auto it = nodes_.find(key);
      if (it == nodes_.end() || !it->second->open()) continue;
      Node& node = *it->second;
      if (!readNode(node)) {
        // Unplugged: the rescan its removal brings forgets the node.
        lastProblem_ = kGone;
        drop(node);
        continue;
      }
      if (node.state == State::kLettingGo) finishLetGo(node);
    }
    forgetClosed();
    armTimer();
    report();
    return true;
  }

 private:
  struct Node;

  // The clone, as the forwarder sees it.
  struct CloneOutput final : WheelOutput {
    Node* node = nullptr;
    void write(const WheelEvent& e) override {
      // A clone that refuses an event has lost its device; the read side
      // finds out the same moment.
      if (node->clone) (void)libevdev_uinput_write_event(node->clone, e.type, e.code, e.value);
    }
  };

  struct Node {
    uint64_t key = 0;
    std::string path;
    State state = State::kWaitingForUdev;
    bool wanted = true;  // still one of the mouse's nodes we are to hold
    // kBackingOff: when to try again, and the pause after that.
    Clock::time_point retryAt{};
    Clock::duration pause = kFirstPause;
    // kAnnouncing: the clone's device path, and how long we wait for it.
    std::string cloneDevpath;
    Clock::time_point announceBy{};
    int fd = -1;
    int uinputFd = -1;
    libevdev* dev = nullptr;
    libevdev_uinput* clone = nullptr;
    // Which events the node's other readers had too. No clock read around
    // the grab can tell: an event made while the grab call is under way
    // may go either way, and a busy machine stretches that to
    // milliseconds. The witness is a second reader of the node, open from
    // the take until a grab holds: once the grab is in place nothing more
    // reaches it, so its latest event is the last one the others had, and
    // what we read after that is ours alone. A grab let go again at once
    // (keys down) keeps it for the next one.
    int witnessFd = -1;
    int64_t sharedUntil = -1;
    // Set at a grab: what we read up to this time the node's readers had
    // too, and the key state the grab found counts it already.
    int64_t skipUntil = -1;
    std::string problem;
    CloneOutput out;
    std::unique_ptr<WheelForwarder> road;

    bool open() const { return fd >= 0; }

    bool openWitness() {
      witnessFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (witnessFd < 0) {
        problem = failure("cannot open", path, errno);
        return false;
      }
      // Compared with our own times: one clock that no change of the wall
      // clock moves. A witness on another clock would make every event
      // after the grab look older than its own.
      int clock = CLOCK_MONOTONIC;
      if (::ioctl(witnessFd, EVIOCSCLOCKID, &clock) != 0) {
        problem = failure("cannot set the clock of", path, errno);
        closeWitness();
        return false;
      }
      return true;
    }

    // Takes in what the witness has; only the latest time is kept.
    void drainWitness() {
      if (witnessFd < 0) return;
      input_event batch[64];
      for (;;) {
        const ssize_t n = ::read(witnessFd, batch, sizeof batch);
        if (n < ssize_t(sizeof(input_event))) return;
        for (ssize_t i = 0; i < n / ssize_t(sizeof(input_event)); ++i)
          sharedUntil = std::max(sharedUntil, microseconds(batch[i]));
      }
    }

    void closeWitness() {
      if (witnessFd >= 0) ::close(witnessFd);
      witnessFd = -1;
    }

    // Every descriptor goes, the grab and the clone with them.
    void close(int epoll) {
      if (fd >= 0 && epoll >= 0) ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
      // The node first, so that nothing falls between the two: it delivers
      // straight to its readers again; then the clone, whose end releases
      // whatever it still held down for its readers.
      if (dev) {
        libevdev_grab(dev, LIBEVDEV_UNGRAB);
        libevdev_free(dev);
        dev = nullptr;
      }
      if (fd >= 0) ::close(fd);
      fd = -1;
      closeWitness();
      if (clone) libevdev_uinput_destroy(clone);
      clone = nullptr;
      if (uinputFd >= 0) ::close(uinputFd);
      uinputFd = -1;
      cloneDevpath.clear();
      sharedUntil = -1;
      skipUntil = -1;
    }

    ~Node() { close(-1); }
  };

  // The road holds the mouse now: the hook on (or just off, and held over),
  // a mouse named and a direction remapped, and the program not ending.
  bool wanted() const {
    return !finishing_ && (on_ || holdOverUntil_) && !settings_.hidIds.empty() && settings_.directions != 0;
  }

  // Brings what we hold in line with what is wanted.
  void follow() {
    if (wanted()) {
      rescan();
    } else {
      for (auto& [key, n] : nodes_) n->wanted = false;
      letGoOfUnwanted();
    }
    forgetClosed();
    armTimer();
    report();
  }

  void startUdev() {
    udev_ = udev_new();
    if (!udev_) return;
    // Without a udev daemon its own event source stays silent; the kernel's
    // events come all the same.
    const bool daemon = ::access("/run/udev/control", F_OK) == 0;
    monitor_ = udev_monitor_new_from_netlink(udev_, daemon ? "udev" : "kernel");
    if (!monitor_) return;
    // misc: /dev/uinput, whose mode the install's trigger changes too.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "misc", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kUdevKey;
    if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_ADD, udev_monitor_get_fd(monitor_), &ev);
  }

  // Only the mouse's own devices count, and /dev/uinput: our clone and the
  // monitor's key device come and go with us, and a rescan for them would
  // make more.
  bool isOurMouse(const std::string& devpath) const {
    const std::string uinput = "/misc/uinput";
    if (devpath.size() >= uinput.size() && devpath.compare(devpath.size() - uinput.size(), uinput.size(), uinput) == 0)
      return true;
    const std::string id = hidIdInDevpath(devpath);
    if (id.empty()) return false;
    for (const std::string& want : settings_.hidIds)
      if (sameHidId(id, want)) return true;
    return false;
  }

  void onUdev() {
    bool changed = false;
    std::vector<Node*> announced;
    while (monitor_) {
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (!d) break;
      const char* a = udev_device_get_action(d);
      const std::string action = a ? a : "";
      const std::string devpath = udev_device_get_devpath(d) ? udev_device_get_devpath(d) : "";
      if ((action == "add" || action == "remove" || action == "change") && isOurMouse(devpath)) changed = true;
      // The clone's event node, which the desktop opens, has been through
      // udev (or, without a daemon, the kernel has told it).
      if (action == "add")
        for (auto& [key, n] : nodes_)
          if (n->state == State::kAnnouncing && !n->cloneDevpath.empty() &&
              startsWith(devpath, n->cloneDevpath + "/event"))
            announced.push_back(n.get());
      udev_device_unref(d);
    }
    for (Node* n : announced)
      if (n->state == State::kAnnouncing) grab(*n);
    if (changed && wanted()) rescan(true);
  }

  void onTimer() {
    uint64_t expirations = 0;
    [[maybe_unused]] ssize_t r = ::read(timer_, &expirations, sizeof expirations);
    const auto now = Clock::now();
    if (holdOverUntil_ && now >= *holdOverUntil_) {
      holdOverUntil_.reset();
      follow();
    }
    for (auto& [key, n] : nodes_)
      if (n->state == State::kAnnouncing && now >= n->announceBy) grab(*n);
    if (wanted()) {
      bool due = false;
      for (auto& [key, n] : nodes_)
        if (n->state == State::kBackingOff && now >= n->retryAt) due = true;
      if (due) rescan();
    }
    if (finishing_ && now >= finishBy_) {
      for (auto& [key, n] : nodes_) {
        if (n->state != State::kLettingGo) continue;
        platform::stderrLine("uiHook: the program ends with a key or button still held on %s; let go of it",
                             n->path.c_str());
        drop(*n);
      }
    }
  }

  // The next moment the timer has something to do, if any.
  void armTimer() {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (holdOverUntil_) consider(*holdOverUntil_);
    for (const auto& [key, n] : nodes_) {
      if (n->state == State::kBackingOff && wanted()) consider(n->retryAt);
      if (n->state == State::kAnnouncing) consider(n->announceBy);
      if (n->state == State::kLettingGo && finishing_) consider(finishBy_);
    }
    itimerspec spec{};
    if (next) {
      const auto left = std::max<Clock::duration>(*next - Clock::now(), std::chrono::milliseconds(1));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      spec.it_value.tv_sec = time_t(ns / 1000000000);
      spec.it_value.tv_nsec = long(ns % 1000000000);
    }
    if (timer_ >= 0) ::timerfd_settime(timer_, 0, &spec, nullptr);
  }

  // Takes the mouse's nodes we do not hold yet; lets go of those it no
  // longer has. byUdev: udev told of a change of the mouse's devices, which
  // is what a node waiting for udev waits for.
  void rescan(bool byUdev = false) {
    const std::vector<std::string> found = findWheelNodes(settings_.roots, settings_.hidIds);
    for (auto& [key, n] : nodes_) {
      n->wanted = std::find(found.begin(), found.end(), n->path) != found.end();
      // An Enable in between keeps the road as it is.
      if (n->wanted && n->state == State::kLettingGo) n->state = State::kGrabbed;
    }
    // An unplug is told once, as the node's end, not again as its absence.
    if (found.empty() && lastProblem_ != kGone) lastProblem_ = kNoNode;
    const auto now = Clock::now();
    for (const std::string& path : found) {
      Node* node = nullptr;
      for (auto& [key, n] : nodes_)
        if (n->path == path) node = n.get();
      if (!node) {
        auto fresh = std::make_unique<Node>();
        fresh->key = nextKey_++;
        fresh->path = path;
        node = fresh.get();
        nodes_.emplace(node->key, std::move(fresh));
        take(*node);
        continue;
      }
      if ((node->state == State::kWaitingForUdev && byUdev) ||
          (node->state == State::kBackingOff && now >= node->retryAt))
        take(*node);
    }
    letGoOfUnwanted();
  }

  void letGoOfUnwanted() {
    for (auto& [key, n] : nodes_) {
      if (n->wanted) continue;
      switch (n->state) {
        case State::kGrabbed:
          beginLetGo(*n);
          break;
        case State::kLettingGo:
          break;
        default:
          // Not ours: the node's readers have seen everything.
          drop(*n);
          break;
      }
    }
  }

  // Nodes no longer wanted and no longer open are forgotten.
  void forgetClosed() {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (!it->second->wanted && !it->second->open())
        it = nodes_.erase(it);
      else
        ++it;
    }
  }

  // Closed, and nothing but udev's word opens it again.
  void drop(Node& n) {
    n.close(epoll_);
    n.state = State::kWaitingForUdev;
  }

  void waitForUdev(Node& n) {
    lastProblem_ = n.problem;
    drop(n);
  }

  void backOff(Node& n) {
    lastProblem_ = n.problem;
    n.close(epoll_);
    const bool again = n.state == State::kBackingOff;
    n.state = State::kBackingOff;
    if (again) n.pause = std::min<Clock::duration>(n.pause * 2, kLongestPause);
    n.retryAt = Clock::now() + n.pause;
  }

  // Opens the node and finds out whether it can be ours at all before a
  // device is made for it.
  void take(Node& n) {
    n.close(epoll_);
    // The witness first: see Node.
    if (!n.openWitness()) return waitForUdev(n);
    n.fd = ::open(n.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (n.fd < 0) {
      n.problem = failure("cannot open", n.path, errno);
      return waitForUdev(n);
    }
    if (const int rc = libevdev_new_from_fd(n.fd, &n.dev); rc < 0) {
      n.dev = nullptr;
      n.problem = failure("cannot read", n.path, -rc);
      return waitForUdev(n);
    }
    if (libevdev_set_clock_id(n.dev, CLOCK_MONOTONIC) != 0) {
      n.problem = failure("cannot set the clock of", n.path, errno);
      return waitForUdev(n);
    }
    // Another program may hold the node for itself: a grab let go at once
    // tells, and no device is made for a node we cannot have.
    if (const int rc = libevdev_grab(n.dev, LIBEVDEV_GRAB); rc < 0) {
      n.problem = failure("cannot grab", n.path, -rc);
      return backOff(n);
    }
    libevdev_grab(n.dev, LIBEVDEV_UNGRAB);
    n.uinputFd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (n.uinputFd < 0) {
      n.problem = failure("cannot open", "/dev/uinput", errno);
      return waitForUdev(n);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = n.key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, n.fd, &ev) != 0) {
      n.problem = failure("cannot watch", n.path, errno);
      return waitForUdev(n);
    }
    n.pause = kFirstPause;
    n.out.node = &n;
    n.road = std::make_unique<WheelForwarder>(
        n.out,
        [this](int delta) {
          if (post_) post_(settings_.notch, settings_.context, delta);
        },
        settings_.directions);
    // Keys and buttons held now went down on the node before we had it:
    // their releases must reach the programs from the same node.
    std::set<uint16_t> held;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (libevdev_has_event_code(n.dev, EV_KEY, code) && libevdev_get_event_value(n.dev, EV_KEY, code) != 0)
        held.insert(uint16_t(code));
    n.road->reset(held);
    n.state = State::kWaitingForButton;
    if (held.empty()) announce(n);
  }

  // Nothing is held for the node's readers: the clone is made, and the node
  // grabbed once the desktop can have opened it.
  void announce(Node& n) {
    if (n.clone) return grab(n);  // made for an earlier attempt
    // The node's own identity; only the phys is ours.
    const char* phys = libevdev_get_phys(n.dev);
    const std::string ownPhys = phys ? phys : "";
    const std::string clonePhys = ownPhys.empty() ? kClonePhysSuffix : ownPhys + "/" + kClonePhysSuffix;
    libevdev_set_phys(n.dev, clonePhys.c_str());
    // libevdev copies the rest; the phys it may leave out.
    int rc = ::ioctl(n.uinputFd, UI_SET_PHYS, clonePhys.c_str()) < 0 ? -errno : 0;
    if (rc == 0) rc = libevdev_uinput_create_from_device(n.dev, n.uinputFd, &n.clone);
    libevdev_set_phys(n.dev, ownPhys.c_str());
    if (rc < 0) {
      n.clone = nullptr;
      n.problem = std::string("cannot make the pass-through device: ") + std::strerror(-rc);
      return waitForUdev(n);
    }
    const char* syspath = libevdev_uinput_get_syspath(n.clone);
    const std::string sys = syspath ? syspath : "";
    n.cloneDevpath = startsWith(sys, "/sys/") ? sys.substr(4) : std::string();
    n.state = State::kAnnouncing;
    n.announceBy = Clock::now() + kAnnounceBound;
    // Nobody to announce it: nothing to wait for.
    if (!monitor_ || n.cloneDevpath.empty()) grab(n);
  }

  void grab(Node& n) {
    testProbe(0);
    if (const int rc = libevdev_grab(n.dev, LIBEVDEV_GRAB); rc < 0) {
      // Taken by another program since we looked: its device goes too.
      n.problem = failure("cannot grab", n.path, -rc);
      testProbe(1);
      return backOff(n);
    }
    // The node's key state, asked for right after the grab. The kernel
    // answers under the device's event lock, which every delivery holds to
    // its end, so a delivery to all readers that was under way as the grab
    // came has ended and is in the witness. It also drops the key events
    // waiting in our own queue: the state counts them already.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (::ioctl(n.fd, EVIOCGKEY(sizeof keys), keys) < 0) {
      n.problem = failure("cannot read", n.path, errno);
      libevdev_grab(n.dev, LIBEVDEV_UNGRAB);
      testProbe(1);
      return waitForUdev(n);
    }
    std::set<uint16_t> held;
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
      if (!libevdev_has_event_code(n.dev, EV_KEY, code)) continue;
      const bool down = (keys[code / 8] >> (code % 8)) & 1;
      // libevdev's own state resyncs after SYN_DROPPED from it.
      libevdev_set_event_value(n.dev, EV_KEY, code, down ? 1 : 0);
      if (down) held.insert(uint16_t(code));
    }
    if (!held.empty()) {
      // Pressed between our look at the held keys and the grab: the node's
      // readers saw the press, so the release must reach them from the
      // node too. Let go at once, keep the witness for the next attempt,
      // and wait for a frame that leaves nothing held.
      libevdev_grab(n.dev, LIBEVDEV_UNGRAB);
      n.road->reset(held);
      n.state = State::kWaitingForButton;
      testProbe(1);
      return;
    }
    n.drainWitness();
    n.closeWitness();
    n.skipUntil = n.sharedUntil;
    n.road->reset({});  // nothing is down on the clone
    n.state = State::kGrabbed;
    testProbe(1);
  }

  void beginLetGo(Node& n) {
    n.state = State::kLettingGo;
    testProbe(2);
    // Every frame already queued on the node goes out first.
    if (!readNode(n)) {
      drop(n);
      return;
    }
    finishLetGo(n);
  }

  // The let-go, once every queued frame went out and nothing is held down
  // on the clone. The grab ends between two of our reads; what reached us
  // alone before it goes out through the clone, what came after reaches
  // the node's readers by itself. A second witness, open across the end of
  // the grab, tells the two apart: it gets only what came after.
  void finishLetGo(Node& n) {
    if (n.state != State::kLettingGo || !n.road->atRest()) return;
    if (n.openWitness()) {
      libevdev_grab(n.dev, LIBEVDEV_UNGRAB);
      std::vector<input_event> tail;
      readAll(n, tail);
      // A delivery under way ends before the kernel answers this (the
      // device's event lock); a switch state, which a mouse has none of.
      unsigned char sw[SW_MAX / 8 + 1];
      (void)::ioctl(n.fd, EVIOCGSW(sizeof sw), sw);
      readAll(n, tail);
      input_event first{};
      const bool shared = ::read(n.witnessFd, &first, sizeof first) == ssize_t(sizeof first);
      for (const input_event& e : tail) {
        if (shared && microseconds(e) >= microseconds(first)) break;
        n.road->feed({e.type, e.code, e.value}, FrameRoute::kClone);
      }
      n.road->endPartialFrame();
    }
    drop(n);
  }

  void readAll(Node& n, std::vector<input_event>& into) {
    for (;;) {
      input_event ev{};
      const int rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        into.push_back(ev);
        continue;
      }
      if (rc == -EINTR) continue;
      return;
    }
  }

  bool ours(const Node& n) const { return n.state == State::kGrabbed || n.state == State::kLettingGo; }

  // One event read from the node, by its state. A frame that leaves
  // nothing held for the node's readers lets the take go on.
  void feed(Node& n, const input_event& ev) {
    const bool ended = n.road->feed({ev.type, ev.code, ev.value}, ours(n) ? FrameRoute::kClone : FrameRoute::kNodesReaders);
    if (ended && n.state == State::kWaitingForButton && n.road->atRest()) announce(n);
  }

  // False once the node is gone (unplugged).
  bool readNode(Node& n) {
    while (n.open()) {
      input_event ev{};
      int rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == -EAGAIN) return true;
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        // Before the grab the witness must not fill up.
        if (!ours(n)) n.drainWitness();
        if (microseconds(ev) <= n.skipUntil) continue;
        feed(n, ev);
        continue;
      }
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // SYN_DROPPED: the frame in hand is lost; libevdev hands us the
        // state's changes as one frame of their own.
        feed(n, ev);
        while (n.open() && (rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_SYNC, &ev)) == LIBEVDEV_READ_STATUS_SYNC)
          feed(n, ev);
        continue;
      }
      if (rc == -EINTR) continue;
      return false;
    }
    // The take ended in a state without descriptors (refused, say).
    return true;
  }

  // Tells the road, when it changed, to whoever asked. A take under way
  // (a button to wait for, the clone being announced) is not told yet.
  void report() {
    int32_t road = UI_ROAD_EVENT_NODE;
    std::string reason;
    if (!holdsWheel()) {
      if (!on_ || !wanted()) return;  // no remap, no road to speak of
      for (const auto& [key, n] : nodes_)
        if (n->state == State::kWaitingForButton || n->state == State::kAnnouncing) return;
      road = x11Fallback_ ? UI_ROAD_X11 : UI_ROAD_NOTHING;
      reason = lastProblem_.empty() ? kNoNode : lastProblem_;
    }
    if (road == reportedRoad_ && reason == reportedReason_) return;
    reportedRoad_ = road;
    reportedReason_ = reason;
    if (settings_.report) settings_.report(settings_.context, road, reason.c_str());
  }

  WheelRoadSettings settings_;
  bool x11Fallback_;
  NotchPost post_;
  int epoll_ = -1;
  int timer_ = -1;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  bool on_ = false;
  std::optional<Clock::time_point> holdOverUntil_;
  bool finishing_ = false;
  Clock::time_point finishBy_{};
  std::map<uint64_t, std::unique_ptr<Node>> nodes_;
  uint64_t nextKey_ = 2;
  std::string lastProblem_;
  int32_t reportedRoad_ = -1;
  std::string reportedReason_;
};

}  // namespace

std::unique_ptr<WheelRoadSource> openEvdevSource(const WheelRoadSettings& settings, bool x11Fallback,
                                                 NotchPost post) {
  return std::make_unique<EvdevSource>(settings, x11Fallback, std::move(post));
}

}  // namespace hooklib
