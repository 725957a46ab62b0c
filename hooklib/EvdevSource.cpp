// The wheel road through the mouse's own event node: each node that carries
// the mouse's wheel is grabbed (EVIOCGRAB) and passed on through a uinput
// clone with the same capabilities, frame by frame, by a WheelForwarder.
// libevdev reads the frames and resynchronises after SYN_DROPPED (the
// buttons a lost frame changed), and makes the clone from the node's own
// capabilities.
//
// Every descriptor is opened O_CLOEXEC and lives only in this object: when
// the thread ends or the process dies in any way, the kernel lets go of the
// grab and removes the clone with their descriptors, and the mouse's own
// node delivers again. A program the monitor starts inherits none of them.
//
// One grab and one clone for as long as the remap lasts: a new set of
// directions for the same mouse changes only what is taken out, and a
// Disable followed soon by an Enable (a hook being set up again) leaves
// both alone. The node is grabbed before the clone is made, so a node that
// another program holds costs no device at all.
//
// A udev monitor in the same poll set follows replugs: an input device of
// the mouse added or removed makes us look for its nodes again. Devices of
// anyone else (our clone, the monitor's key device, other mice) do not.
// A timer in the same set tries a node we could not have again every few
// seconds, and ends the hold-over after a Disable.
#include "hooklib/EventSource.h"
#include "hooklib/EvdevNodes.h"
#include "hooklib/WheelForwarder.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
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

constexpr const char* kCloneName = "Gaming mouse pass-through";
constexpr uint64_t kUdevKey = 0;
constexpr uint64_t kTimerKey = 1;
constexpr const char* kGone = "the mouse's event node is gone";
constexpr const char* kNoNode = "no event node of the mouse with a wheel";
// A node we could not have (another program holds it, its permissions)
// is tried again this often; a change of the mouse's own nodes tries at once.
constexpr auto kRetryPeriod = std::chrono::seconds(2);
// After the last Disable the road holds on this long before it lets go: a
// hook set up again (Disable, then Enable) keeps its grab and its clone,
// and the desktop sees no pointer unplugged and plugged.
constexpr auto kHoldOver = std::chrono::seconds(2);

std::string failure(const char* what, const std::string& node, int err) {
  return std::string(what) + " " + node + ": " + std::strerror(err);
}

int64_t microseconds(const input_event& e) { return int64_t(e.input_event_sec) * 1000000 + e.input_event_usec; }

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
      if (!n->road->grabRefused()) return true;
    return false;
  }

  bool idle() const override { return nodes_.empty() && !wanted(); }

  void apply(bool, bool mouse) override {
    if (mouse == on_) return;
    on_ = mouse;
    if (on_) {
      holdOverUntil_.reset();
    } else if (!nodes_.empty()) {
      holdOverUntil_ = Clock::now() + kHoldOver;
    }
    follow();
    if (!on_) testProbe(3);
  }

  void finish(Clock::time_point) override {
    // Nothing more is taken out; the let-go is the ordinary careful one.
    settings_.directions = 0;
    for (auto& [key, n] : nodes_) n->road->setRemapped(0);
    on_ = false;
    holdOverUntil_.reset();
    follow();
  }

  void update(const WheelRoadSettings& settings) override {
    // Another mouse: rescan() finds none of the nodes we hold among its
    // own, and they are let go with care.
    settings_.hidIds = settings.hidIds;
    settings_.directions = settings.directions;
    settings_.notch = settings.notch;
    settings_.report = settings.report;
    settings_.context = settings.context;
    for (auto& [key, n] : nodes_) n->road->setRemapped(settings_.directions);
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
      if (it == nodes_.end()) continue;
      Node& node = *it->second;
      if (!readNode(node)) {
        lastProblem_ = node.road->grabRefused() ? node.problem : kGone;
        release(key);
        continue;
      }
      if (node.lettingGo) finishLetGo(key);
    }
    report();
    return true;
  }

 private:
  struct Node;

  // The clone and the grab, as the forwarder sees them.
  struct CloneOutput final : WheelOutput {
    Node* node = nullptr;
    void write(const WheelEvent& e) override {
      // A clone that refuses an event has lost its device; the read side
      // finds out the same moment.
      if (node->clone) (void)libevdev_uinput_write_event(node->clone, e.type, e.code, e.value);
    }
    GrabOutcome grab() override { return node->grab(); }
  };

  struct Node {
    std::string path;
    int fd = -1;
    int uinputFd = -1;
    libevdev* dev = nullptr;
    libevdev_uinput* clone = nullptr;
    // Which events the node's other readers had too. No clock read around
    // the grab can tell: an event made while the grab call is under way
    // may go either way, and a busy machine stretches that to
    // milliseconds. The witness is a second reader of the node, open while
    // we wait for the grab: once the grab is in place nothing more reaches
    // it, so its latest event is the last one the others had, and what we
    // read after that is ours alone.
    int witnessFd = -1;
    int64_t sharedUntil = -1;
    // Set at a grab: what we read up to this time the node's readers had
    // too, and the key state the grab found counts it already.
    int64_t skipUntil = -1;
    std::string problem;
    bool wanted = true;     // still one of the mouse's nodes we are to hold
    bool lettingGo = false; // to be let go at the next moment of rest
    CloneOutput out;
    std::unique_ptr<WheelForwarder> road;

    bool openWitness() {
      witnessFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (witnessFd < 0) return false;
      // Compared with our own times: one clock that no change of the wall
      // clock moves.
      int clock = CLOCK_MONOTONIC;
      (void)::ioctl(witnessFd, EVIOCSCLOCKID, &clock);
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

    GrabOutcome grab() {
      testProbe(0);
      GrabOutcome outcome;
      if (const int rc = libevdev_grab(dev, LIBEVDEV_GRAB); rc < 0) {
        problem = failure("cannot grab", path, -rc);
        testProbe(1);
        return outcome;
      }
      // The node's key state, asked for right after the grab. The kernel
      // answers under the device's event lock, which every delivery holds
      // to its end, so a delivery to all readers that was under way as the
      // grab came has ended and is in the witness. It also drops the key
      // events waiting in our own queue: the state counts them already.
      unsigned char keys[KEY_MAX / 8 + 1] = {};
      if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) {
        problem = failure("cannot read", path, errno);
        libevdev_grab(dev, LIBEVDEV_UNGRAB);
        testProbe(1);
        return outcome;
      }
      drainWitness();
      closeWitness();
      skipUntil = sharedUntil;
      std::set<uint16_t> held;
      for (unsigned code = 0; code <= KEY_MAX; ++code) {
        if (!libevdev_has_event_code(dev, EV_KEY, code)) continue;
        const bool down = (keys[code / 8] >> (code % 8)) & 1;
        // libevdev's own state resyncs after SYN_DROPPED from it.
        libevdev_set_event_value(dev, EV_KEY, code, down ? 1 : 0);
        if (down) held.insert(uint16_t(code));
      }
      if (!held.empty()) {
        // Pressed between our look at the held keys and the grab: the
        // node's readers saw the press, so the release must reach them
        // from the node too. Let go again (a new witness first, for the
        // next attempt) and wait for a frame that leaves nothing held.
        outcome.result = GrabOutcome::kKeysDown;
        outcome.held = std::move(held);
        if (!openWitness()) problem = failure("cannot open", path, errno);
        libevdev_grab(dev, LIBEVDEV_UNGRAB);
        testProbe(1);
        return outcome;
      }
      if (!clone) {
        const std::string ownName = libevdev_get_name(dev) ? libevdev_get_name(dev) : "";
        libevdev_set_name(dev, kCloneName);
        const int rc = libevdev_uinput_create_from_device(dev, uinputFd, &clone);
        libevdev_set_name(dev, ownName.c_str());
        if (rc < 0) {
          clone = nullptr;
          problem = std::string("cannot make the pass-through device: ") + std::strerror(-rc);
          libevdev_grab(dev, LIBEVDEV_UNGRAB);
          testProbe(1);
          return outcome;
        }
      }
      outcome.result = GrabOutcome::kTaken;
      testProbe(1);
      return outcome;
    }

    ~Node() {
      road.reset();
      // The node first, so that nothing falls between the two: it delivers
      // straight to its readers again; then the clone, whose end releases
      // whatever it still held down for its readers.
      if (dev) {
        libevdev_grab(dev, LIBEVDEV_UNGRAB);
        libevdev_free(dev);
      }
      if (fd >= 0) ::close(fd);
      closeWitness();
      if (clone) libevdev_uinput_destroy(clone);
      if (uinputFd >= 0) ::close(uinputFd);
    }
  };

  // The road holds the mouse now: the hook on (or just off, and held over),
  // a mouse named and a direction remapped.
  bool wanted() const {
    return (on_ || holdOverUntil_) && !settings_.hidIds.empty() && settings_.directions != 0;
  }

  // Brings what we hold in line with what is wanted.
  void follow() {
    if (wanted()) {
      rescan();
    } else {
      for (auto& [key, n] : nodes_) n->wanted = false;
    }
    std::vector<uint64_t> leaving;
    for (auto& [key, n] : nodes_)
      if (!n->wanted && !n->lettingGo) leaving.push_back(key);
    for (const uint64_t key : leaving) beginLetGo(key);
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
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr) < 0 ||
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

  // Only the mouse's own devices count: our clone and the monitor's key
  // device come and go with us, and a rescan for them would make more.
  bool isOurMouse(udev_device* d) const {
    const std::string id = hidIdInDevpath(udev_device_get_devpath(d) ? udev_device_get_devpath(d) : "");
    if (id.empty()) return false;
    for (const std::string& want : settings_.hidIds)
      if (sameHidId(id, want)) return true;
    return false;
  }

  void onUdev() {
    bool changed = false;
    while (monitor_) {
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (!d) break;
      const char* action = udev_device_get_action(d);
      if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
                     std::strcmp(action, "change") == 0) &&
          isOurMouse(d))
        changed = true;
      udev_device_unref(d);
    }
    if (changed && wanted()) {
      rescan();
      armTimer();
    }
  }

  void onTimer() {
    uint64_t expirations = 0;
    [[maybe_unused]] ssize_t r = ::read(timer_, &expirations, sizeof expirations);
    const auto now = Clock::now();
    if (holdOverUntil_ && now >= *holdOverUntil_) {
      holdOverUntil_.reset();
      follow();
      return;
    }
    if (retryAt_ && now >= *retryAt_) {
      retryAt_.reset();
      if (wanted()) rescan();
    }
    armTimer();
  }

  // The next moment the timer has something to do: the end of the
  // hold-over, or a node to try again.
  void armTimer() {
    if (wanted() && missing_ && !retryAt_) retryAt_ = Clock::now() + kRetryPeriod;
    if (!wanted() || !missing_) retryAt_.reset();
    std::optional<Clock::time_point> next;
    if (holdOverUntil_) next = holdOverUntil_;
    if (retryAt_ && (!next || *retryAt_ < *next)) next = retryAt_;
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
  // longer has.
  void rescan() {
    const std::vector<std::string> found = findWheelNodes(settings_.roots, settings_.hidIds);
    for (auto& [key, n] : nodes_) {
      n->wanted = std::find(found.begin(), found.end(), n->path) != found.end();
      // An Enable in between keeps the road as it is.
      if (n->wanted) n->lettingGo = false;
    }
    // An unplug is told once, as the node's end, not again as its absence.
    if (found.empty() && lastProblem_ != kGone) lastProblem_ = kNoNode;
    missing_ = false;
    for (const std::string& path : found) {
      bool held = false;
      for (const auto& [key, n] : nodes_)
        if (n->path == path && n->wanted) held = true;
      if (!held && !take(path)) missing_ = true;
    }
    std::vector<uint64_t> leaving;
    for (auto& [key, n] : nodes_)
      if (!n->wanted && !n->lettingGo) leaving.push_back(key);
    for (const uint64_t key : leaving) beginLetGo(key);
    report();
  }

  bool take(const std::string& path) {
    auto n = std::make_unique<Node>();
    n->path = path;
    // The witness first: see Node.
    if (!n->openWitness()) {
      lastProblem_ = failure("cannot open", path, errno);
      return false;
    }
    n->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (n->fd < 0) {
      lastProblem_ = failure("cannot open", path, errno);
      return false;
    }
    if (const int rc = libevdev_new_from_fd(n->fd, &n->dev); rc < 0) {
      n->dev = nullptr;
      lastProblem_ = failure("cannot read", path, -rc);
      return false;
    }
    if (libevdev_set_clock_id(n->dev, CLOCK_MONOTONIC) != 0) {
      lastProblem_ = failure("cannot read", path, errno);
      return false;
    }
    // Before the grab: without uinput the node is not taken at all.
    n->uinputFd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (n->uinputFd < 0) {
      lastProblem_ = failure("cannot open", "/dev/uinput", errno);
      return false;
    }
    n->out.node = n.get();
    n->road = std::make_unique<WheelForwarder>(
        n->out,
        [this](int delta) {
          if (post_) post_(settings_.notch, settings_.context, delta);
        },
        settings_.directions);
    std::set<uint16_t> held;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (libevdev_has_event_code(n->dev, EV_KEY, code) && libevdev_get_event_value(n->dev, EV_KEY, code) != 0)
        held.insert(uint16_t(code));
    n->road->begin(held);
    if (n->road->grabRefused()) {
      lastProblem_ = n->problem;
      return false;
    }
    const uint64_t key = nextKey_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, n->fd, &ev) != 0) {
      lastProblem_ = failure("cannot watch", path, errno);
      return false;
    }
    nodes_.emplace(key, std::move(n));
    return true;
  }

  void beginLetGo(uint64_t key) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return;
    Node& n = *it->second;
    n.lettingGo = true;
    if (!n.road->grabbed()) {
      // Not ours yet: the node's readers have seen everything.
      release(key);
      return;
    }
    testProbe(2);
    // Every frame already queued on the node goes out first.
    if (!readNode(n)) {
      release(key);
      return;
    }
    finishLetGo(key);
  }

  // The let-go, once every queued frame went out and nothing is held down
  // on the clone. The grab ends between two of our reads; what reached us
  // alone before it goes out through the clone, what came after reaches
  // the node's readers by itself. A second witness, open across the end of
  // the grab, tells the two apart: it gets only what came after.
  void finishLetGo(uint64_t key) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return;
    Node& n = *it->second;
    if (!n.road->atRest()) return;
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
        n.road->feed({e.type, e.code, e.value});
      }
      n.road->endPartialFrame();
    }
    release(key);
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

  void release(uint64_t key) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    nodes_.erase(it);
  }

  // False once the node is gone (unplugged) or refused our grab.
  bool readNode(Node& n) {
    for (;;) {
      input_event ev{};
      int rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == -EAGAIN) return !n.road->grabRefused();
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        // Before the grab the witness must not fill up.
        if (!n.road->grabbed()) n.drainWitness();
        if (microseconds(ev) <= n.skipUntil) continue;
        n.road->feed({ev.type, ev.code, ev.value});
        if (n.road->grabRefused()) return false;
        continue;
      }
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // SYN_DROPPED: the frame in hand is lost; libevdev hands us the
        // state's changes as one frame of their own.
        n.road->feed({ev.type, ev.code, ev.value});
        while ((rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_SYNC, &ev)) == LIBEVDEV_READ_STATUS_SYNC)
          n.road->feed({ev.type, ev.code, ev.value});
        continue;
      }
      if (rc == -EINTR) continue;
      return false;
    }
  }

  // Tells the road, when it changed, to whoever asked.
  void report() {
    int32_t road = UI_ROAD_EVENT_NODE;
    std::string reason;
    if (!holdsWheel()) {
      if (!on_ || !wanted()) return;  // no remap, no road to speak of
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
  std::optional<Clock::time_point> retryAt_;
  bool missing_ = false;  // a node of the mouse we could not take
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
