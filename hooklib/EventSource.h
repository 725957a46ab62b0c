#pragma once
// Inside the hook library: where events come from and where they go.
#include "hooklib/uiHookApi.h"

#include "hooklib/EvdevNodes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hooklib {

// The library core as the sources see it. Each call runs the enabled
// callback of that kind (if any) on the library's thread and answers
// whether the event is to be swallowed.
class HookSink {
 public:
  virtual ~HookSink() = default;
  virtual bool keyboard(uint32_t message, const UiKeyboardRecord& record) = 0;
  virtual bool mouse(uint32_t message, const UiMouseRecord& record) = 0;
};

// One source of events, driven by the library's thread: poll() on fd(),
// then dispatch(). Every member runs on that thread only.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual int fd() const = 0;
  // Events already read from the descriptor and waiting in a buffer.
  virtual bool hasBuffered() { return false; }
  // Follow the enabled hooks (grabs, subscriptions). Cheap when nothing changed.
  virtual void apply(bool keyboard, bool mouse) = 0;
  // Handles what can be read now. False once the source is gone for good.
  virtual bool dispatch(HookSink& sink) = 0;
  virtual const char* name() const = 0;
  // True while this source carries the mouse's wheel itself (the event-node
  // road): the others then leave the wheel alone.
  virtual bool holdsWheel() const { return false; }
};

// What the monitor asked of the wheel road (SetMouseWheelRoad).
struct WheelRoadSettings {
  SysfsRoots roots;
  std::vector<std::string> hidIds;  // the mouse's HID devices, by their HID_ID
  uint32_t directions = 0;          // UI_WHEEL_UP | UI_WHEEL_DOWN
  UiWheelNotchProc notch = nullptr;
  UiWheelRoadProc report = nullptr;
  void* context = nullptr;
};

// The wheel road through the mouse's own event nodes. It outlives a
// Disable of the mouse hook until it has let go of the node with care (see
// SetMouseWheelRoad), so the library's thread keeps it, and itself, until
// it is idle.
class WheelRoadSource : public EventSource {
 public:
  // A new SetMouseWheelRoad: the same mouse keeps its grab and its clone,
  // only the directions change; another mouse, or none, is let go.
  virtual void update(const WheelRoadSettings& settings) = 0;
  // Holds no node and is not to take one: it can go.
  virtual bool idle() const = 0;
  // The program is ending: from now on no notch is taken out (each passes
  // on as it came), and the road lets go with its usual care, but by
  // `deadline` at the latest, saying so when that runs out. idle() turns
  // true once it has let go.
  virtual void finish(std::chrono::steady_clock::time_point deadline) = 0;
};

// Hands a notch the road took to the monitor's notch procedure; never waits.
using NotchPost = std::function<void(UiWheelNotchProc notch, void* context, int32_t delta)>;

// A test's look at the road's moments: stage 0 just before a grab (the
// held keys are read), 1 when the attempt is over, 2 as a let-go begins
// (before the frames queued on the node are read), 3 once the road has
// followed a Disable. Nothing else uses it.
void testProbe(int stage);

// The X server named by display (nullptr: $DISPLAY); nullptr when it does
// not answer or lacks XInput 2.2 (the reason goes to stderr).
std::unique_ptr<EventSource> openX11Source(const char* display);
// Hands Xlib's error handler back to whoever had it before our first
// source, if ours is still the one installed. Called before the library is
// unloaded, once its thread is gone.
void releaseX11ErrorHandler();
// The emulated mouse's input endpoint at socketPath; nullptr when it does not answer.
std::unique_ptr<EventSource> openEmulatorSource(const char* socketPath);
// The wheel road through the mouse's own event nodes. x11Fallback: an X11
// source is there to take the wheel when this road cannot.
std::unique_ptr<WheelRoadSource> openEvdevSource(const WheelRoadSettings& settings, bool x11Fallback,
                                                 NotchPost post);

}  // namespace hooklib
