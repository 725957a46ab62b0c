// The wheel road through the mouse's own event node: each node that carries
// the mouse's wheel is grabbed (EVIOCGRAB) and passed on through a uinput
// clone with the same capabilities, frame by frame, by a WheelForwarder.
// libevdev reads the frames and resynchronises after SYN_DROPPED (the
// buttons a lost frame changed), and makes the clone from the node's own
// capabilities.
//
// Every descriptor is opened O_CLOEXEC and lives only in this object: when
// the hook ends, the thread ends or the process dies in any way, the kernel
// lets go of the grab and removes the clone with their descriptors, and the
// mouse's own node delivers again. A program the monitor starts inherits
// none of them.
//
// A udev monitor in the same poll set follows replugs: any input device
// added or removed makes us look for the mouse's nodes again, so a new node
// is taken up and a gone one's clone removed.
#include "hooklib/EventSource.h"
#include "hooklib/EvdevNodes.h"
#include "hooklib/WheelForwarder.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace hooklib {
namespace {

constexpr const char* kCloneName = "Gaming mouse pass-through";
constexpr uint64_t kUdevKey = 0;
constexpr const char* kGone = "the mouse's event node is gone";
constexpr const char* kNoNode = "no event node of the mouse with a wheel";

std::string failure(const char* what, const std::string& node, int err) {
  return std::string(what) + " " + node + ": " + std::strerror(err);
}

int64_t microseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }

class EvdevSource final : public EventSource {
 public:
  EvdevSource(const WheelRoadSettings& settings, bool x11Fallback)
      : settings_(settings), x11Fallback_(x11Fallback) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    startUdev();
  }

  ~EvdevSource() override {
    releaseAll();
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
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

  void apply(bool, bool mouse) override {
    if (mouse == on_) return;
    on_ = mouse;
    if (on_)
      rescan();
    else
      releaseAll();
  }

  bool dispatch(HookSink& sink) override {
    if (epoll_ < 0) return false;
    sink_ = &sink;
    epoll_event events[16];
    const int n = ::epoll_wait(epoll_, events, 16, 0);
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kUdevKey) {
        onUdev();
        continue;
      }
      const auto it = nodes_.find(key);
      if (it == nodes_.end()) continue;
      if (!readNode(*it->second)) {
        const Node& n = *it->second;
        lastProblem_ = n.road->grabRefused() ? failure("cannot grab", n.path, n.grabError) : kGone;
        release(key);
      }
    }
    sink_ = nullptr;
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
      (void)libevdev_uinput_write_event(node->clone, e.type, e.code, e.value);
    }
    bool grab() override {
      const int rc = libevdev_grab(node->dev, LIBEVDEV_GRAB);
      if (rc < 0) {
        node->grabError = -rc;
        return false;
      }
      node->closeWitness();
      return true;
    }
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
    // milliseconds. The witness is a second reader of the node, opened
    // before the one we grab with: the kernel hands an event to its readers
    // in the order they opened, so every event the other readers got was
    // in the witness before it reached us, and once the grab is in place
    // nothing more reaches the witness. Its latest event is then the last
    // one the others had; what we read after it is ours alone.
    int witnessFd = -1;
    int64_t sharedUntil = -1;
    int grabError = 0;
    CloneOutput out;
    std::unique_ptr<WheelForwarder> road;

    // Takes in what the witness has; only the latest time is kept.
    void drainWitness() {
      if (witnessFd < 0) return;
      input_event batch[64];
      for (;;) {
        const ssize_t n = ::read(witnessFd, batch, sizeof batch);
        if (n < ssize_t(sizeof(input_event))) return;
        for (ssize_t i = 0; i < n / ssize_t(sizeof(input_event)); ++i)
          sharedUntil = std::max(sharedUntil, int64_t(batch[i].input_event_sec) * 1000000 + batch[i].input_event_usec);
      }
    }

    // Right after the grab: a delivery to all readers that was under way
    // as the grab came still ends in the witness. Asking the node for its
    // key state waits for the device's event lock, which every delivery
    // holds to its end; after that the witness has all it will ever get.
    void closeWitness() {
      if (witnessFd < 0) return;
      unsigned char keys[KEY_MAX / 8 + 1];
      (void)::ioctl(fd, EVIOCGKEY(sizeof keys), keys);
      drainWitness();
      ::close(witnessFd);
      witnessFd = -1;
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
      if (witnessFd >= 0) ::close(witnessFd);
      if (clone) libevdev_uinput_destroy(clone);
      if (uinputFd >= 0) ::close(uinputFd);
    }
  };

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

  void onUdev() {
    bool changed = false;
    while (monitor_) {
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (!d) break;
      const char* action = udev_device_get_action(d);
      if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) changed = true;
      udev_device_unref(d);
    }
    if (changed && on_) rescan();
  }

  // Takes the mouse's nodes we do not hold yet; lets go of those it no
  // longer has.
  void rescan() {
    const std::vector<std::string> wanted = findWheelNodes(settings_.roots, settings_.hidIds);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      const bool keep = std::find(wanted.begin(), wanted.end(), it->second->path) != wanted.end();
      if (keep) {
        ++it;
        continue;
      }
      const uint64_t key = it->first;
      ++it;
      release(key);
    }
    // An unplug is told once, as the node's end, not again as its absence.
    if (wanted.empty() && lastProblem_ != kGone) lastProblem_ = kNoNode;
    for (const std::string& path : wanted) {
      bool held = false;
      for (const auto& [key, n] : nodes_)
        if (n->path == path) held = true;
      if (!held) take(path);
    }
    report();
  }

  void take(const std::string& path) {
    auto n = std::make_unique<Node>();
    n->path = path;
    // The witness first: see Node.
    n->witnessFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (n->witnessFd < 0) {
      lastProblem_ = failure("cannot open", path, errno);
      return;
    }
    n->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (n->fd < 0) {
      lastProblem_ = failure("cannot open", path, errno);
      return;
    }
    if (const int rc = libevdev_new_from_fd(n->fd, &n->dev); rc < 0) {
      n->dev = nullptr;
      lastProblem_ = failure("cannot read", path, -rc);
      return;
    }
    // The witness's times are compared with ours: both readers on one
    // clock, one that no change of the wall clock moves.
    if (libevdev_set_clock_id(n->dev, CLOCK_MONOTONIC) == 0) {
      int clock = CLOCK_MONOTONIC;
      if (::ioctl(n->witnessFd, EVIOCSCLOCKID, &clock) != 0) {
        lastProblem_ = failure("cannot read", path, errno);
        return;
      }
    }
    n->uinputFd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (n->uinputFd < 0) {
      lastProblem_ = failure("cannot open", "/dev/uinput", errno);
      return;
    }
    const std::string ownName = libevdev_get_name(n->dev) ? libevdev_get_name(n->dev) : "";
    libevdev_set_name(n->dev, kCloneName);
    const int rc = libevdev_uinput_create_from_device(n->dev, n->uinputFd, &n->clone);
    libevdev_set_name(n->dev, ownName.c_str());
    if (rc < 0) {
      n->clone = nullptr;
      lastProblem_ = std::string("cannot make the pass-through device: ") + std::strerror(-rc);
      return;
    }
    n->out.node = n.get();
    const bool hiRes = libevdev_has_event_code(n->dev, EV_REL, REL_WHEEL_HI_RES);
    n->road = std::make_unique<WheelForwarder>(
        n->out, [this](int delta) { return notch(delta); }, settings_.directions, hiRes);
    std::set<uint16_t> held;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
      if (libevdev_has_event_code(n->dev, EV_KEY, code) && libevdev_get_event_value(n->dev, EV_KEY, code) != 0)
        held.insert(uint16_t(code));
    n->road->begin(held);
    if (n->road->grabRefused()) {
      lastProblem_ = failure("cannot grab", path, n->grabError);
      return;
    }
    const uint64_t key = nextKey_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, n->fd, &ev) != 0) {
      lastProblem_ = failure("cannot watch", path, errno);
      return;
    }
    nodes_.emplace(key, std::move(n));
  }

  void release(uint64_t key) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    nodes_.erase(it);
  }

  void releaseAll() {
    while (!nodes_.empty()) release(nodes_.begin()->first);
  }

  // False once the node is gone (unplugged) or refused our grab.
  bool readNode(Node& n) {
    for (;;) {
      input_event ev{};
      int rc = libevdev_next_event(n.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == -EAGAIN) return !n.road->grabRefused();
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        // Read after the grab but one the node's other readers had too.
        const int64_t at = int64_t(ev.input_event_sec) * 1000000 + ev.input_event_usec;
        if (!n.road->grabbed()) n.drainWitness();
        if (n.road->grabbed() && at <= n.sharedUntil) continue;
        n.road->feed({ev.type, ev.code, ev.value});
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

  bool notch(int delta) {
    if (!sink_) return false;
    UiMouseRecord r{};
    r.mouseData = uint32_t(uint16_t(int16_t(delta))) << 16;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    r.time = uint32_t(microseconds(now) / 1000);
    return sink_->mouse(UI_WM_MOUSEWHEEL, r);
  }

  // Tells the road, when it changed, to whoever asked.
  void report() {
    int32_t road = UI_ROAD_EVENT_NODE;
    std::string reason;
    if (!holdsWheel()) {
      if (!on_) return;  // no remap, no road to speak of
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
  int epoll_ = -1;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  bool on_ = false;
  HookSink* sink_ = nullptr;
  std::map<uint64_t, std::unique_ptr<Node>> nodes_;
  uint64_t nextKey_ = 1;
  std::string lastProblem_;
  int32_t reportedRoad_ = -1;
  std::string reportedReason_;
};

}  // namespace

std::unique_ptr<EventSource> openEvdevSource(const WheelRoadSettings& settings, bool x11Fallback) {
  return std::make_unique<EvdevSource>(settings, x11Fallback);
}

}  // namespace hooklib
