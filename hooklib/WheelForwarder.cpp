#include "hooklib/WheelForwarder.h"

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <utility>

namespace hooklib {

namespace {
constexpr int32_t kNotch = 120;
// A runaway value is bounded: a frame makes at most this many notches.
constexpr int32_t kMostNotchesAFrame = 64;

uint32_t directionOf(int32_t value) { return value > 0 ? kWheelDirectionUp : kWheelDirectionDown; }
}  // namespace

WheelForwarder::WheelForwarder(WheelOutput& out, NotchHandler notch, uint32_t remapped)
    : out_(out), notch_(std::move(notch)), remapped_(remapped) {}

void WheelForwarder::reset(const std::set<uint16_t>& heldKeys) {
  held_ = heldKeys;
  frame_.clear();
}

bool WheelForwarder::feed(const WheelEvent& event, FrameRoute route) {
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    // The kernel lost events: the frame gathered so far is incomplete and
    // goes nowhere. What follows is the state's resync, a frame of its own.
    frame_.clear();
    return false;
  }
  if (event.type == EV_SYN && event.code == SYN_REPORT) {
    if (route == FrameRoute::kClone)
      endFrame();
    else
      followKeys();
    frame_.clear();
    return true;
  }
  frame_.push_back(event);
  return false;
}

void WheelForwarder::endPartialFrame() {
  if (frame_.empty()) return;
  endFrame();
  frame_.clear();
}

void WheelForwarder::followKeys() {
  // Everything of this frame reached the programs through the node itself.
  for (const WheelEvent& e : frame_) {
    if (e.type != EV_KEY) continue;
    if (e.value == 0)
      held_.erase(e.code);
    else
      held_.insert(e.code);
  }
}

void WheelForwarder::endFrame() {
  std::vector<WheelEvent> kept;
  kept.reserve(frame_.size());
  std::vector<int> notches;  // +120 or -120, in the order they came
  bool tookSomething = false;
  for (const WheelEvent& e : frame_) {
    const bool wheel = e.type == EV_REL && (e.code == REL_WHEEL || e.code == REL_WHEEL_HI_RES) && e.value != 0;
    if (wheel && (remapped_ & directionOf(e.value))) {
      tookSomething = true;
      if (e.code == REL_WHEEL) {
        // Values come from the kernel: an absurd one must not overflow.
        const int64_t count = e.value < 0 ? -int64_t(e.value) : int64_t(e.value);
        for (int64_t i = 0; i < count && notches.size() < std::size_t(kMostNotchesAFrame); ++i)
          notches.push_back(e.value > 0 ? kNotch : -kNotch);
      }
      continue;
    }
    if (e.type == EV_KEY) {
      if (e.value == 0)
        held_.erase(e.code);
      else
        held_.insert(e.code);
    }
    kept.push_back(e);
  }

  // A frame left with nothing but its counters (MSC_*) after a notch was
  // taken out of it is no frame for the programs.
  bool onlyMisc = true;
  for (const WheelEvent& e : kept)
    if (e.type != EV_MSC) onlyMisc = false;
  if (!kept.empty() && !(tookSomething && onlyMisc)) {
    for (const WheelEvent& e : kept) out_.write(e);
    out_.write({EV_SYN, SYN_REPORT, 0});
  }
  if (notch_)
    for (const int n : notches) notch_(n);
}

}  // namespace hooklib
