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

// Where the frames of a node we hold go: the clone.
class WheelOutput {
 public:
  virtual ~WheelOutput() = default;
  virtual void write(const WheelEvent& event) = 0;
};

// Whose a frame is: before the grab (and after a grab let go again) the
// node's own readers had it, so it goes nowhere and only the keys it leaves
// down count; once the node is ours it goes out through the clone.
enum class FrameRoute { kNodesReaders, kClone };

// The frames of one node. When the node is taken and let go is its owner's
// business (EvdevSource); this only keeps the frame in hand and the keys
// down where the frames went.
class WheelForwarder {
 public:
  // Told once per notch of a remapped direction: delta +120 (up) or -120
  // (down). The notch is gone from the stream either way.
  using NotchHandler = std::function<void(int delta)>;

  // remapped: the directions whose notches are taken out (a mask of
  // WheelDirection).
  WheelForwarder(WheelOutput& out, NotchHandler notch, uint32_t remapped);

  // Starts over with these keys down where the next frames go (the node's
  // readers before a grab; none on the clone after it), and no frame in
  // hand.
  void reset(const std::set<uint16_t>& heldKeys);

  // One event read from the node (SYN_DROPPED included). True when it ended
  // a frame.
  bool feed(const WheelEvent& event, FrameRoute route);

  // A change of the remapped directions, from the next frame on.
  void setRemapped(uint32_t remapped) { remapped_ = remapped; }

  // A frame cut short (the node let go in its middle): what came of it goes
  // out through the clone as a frame of its own.
  void endPartialFrame();

  // Between frames with no key or button held down where the frames went:
  // before a grab, the node's readers saw every press released, so the node
  // can be taken; after it, every press that went out through the clone had
  // its release, so the node can be let go.
  bool atRest() const { return frame_.empty() && held_.empty(); }
  const std::set<uint16_t>& held() const { return held_; }

 private:
  void endFrame();
  void followKeys();

  WheelOutput& out_;
  NotchHandler notch_;
  uint32_t remapped_;
  std::set<uint16_t> held_;
  std::vector<WheelEvent> frame_;
};

}  // namespace hooklib
