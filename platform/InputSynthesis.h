#pragma once
// Input synthesis: what the monitor sends in place of a wheel notch it took
// (on Windows keybd_event and mouse_event). Synthesised events are flagged
// injected wherever they are observed (the XTEST devices under X11), so a
// hook that swallows the wheel never catches its own replacement.
//
// Backends: the emulated mouse when MOUSE_EMULATOR is set (its events reach
// the emulator's input log flagged injected); the uinput keyboard "Gaming
// mouse keys" when /dev/uinput opens (platform/UinputKeyboard.h); XTest on
// an X display; none without any (says so once and sends nothing). Each
// object keeps its own connection or descriptor; its calls may come from any
// one thread at a time (they are serialised).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class UinputCalls;

// The uinput keyboard as the kernel, udev and the desktops see it. Its
// numbers are not the mouse's, so nothing that looks for the mouse by its
// IDs takes the keyboard for it.
inline constexpr char kKeysDeviceName[] = "Gaming mouse keys";
inline constexpr uint16_t kKeysDeviceVendor = 0x1209;
inline constexpr uint16_t kKeysDeviceProduct = 0x7001;

// Whether an input device, by the name the X server or the kernel gives it,
// sends synthesised events rather than the user's: the X server's XTEST
// devices and our keyboard. A device that passes the user's own events on
// (the mouse's pass-through clone) is the user's hand. Header only: the hook
// library takes it without linking us.
inline bool isSynthesisingDevice(std::string_view name) {
  return name.find("XTEST") != std::string_view::npos || name == kKeysDeviceName;
}

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;
  // Presses (down) or releases a key by virtual-key code. extended picks the
  // right-hand Ctrl and Alt, keypad Enter and the like; media keys need no
  // flag. False when nothing was sent (no backend, a key without a position).
  virtual bool key(uint32_t vk, bool extended, bool down) = 0;
  // Vertical wheel: +120 one notch away from the user, -120 one towards;
  // other values are rounded to whole notches, at least one. False for 0.
  virtual bool wheel(int delta) = 0;
  // Mouse buttons: 1 left, 2 right, 3 middle, 4 back, 5 forward.
  virtual bool button(int button, bool down) = 0;
  // "emulator", "uinput", "xtest", "none".
  virtual std::string backendName() const = 0;

  // Why the uinput keyboard was not taken ("cannot open /dev/uinput:
  // Permission denied"); empty when it was, or when it was not tried.
  const std::string& uinputProblem() const { return uinputProblem_; }
  void setUinputProblem(std::string problem) { uinputProblem_ = std::move(problem); }

 private:
  std::string uinputProblem_;
};

// The emulated mouse when MOUSE_EMULATOR is set and it answers, else the
// uinput keyboard when /dev/uinput opens and the device is made, else XTest
// when an X display answers, else none. Never nullptr.
std::unique_ptr<InputSynthesis> createInputSynthesis();
// The same choice with the uinput keyboard made through calls.
std::unique_ptr<InputSynthesis> createInputSynthesis(std::shared_ptr<UinputCalls> calls);
// The emulated mouse's input endpoint at socketPath; nullptr when it does
// not answer.
std::unique_ptr<InputSynthesis> createEmulatorSynthesis(const std::string& socketPath);
// XTest on that display (empty: $DISPLAY); nullptr when it does not answer
// or lacks the XTEST extension.
std::unique_ptr<InputSynthesis> createXTestSynthesis(const std::string& display);
std::unique_ptr<InputSynthesis> createNoInputSynthesis();

// Which road synthesised keys take, and why not the first one.
struct InputSynthesisRoad {
  std::string road;     // "emulator", "uinput", "XTest" or "nothing"
  std::string problem;  // why not uinput; empty for "emulator" and "uinput"
  // As the monitor's start line gives it: "uinput", "emulator",
  // "XTest (no uinput: <problem>)", "nothing (no uinput: <problem>; no X display)".
  std::string text() const;
};
// The road of s; nullptr is the road "nothing".
InputSynthesisRoad describeInputSynthesis(const InputSynthesis* s);
// describeInputSynthesis(s).text().
std::string inputSynthesisRoad(const InputSynthesis* s);

// Number of wheel notches for a delta (sign kept); 0 for 0.
int wheelNotches(int delta);

// Fills table[vk] with 1 for every key the desktop reports held now
// (X11: XQueryKeymap on $DISPLAY), 0 for the others. False, and the table
// untouched, when there is no display to ask.
bool QueryPressedVirtualKeys(std::array<uint8_t, 256>& table);

}  // namespace platform
