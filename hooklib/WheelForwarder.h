#pragma once
// The rules of the wheel road through the mouse's own event node, apart from
// any descriptor: events of the grabbed node go in one at a time, whole
// frames go out to the clone, and a notch of a remapped direction is asked
// about instead of passed on.
//
// Frames are held until their SYN_REPORT, so a notch is decided before
// anything of its frame reaches a program, and every frame that goes out is
// the frame that came in, in order, less what was taken out of it.
//
// Amounts: the high-resolution wheel counts 120 a notch, as the kernel's
// REL_WHEEL_HI_RES does; a frame that carries REL_WHEEL and no
// REL_WHEEL_HI_RES (a kernel or device without it) counts 120 a unit. Each
// direction keeps its own remainder, so four events of +30 make one notch.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace hooklib {

// Wheel directions, as bits of a mask.
enum WheelDirection : uint32_t {
  kWheelDirectionUp = 1u,    // positive REL_WHEEL values, away from the user
  kWheelDirectionDown = 2u,  // negative values
};

// One event, as struct input_event carries it less its time.
struct WheelEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};

// Where frames go: the clone, and the grab of the node.
class WheelOutput {
 public:
  virtual ~WheelOutput() = default;
  virtual void write(const WheelEvent& event) = 0;
  // Takes the node for us alone; false when that failed.
  virtual bool grab() = 0;
};

class WheelForwarder {
 public:
  // Asked once per whole notch of a remapped direction: delta +120 (up) or
  // -120 (down); true when the notch is swallowed.
  using NotchHandler = std::function<bool(int delta)>;

  // remapped: the directions whose notches are asked about (a mask of
  // WheelDirection); hiRes: the node reports REL_WHEEL_HI_RES, so a notch
  // let through is passed on in both units.
  WheelForwarder(WheelOutput& out, NotchHandler notch, uint32_t remapped, bool hiRes);

  // Starts the road. Keys and buttons held now went down on the node before
  // we had it: their releases must reach the programs from the same node,
  // or those programs would hold them for ever. So the node is grabbed
  // only at the end of the first frame that leaves nothing held, and until
  // then nothing goes out (the node's own readers still see it all).
  void begin(const std::set<uint16_t>& heldKeys);

  // One event read from the node (SYN_DROPPED included).
  void feed(const WheelEvent& event);

  // True once the node is ours.
  bool grabbed() const { return grabbed_; }
  // False when the grab was tried and refused.
  bool grabRefused() const { return grabRefused_; }

 private:
  void endFrame();
  void endFrameBeforeGrab();

  WheelOutput& out_;
  NotchHandler notch_;
  uint32_t remapped_;
  bool hiRes_;
  bool started_ = false;
  bool grabbed_ = false;
  bool grabRefused_ = false;
  std::set<uint16_t> held_;
  std::vector<WheelEvent> frame_;
  int32_t remainder_[2] = {0, 0};  // per direction: up, down; hi-res units
};

}  // namespace hooklib
