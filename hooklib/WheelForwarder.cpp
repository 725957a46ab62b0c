#include "hooklib/WheelForwarder.h"

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <utility>

namespace hooklib {

namespace {
constexpr int32_t kNotch = 120;

bool isWheel(const WheelEvent& e) {
  return e.type == EV_REL && (e.code == REL_WHEEL || e.code == REL_WHEEL_HI_RES) && e.value != 0;
}
}  // namespace

WheelForwarder::WheelForwarder(WheelOutput& out, NotchHandler notch, uint32_t remapped, bool hiRes)
    : out_(out), notch_(std::move(notch)), remapped_(remapped), hiRes_(hiRes) {}

void WheelForwarder::begin(const std::set<uint16_t>& heldKeys) {
  started_ = true;
  held_ = heldKeys;
  frame_.clear();
  if (held_.empty()) {
    grabbed_ = out_.grab();
    grabRefused_ = !grabbed_;
  }
}

void WheelForwarder::feed(const WheelEvent& event) {
  if (!started_ || grabRefused_) return;
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    // The kernel lost events: the frame gathered so far is incomplete and
    // goes nowhere. What follows is the state's resync, a frame of its own.
    frame_.clear();
    return;
  }
  if (event.type == EV_SYN && event.code == SYN_REPORT) {
    if (grabbed_)
      endFrame();
    else
      endFrameBeforeGrab();
    frame_.clear();
    return;
  }
  frame_.push_back(event);
}

void WheelForwarder::endFrameBeforeGrab() {
  // Everything of this frame reached the programs through the node itself.
  for (const WheelEvent& e : frame_) {
    if (e.type != EV_KEY) continue;
    if (e.value == 0)
      held_.erase(e.code);
    else
      held_.insert(e.code);
  }
  if (!held_.empty()) return;
  grabbed_ = out_.grab();
  grabRefused_ = !grabbed_;
}

void WheelForwarder::endFrame() {
  bool frameHasHiRes = false;
  for (const WheelEvent& e : frame_)
    if (e.type == EV_REL && e.code == REL_WHEEL_HI_RES) frameHasHiRes = true;

  std::vector<WheelEvent> kept;
  kept.reserve(frame_.size() + 2);
  std::vector<int> notches;  // +1 up, -1 down, in the order they completed
  bool tookSomething = false;
  for (const WheelEvent& e : frame_) {
    if (isWheel(e)) {
      const int direction = e.value > 0 ? 0 : 1;
      if (remapped_ & (direction == 0 ? kWheelDirectionUp : kWheelDirectionDown)) {
        // Values come from the kernel: an absurd one must not overflow the sum.
        const int32_t magnitude = e.value == INT32_MIN ? INT32_MAX : std::abs(e.value);
        int64_t amount = 0;
        if (e.code == REL_WHEEL_HI_RES)
          amount = magnitude;
        else if (!frameHasHiRes)
          amount = int64_t(magnitude) * kNotch;
        int64_t total = remainder_[direction] + amount;
        while (total >= kNotch) {
          total -= kNotch;
          notches.push_back(direction == 0 ? 1 : -1);
          // A runaway value is bounded: a frame makes at most this many notches.
          if (notches.size() >= 64) total %= kNotch;
        }
        remainder_[direction] = int32_t(total);
        tookSomething = true;
        continue;
      }
    }
    kept.push_back(e);
  }

  // Notches let through go on as whole notches, one pair per direction.
  int passed[2] = {0, 0};
  int order[2] = {-1, -1};
  int orders = 0;
  for (const int n : notches) {
    const bool swallowed = notch_ ? notch_(n * kNotch) : false;
    if (swallowed) continue;
    const int direction = n > 0 ? 0 : 1;
    if (passed[direction] == 0) order[orders++] = direction;
    passed[direction] += n;
  }
  for (int i = 0; i < orders; ++i) {
    const int units = passed[order[i]];
    kept.push_back({EV_REL, REL_WHEEL, units});
    if (hiRes_) kept.push_back({EV_REL, REL_WHEEL_HI_RES, units * kNotch});
  }

  // A frame left with nothing but its counters (MSC_*) after a notch was
  // taken out of it is no frame for the programs.
  bool onlyMisc = true;
  for (const WheelEvent& e : kept)
    if (e.type != EV_MSC) onlyMisc = false;
  if (kept.empty() || (tookSomething && onlyMisc)) return;
  for (const WheelEvent& e : kept) out_.write(e);
  out_.write({EV_SYN, SYN_REPORT, 0});
}

}  // namespace hooklib
