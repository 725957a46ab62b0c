#pragma once
// The rules of the wheel road through the mouse's own event node, apart from
// any descriptor: events of the grabbed node go in one at a time, whole
// frames go out to the clone, and a notch of a remapped direction is taken
// out of the stream and handed on.
//
// Frames are held until their SYN_REPORT, so a notch is taken out before
// anything of its frame reaches a program, and every frame that goes out is
// the frame that came in, in order, less what was taken out of it.
//
// Notches: a notch is what the node's REL_WHEEL says. The kernel makes
// REL_WHEEL from one signed total of the high-resolution amounts of the
// wheel, so a wheel rocked back and forth by less than a notch makes none;
// counting REL_WHEEL_HI_RES here again would see notches the kernel never
// made. The high-resolution events of a remapped direction go with its
// notches: no program scrolls a part of a notch that is remapped.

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

// What came of an attempt to take the node.
struct GrabOutcome {
  enum Result {
    kTaken,     // the node is ours and the clone is there
    kRefused,   // another program holds it, or the clone could not be made
    kKeysDown,  // keys were down on the node at the grab: let go again
  };
  Result result = kRefused;
  // kKeysDown: the keys down on the node, as the node's readers know them.
  std::set<uint16_t> held;
};

// Where frames go: the clone, and the grab of the node.
class WheelOutput {
 public:
  virtual ~WheelOutput() = default;
  virtual void write(const WheelEvent& event) = 0;
  // Takes the node for us alone and makes the clone.
  virtual GrabOutcome grab() = 0;
};

class WheelForwarder {
 public:
  // Told once per notch of a remapped direction: delta +120 (up) or -120
  // (down). The notch is gone from the stream either way.
  using NotchHandler = std::function<void(int delta)>;

  // remapped: the directions whose notches are taken out (a mask of
  // WheelDirection).
  WheelForwarder(WheelOutput& out, NotchHandler notch, uint32_t remapped);

  // Starts the road. Keys and buttons held now went down on the node before
  // we had it: their releases must reach the programs from the same node,
  // or those programs would hold them for ever. So the node is grabbed
  // only at the end of the first frame that leaves nothing held, and until
  // then nothing goes out (the node's own readers still see it all). A
  // grab that finds keys down after all (pressed while it was under way)
  // is let go again, and the wait starts over.
  void begin(const std::set<uint16_t>& heldKeys);

  // One event read from the node (SYN_DROPPED included).
  void feed(const WheelEvent& event);

  // A change of the remapped directions, from the next frame on.
  void setRemapped(uint32_t remapped) { remapped_ = remapped; }

  // A frame cut short (the node let go in its middle): what came of it goes
  // out as a frame of its own.
  void endPartialFrame();

  // True once the node is ours.
  bool grabbed() const { return grabbed_; }
  // True when the grab was tried and refused.
  bool grabRefused() const { return grabRefused_; }
  // Between frames with no key or button held down on the clone: the node
  // can be let go now, and every press that went out had its release.
  bool atRest() const { return grabbed_ && frame_.empty() && held_.empty(); }

 private:
  void tryGrab();
  void endFrame();
  void endFrameBeforeGrab();

  WheelOutput& out_;
  NotchHandler notch_;
  uint32_t remapped_;
  bool started_ = false;
  bool grabbed_ = false;
  bool grabRefused_ = false;
  // Before the grab: the keys down on the node. After it: those down on
  // the clone.
  std::set<uint16_t> held_;
  std::vector<WheelEvent> frame_;
};

}  // namespace hooklib
