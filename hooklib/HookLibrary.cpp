// The four entry points and the library's own thread.
//
// The thread starts at the first Enable and owns every event source. It
// ends by itself once no hook is enabled and the wheel road holds nothing
// (the road lets go of the mouse with care, which can take as long as a
// user holds a button): an Enable that finds it ending joins it, which is
// quick, and no Enable or Disable ever waits for the road. The thread
// decides to end under the lock, and an Enable stores its callback only
// under the lock with the thread not ending, so no Enable is left with a
// callback that nobody serves. An eventfd wakes it at once. The callbacks
// are copied out under the lock and called without it, so a Disable never
// waits for a callback in progress.
//
// At unload the road is told to finish: it takes no more notches and lets
// go of the mouse with its usual care, and the thread waits for that until
// a deadline a few seconds away, no longer.
//
// An Enable returns once the thread has followed it (its grabs are active
// on the server), as a hook installed on Windows sees the very next input:
// a caller that synthesises input right after Enable must not race the
// grab. The wait is bounded, and skipped on the thread itself (an Enable
// from inside a callback).
//
// The notches the road takes go to the monitor's notch procedure on a
// thread of their own: the thread that reads the mouse's node never waits
// for anyone, or the node's queue would fill while it did. Nor does it
// write to stderr, which may block: what is dropped is counted, and the
// monitor says it (TakeDroppedWheelNotches).
#define UIHOOK_BUILDING 1
#include "hooklib/EventSource.h"
#include "hooklib/uiHookApi.h"
#include "platform/StderrLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hooklib {
namespace {

struct Registration {
  UiHookProc callback = nullptr;
  void* context = nullptr;
};

class Core final : public HookSink {
 public:
  ~Core() override {
    std::thread last;
    {
      std::lock_guard g(mutex_);
      keyboard_ = {};
      mouse_ = {};
      last = std::move(worker_);
      if (last.joinable() && last.get_id() == std::this_thread::get_id()) {
        // Unloaded from one of our own callbacks: nothing can be waited for.
        stopping_ = true;
      } else {
        // The road lets go with care, but not for longer than this.
        finishBy_ = std::chrono::steady_clock::now() + kFinishWait;
      }
      wakeLocked();
    }
    if (last.joinable() && last.get_id() != std::this_thread::get_id()) last.join();
    else if (last.joinable()) last.detach();
    std::thread notches;
    {
      std::lock_guard g(notchMutex_);
      notchStop_ = true;
      notchChanged_.notify_all();
      notches = std::move(notchThread_);
    }
    if (notches.joinable() && notches.get_id() != std::this_thread::get_id()) notches.join();
    else if (notches.joinable()) notches.detach();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    // Our code is about to be unmapped: Xlib must not call into it.
    releaseX11ErrorHandler();
  }

  int32_t enable(bool keyboard, UiHookProc callback, void* context) {
    for (;;) {
      std::thread ended;
      {
        std::lock_guard g(mutex_);
        if (worker_.joinable() && stopping_) {
          // A thread that found nothing more to do and is ending: it
          // finishes first (it holds no node by then).
          if (worker_.get_id() == std::this_thread::get_id()) return 0;
          ended = std::move(worker_);
        }
      }
      if (ended.joinable()) ended.join();
      testProbe(5);
      std::unique_lock g(mutex_);
      // It may have decided to end since we looked: it reads no callback
      // any more, so ours would wait for nobody. Join it first.
      if (worker_.joinable() && stopping_) continue;
      Registration& slot = keyboard ? keyboard_ : mouse_;
      slot = {callback, context};
      if (wakeFd_ < 0) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
          platform::stderrLine("uiHook: eventfd failed (errno %d), no events", errno);
          slot = {};
          return 0;
        }
      }
      const uint64_t ticket = ++requested_;
      if (!worker_.joinable()) {
        stopping_ = false;
        threadDone_ = false;
        worker_ = std::thread([this] { run(); });
      } else {
        wakeLocked();
      }
      if (worker_.get_id() == std::this_thread::get_id()) return 1;
      // A thread that never gets there (no display, a callback stuck in
      // the host) only delays us by the bound; the hook is on either way.
      applied_changed_.wait_for(g, kEnableWait, [&] { return applied_ >= ticket || threadDone_; });
      if (applied_ >= ticket || !threadDone_) return 1;
      // An error ended it before it followed us: no thread serves the hook.
      if (slot.callback == callback && slot.context == context) slot = {};
      return 0;
    }
  }

  int32_t disable(bool keyboard) {
    std::lock_guard g(mutex_);
    (keyboard ? keyboard_ : mouse_) = {};
    // The thread ends by itself once it has nothing left to do.
    wakeLocked();
    return 1;
  }

  int32_t setWheelRoad(WheelRoadSettings settings) {
    std::lock_guard g(mutex_);
    wheelRoad_ = std::move(settings);
    ++wheelRoadGeneration_;
    wakeLocked();
    return 1;
  }

  bool keyboard(uint32_t message, const UiKeyboardRecord& record) override {
    const Registration r = current(true);
    if (!r.callback) return false;
    int32_t blocked = 0;
    r.callback(r.context, 0, message, &record, &blocked);
    return blocked != 0;
  }

  bool mouse(uint32_t message, const UiMouseRecord& record) override {
    const Registration r = current(false);
    if (!r.callback) return false;
    int32_t blocked = 0;
    r.callback(r.context, 0, message, &record, &blocked);
    return blocked != 0;
  }

 private:
  struct PendingNotch {
    UiWheelNotchProc notch;
    void* context;
    int32_t delta;
  };

  // On the road's thread: never waits for the notch procedure, nor writes
  // anything (stderr may block).
  void postNotch(UiWheelNotchProc notch, void* context, int32_t delta) {
    if (!notch) return;
    std::lock_guard g(notchMutex_);
    if (notchStop_) return;
    if (notches_.size() >= kMostPendingNotches) {
      ++notchesDropped_;
      return;
    }
    notches_.push_back({notch, context, delta});
    if (!notchThread_.joinable()) notchThread_ = std::thread([this] { notchLoop(); });
    notchChanged_.notify_all();
  }

  void notchLoop() {
    std::unique_lock g(notchMutex_);
    for (;;) {
      notchChanged_.wait(g, [&] { return notchStop_ || !notches_.empty(); });
      if (notchStop_) return;
      const PendingNotch n = notches_.front();
      notches_.pop_front();
      g.unlock();
      n.notch(n.context, n.delta);
      g.lock();
    }
  }

 public:
  uint64_t takeDroppedNotches() {
    std::lock_guard g(notchMutex_);
    return std::exchange(notchesDropped_, 0);
  }

 private:
  Registration current(bool keyboard) {
    std::lock_guard g(mutex_);
    if (stopping_) return {};
    return keyboard ? keyboard_ : mouse_;
  }

  void wakeLocked() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    // A full counter still wakes the thread; nothing to do on failure.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void run() {
    try {
      loop();
    } catch (const std::exception& e) {
      platform::stderrLine("uiHook: event thread ended: %s", e.what());
    } catch (...) {
      platform::stderrLine("uiHook: event thread ended by an unknown error");
    }
    std::lock_guard g(mutex_);
    threadDone_ = true;
    // However it ended, the next Enable joins it and starts another.
    stopping_ = true;
    applied_changed_.notify_all();
  }

  void loop() {
    std::vector<std::unique_ptr<EventSource>> sources;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
      if (auto x = openX11Source(display)) sources.push_back(std::move(x));
    }
    const char* emulator = std::getenv("MOUSE_EMULATOR");
    if (emulator && *emulator) {
      if (auto e = openEmulatorSource(emulator)) sources.push_back(std::move(e));
    }
    const bool x11 = !sources.empty() && std::string(sources.front()->name()) == "X11";
    // The wheel road of the mouse's own event node, when the monitor asked
    // for it. It is asked first what it holds: the others learn from it
    // whether to leave the wheel alone.
    std::unique_ptr<WheelRoadSource> road;
    WheelRoadSettings roadAskedFor;
    uint64_t roadGeneration = 0;
    if (sources.empty() && !roadAsked())
      platform::stderrLine("uiHook: no event source (no X display, no emulated mouse)");

    std::vector<pollfd> fds;
    std::vector<EventSource*> polled;
    bool roadFinishing = false;
    for (;;) {
      bool wantKeyboard = false, wantMouse = false;
      uint64_t ticket = 0;
      std::optional<WheelRoadSettings> roadSettings;
      std::optional<std::chrono::steady_clock::time_point> finishBy;
      {
        std::lock_guard g(mutex_);
        if (stopping_) break;
        wantKeyboard = keyboard_.callback != nullptr;
        wantMouse = mouse_.callback != nullptr;
        ticket = requested_;
        finishBy = finishBy_;
        if (wheelRoadGeneration_ != roadGeneration) {
          roadGeneration = wheelRoadGeneration_;
          roadSettings = wheelRoad_;
        }
      }
      if (roadSettings) {
        if (road && !roadFinishing) road->update(*roadSettings);
        roadAskedFor = std::move(*roadSettings);
      }
      if (finishBy && road) {
        if (!roadFinishing) {
          roadFinishing = true;
          road->finish(*finishBy);
          // A button held down on the pass-through device: the program
          // ends only once it is up (or the time is out).
          if (!road->idle())
            platform::stderrLine("uiHook: the mouse is let go once nothing is held on it (%lld s at most)",
                                 static_cast<long long>(kFinishWait.count()));
        } else if (std::chrono::steady_clock::now() >= *finishBy + kFinishGrace && !road->idle()) {
          platform::stderrLine("uiHook: the wheel road did not let go of the mouse in time; it is cut short");
          road.reset();
        }
      }
      if (!road && !finishBy && wantMouse && !roadAskedFor.hidIds.empty() && roadAskedFor.directions != 0)
        road = openEvdevSource(roadAskedFor, x11, [this](UiWheelNotchProc notch, void* context, int32_t delta) {
          postNotch(notch, context, delta);
        });
      bool buffered = false;
      bool roadHoldsWheel = false;
      if (road) {
        road->apply(wantKeyboard, wantMouse);
        roadHoldsWheel = road->holdsWheel();
        if (road->idle()) {
          road.reset();
          roadHoldsWheel = false;
        }
      }
      for (auto& s : sources) {
        // The X server sees the clone: a grab here would take the notches
        // the road passes on a second time.
        s->apply(wantKeyboard, wantMouse && !roadHoldsWheel);
        buffered = buffered || s->hasBuffered();
      }
      bool ending = false;
      {
        // apply() returns with its grabs confirmed by the server.
        std::lock_guard g(mutex_);
        if (ticket > applied_) {
          applied_ = ticket;
          applied_changed_.notify_all();
        }
        // Nothing enabled and nothing held: the thread ends. Decided under
        // the lock, so an Enable either came before and is seen here, or
        // sees us ending and joins us.
        if (!keyboard_.callback && !mouse_.callback && !road) {
          stopping_ = true;
          ending = true;
        }
      }
      if (ending) {
        testProbe(4);
        break;
      }
      fds.clear();
      polled.clear();
      fds.push_back({wakeFd_, POLLIN, 0});
      if (road) polled.push_back(road.get());
      for (auto& s : sources) polled.push_back(s.get());
      for (EventSource* s : polled) fds.push_back({s->fd(), POLLIN, 0});
      int timeout = buffered ? 0 : -1;
      if (roadFinishing && !buffered) {
        // Woken by the bound at the latest.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*finishBy + kFinishGrace -
                                                                       std::chrono::steady_clock::now());
        timeout = int(std::clamp<int64_t>(left.count(), 0, 60000));
      }
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) {
        platform::stderrLine("uiHook: poll failed (errno %d)", errno);
        break;
      }
      if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
      }
      for (std::size_t i = polled.size(); i-- > 0;) {
        EventSource* s = polled[i];
        const short ev = fds[i + 1].revents;
        if (!(ev & (POLLIN | POLLHUP | POLLERR)) && !s->hasBuffered()) continue;
        if (s->dispatch(*this)) continue;
        platform::stderrLine("uiHook: event source %s is gone", s->name());
        if (s == road.get()) {
          road.reset();
        } else {
          sources.erase(std::find_if(sources.begin(), sources.end(), [&](const auto& p) { return p.get() == s; }));
        }
      }
    }
  }

  bool roadAsked() {
    std::lock_guard g(mutex_);
    return !wheelRoad_.hidIds.empty();
  }

  static constexpr std::chrono::seconds kEnableWait{3};
  // How long the road has at unload to let go with care; then a little
  // more for it to say that it ran out, before it is cut.
  static constexpr std::chrono::seconds kFinishWait{5};
  static constexpr std::chrono::milliseconds kFinishGrace{500};
  // Notches waiting for a notch procedure that does not keep up.
  static constexpr std::size_t kMostPendingNotches = 256;

  std::mutex mutex_;
  std::condition_variable applied_changed_;
  uint64_t requested_ = 0;  // Enables so far
  uint64_t applied_ = 0;    // the latest Enable the thread has followed
  bool threadDone_ = true;
  Registration keyboard_;
  Registration mouse_;
  std::thread worker_;
  bool stopping_ = false;
  int wakeFd_ = -1;
  WheelRoadSettings wheelRoad_;
  uint64_t wheelRoadGeneration_ = 0;
  // Set at unload: the road finishes by then.
  std::optional<std::chrono::steady_clock::time_point> finishBy_;

  std::mutex notchMutex_;
  std::condition_variable notchChanged_;
  std::deque<PendingNotch> notches_;
  std::thread notchThread_;
  bool notchStop_ = false;
  uint64_t notchesDropped_ = 0;
};

Core& core() {
  // Destroyed when the library is unloaded: the thread is joined then.
  static Core instance;
  return instance;
}

struct TestProbe {
  std::mutex mutex;
  void (*probe)(void*, int32_t) = nullptr;
  void* context = nullptr;
};

TestProbe& testProbeSlot() {
  static TestProbe slot;
  return slot;
}

int32_t guarded(auto&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return 0;
  }
}

}  // namespace

void testProbe(int stage) {
  TestProbe& slot = testProbeSlot();
  void (*probe)(void*, int32_t) = nullptr;
  void* context = nullptr;
  {
    std::lock_guard g(slot.mutex);
    probe = slot.probe;
    context = slot.context;
  }
  if (probe) probe(context, stage);
}

}  // namespace hooklib

extern "C" {

// For the kernel tests only: called on the library's thread at the road's
// moments (see testProbe), so that a test can press a button between the
// read of the held keys and the grab, or queue frames as a let-go begins.
// No program looks it up.
UIHOOK_EXPORT void UiHookTestSetProbe(void (*probe)(void*, int32_t), void* context) {
  hooklib::TestProbe& slot = hooklib::testProbeSlot();
  std::lock_guard g(slot.mutex);
  slot.probe = probe;
  slot.context = context;
}

int32_t EnableKeyboardHook(UiHookProc callback, void* context, int32_t reserved) {
  if (!callback || reserved != 0) return 0;
  return hooklib::guarded([&] { return hooklib::core().enable(true, callback, context); });
}

int32_t DisableKeyboardHook(void) {
  return hooklib::guarded([] { return hooklib::core().disable(true); });
}

int32_t EnableMouseHook(UiHookProc callback, void* context, int32_t reserved) {
  if (!callback || reserved != 0) return 0;
  return hooklib::guarded([&] { return hooklib::core().enable(false, callback, context); });
}

int32_t DisableMouseHook(void) {
  return hooklib::guarded([] { return hooklib::core().disable(false); });
}

uint64_t TakeDroppedWheelNotches(void) {
  try {
    return hooklib::core().takeDroppedNotches();
  } catch (...) {
    return 0;
  }
}

int32_t SetMouseWheelRoad(const char* const* hidrawNodes, int32_t count, uint32_t directions, UiWheelNotchProc notch,
                          UiWheelRoadProc report, void* context) {
  return hooklib::guarded([&] {
    hooklib::WheelRoadSettings settings;
    // The mouse is known by its HID devices' HID_ID rather than by node: a
    // replug brings it back under another hidraw and event node.
    for (int32_t i = 0; hidrawNodes && i < count && i < 64; ++i) {
      if (!hidrawNodes[i]) continue;
      const std::string id = hooklib::hidIdOfHidraw(settings.roots, hidrawNodes[i]);
      if (!id.empty() && std::find(settings.hidIds.begin(), settings.hidIds.end(), id) == settings.hidIds.end())
        settings.hidIds.push_back(id);
    }
    settings.directions = directions & (UI_WHEEL_UP | UI_WHEEL_DOWN);
    settings.notch = notch;
    settings.report = report;
    settings.context = context;
    return hooklib::core().setWheelRoad(std::move(settings));
  });
}

}  // extern "C"
