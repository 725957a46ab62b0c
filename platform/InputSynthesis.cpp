/*
 * Builds and runs the backends that send synthesised key, wheel and button events.
 * createInputSynthesis tries them in order: the emulator when MOUSE_EMULATOR is set, then uinput,
 * then XTest when DISPLAY is non-empty, and finally a backend that sends nothing. Whichever
 * fallback is chosen records why uinput was not taken, so describeInputSynthesis can report the
 * road. Each backend guards its connection with its own mutex, so calls from different threads are
 * serialised. QueryPressedVirtualKeys opens its own short-lived display connection, apart from any
 * backend.
 */
#include "platform/InputSynthesis.h"

#include "platform/KeyMap.h"
#include "platform/EmulatorProtocol.h"
#include "platform/UinputKeyboard.h"
#include "platform/StderrLine.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace platform {

int wheelNotches(int delta) {
  if (delta == 0) return 0;
  // Round to the nearest notch; a partial delta still turns the wheel once.
  const long magnitude = delta < 0 ? -static_cast<long>(delta) : delta;
  // Rounds half up: 180 gives (180+60)/120 = 2, 60 gives 1, and -240 gives a magnitude of 240,
  // then 2 notches, returned as -2; 30 gives 0 here and becomes 1 below.
  long notches = (magnitude + 60) / 120;
  if (notches == 0) notches = 1;
  if (notches > 100) notches = 100;  // a bound on what one call may send
  return static_cast<int>(delta < 0 ? -notches : notches);
}

namespace {

namespace emu = platform::emu;

class NoInputSynthesis final : public InputSynthesis {
 public:
  bool key(uint32_t, bool, bool) override { return sayOnce(); }
  bool wheel(int) override { return sayOnce(); }
  bool button(int, bool) override { return sayOnce(); }
  std::string backendName() const override { return "none"; }

 private:
  // call_once prints the message once per process, across every instance and thread. The result is
  // always false, so callers learn that nothing was sent.
  static bool sayOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
      platform::stderrLine("no uinput keyboard and no X display: synthesised keys and wheel events go nowhere");
    });
    return false;
  }
};

class XTestSynthesis final : public InputSynthesis {
 public:
  explicit XTestSynthesis(Display* dpy) : dpy_(dpy) {}
  ~XTestSynthesis() override { XCloseDisplay(dpy_); }

  bool key(uint32_t vk, bool extended, bool down) override {
    const auto pos = platform::keymap::positionOfVirtualKey(vk, extended);
    if (!pos) {
      platform::stderrLine("synthesis: virtual key 0x%02X has no key position", vk);
      return false;
    }
    std::lock_guard g(mutex_);
    // The evdev code plus kXKeycodeOffset is the X keycode. The flush sends the event to the
    // server now instead of leaving it in Xlib's buffer.
    XTestFakeKeyEvent(dpy_, pos->evdev + platform::keymap::kXKeycodeOffset, down ? True : False, CurrentTime);
    XFlush(dpy_);
    return true;
  }

  bool wheel(int delta) override {
    const int notches = wheelNotches(delta);
    if (notches == 0) return false;
    // X buttons 4 and 5 are wheel away and wheel towards. Each notch below is a press followed by
    // a release.
    const unsigned int b = notches > 0 ? 4 : 5;
    std::lock_guard g(mutex_);
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
      XTestFakeButtonEvent(dpy_, b, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
    }
    XFlush(dpy_);
    return true;
  }

  bool button(int button, bool down) override {
    // Maps 1 left to 1, 2 right to 3, 3 middle to 2, 4 back to 8 and 5 forward to 9. Index 0 is
    // never used, because the range check rejects it.
    static constexpr unsigned int kXButton[] = {0, 1, 3, 2, 8, 9};
    if (button < 1 || button > 5) return false;
    std::lock_guard g(mutex_);
    XTestFakeButtonEvent(dpy_, kXButton[button], down ? True : False, CurrentTime);
    XFlush(dpy_);
    return true;
  }

  std::string backendName() const override { return "xtest"; }

 private:
  std::mutex mutex_;
  Display* dpy_;
};

// Sends each event to the emulated mouse's input endpoint, which queues it
// behind the events before it and offers it to the hooks flagged injected.
// A lost connection is made again on the next call.
class EmulatorSynthesis final : public InputSynthesis {
 public:
  EmulatorSynthesis(std::string path, std::unique_ptr<emu::Connection> conn)
      : path_(std::move(path)), conn_(std::move(conn)) {}

  bool key(uint32_t vk, bool extended, bool down) override {
    // Codes outside 1 to 254 are refused before any connection is made.
    if (vk < 1 || vk > 254) {
      platform::stderrLine("synthesis: virtual key 0x%02X is out of range", vk);
      return false;
    }
    emu::InputEvent e;
    e.kind = emu::InputKind::Key;
    e.code = static_cast<uint16_t>(vk);
    e.extended = extended;
    e.down = down;
    std::lock_guard g(mutex_);
    return send(e);
  }

  bool wheel(int delta) override {
    const int notches = wheelNotches(delta);
    if (notches == 0) return false;
    emu::InputEvent e;
    e.kind = emu::InputKind::Wheel;
    // Each notch goes as its own event of ±120, so a delta of 360 becomes three events. The loop
    // stops at the first failed send, and notches already sent stay sent.
    e.delta = static_cast<int16_t>(notches > 0 ? 120 : -120);
    std::lock_guard g(mutex_);
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i)
      if (!send(e)) return false;
    return true;
  }

  bool button(int button, bool down) override {
    if (button < 1 || button > 5) return false;
    emu::InputEvent e;
    e.kind = emu::InputKind::Button;
    e.code = static_cast<uint16_t>(button);
    e.down = down;
    std::lock_guard g(mutex_);
    return send(e);
  }

  std::string backendName() const override { return "emulator"; }

 private:
  bool send(const emu::InputEvent& e) {
    std::string error;
    // Reconnects lazily: a missing or closed connection is made again here. If that fails, conn_
    // is left empty and the next call tries again.
    if (!conn_ || conn_->closed()) conn_ = emu::Connection::connect(path_, error);
    if (!conn_) {
      platform::stderrLine("synthesis: %s", error.c_str());
      return false;
    }
    emu::PayloadWriter w;
    emu::writeInputEvent(w, e);
    emu::Connection::Reply reply;
    if (!conn_->call(emu::Endpoint::InputSource, static_cast<uint8_t>(emu::InputOp::Inject), w.data(), reply,
                     error)) {
      platform::stderrLine("synthesis: %s", error.c_str());
      return false;
    }
    // Any nonzero status counts as a refusal.
    if (static_cast<uint16_t>(reply.status) != 0) {
      platform::stderrLine("synthesis: the emulated mouse refused the event (status %u)", static_cast<unsigned>(reply.status));
      return false;
    }
    return true;
  }

  std::mutex mutex_;
  std::string path_;
  std::unique_ptr<emu::Connection> conn_;
};

bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

}  // namespace

std::unique_ptr<InputSynthesis> createXTestSynthesis(const std::string& display) {
  // An empty name passes nullptr, which makes Xlib use $DISPLAY.
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    platform::stderrLine("synthesis: the X server has no XTEST extension");
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<XTestSynthesis>(dpy);
}

std::unique_ptr<InputSynthesis> createNoInputSynthesis() { return std::make_unique<NoInputSynthesis>(); }

std::unique_ptr<InputSynthesis> createEmulatorSynthesis(const std::string& socketPath) {
  std::string error;
  auto conn = emu::Connection::connect(socketPath, error);
  if (!conn) {
    platform::stderrLine("synthesis: %s", error.c_str());
    return nullptr;
  }
  return std::make_unique<EmulatorSynthesis>(socketPath, std::move(conn));
}

std::unique_ptr<InputSynthesis> createInputSynthesis() { return createInputSynthesis(systemUinputCalls()); }

std::unique_ptr<InputSynthesis> createInputSynthesis(std::shared_ptr<UinputCalls> calls) {
  // An emulator that does not answer falls through to uinput instead of ending the choice.
  if (const char* path = std::getenv("MOUSE_EMULATOR"); path && *path) {
    if (auto e = createEmulatorSynthesis(path)) return e;
  }
  std::string problem;
  if (auto u = createUinputSynthesis(std::move(calls), problem)) return u;
  std::unique_ptr<InputSynthesis> other;
  // XTest is tried only when DISPLAY is non-empty. The uinput problem is stored on whichever
  // fallback results.
  if (haveDisplay()) other = createXTestSynthesis({});
  if (!other) other = createNoInputSynthesis();
  other->setUinputProblem(problem);
  return other;
}

std::string InputSynthesisRoad::text() const {
  // Only the fallback roads carry the uinput problem; "emulator" and "uinput" are returned as they
  // are.
  if (road == "XTest") return "XTest (no uinput: " + problem + ")";
  if (road == "nothing") return "nothing (no uinput: " + problem + "; no X display)";
  return road;
}

InputSynthesisRoad describeInputSynthesis(const InputSynthesis* s) {
  if (!s) return {"nothing", "not tried"};
  const std::string name = s->backendName();
  if (name == "emulator" || name == "uinput") return {name, {}};
  // An empty problem on a fallback is reported as "not tried".
  const std::string problem = s->uinputProblem().empty() ? std::string("not tried") : s->uinputProblem();
  return {name == "xtest" ? "XTest" : "nothing", problem};
}

std::string inputSynthesisRoad(const InputSynthesis* s) { return describeInputSynthesis(s).text(); }

bool QueryPressedVirtualKeys(std::array<uint8_t, 256>& table) {
  if (!haveDisplay()) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // XQueryKeymap fills 32 bytes, one bit per keycode: keycode c is bit c%8 of byte c/8. The
  // display is closed before the table is filled, so a failed open leaves the table untouched.
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  XCloseDisplay(dpy);
  table.fill(0);
  for (int code = 0; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    const auto pos = platform::keymap::positionOfXKeycode(static_cast<uint32_t>(code));
    // Keycodes without a position, or whose virtual key is 0, are skipped. Several keycodes with
    // the same virtual key all set the same entry.
    if (pos && pos->vk != 0) table[pos->vk] = 1;
  }
  return true;
}

}  // namespace platform
