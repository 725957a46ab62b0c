// The wheel road's rules as a table: events read from the grabbed node in,
// frames written to the clone (and the grab) out, notches asked about.
// When the node is taken is its owner's rule (EvdevSource); the table drives
// the forwarder by that rule, as the owner does.
#include "hooklib/WheelForwarder.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace hooklib {
namespace {

// A marker in the output log: an attempt to grab the node here.
constexpr WheelEvent kGrab{0xFFFF, 0xFFFF, 0};

// What a grab finds.
struct GrabOutcome {
  enum Result { kTaken, kRefused, kKeysDown };
  Result result = kRefused;
  std::set<uint16_t> held;  // kKeysDown: down on the node
};

struct Recorder : WheelOutput {
  std::vector<WheelEvent> log;
  void write(const WheelEvent& e) override { log.push_back(e); }
};

// The owner's rule: the node is taken at the end of a frame that leaves
// nothing down for its readers; a grab that finds keys down after all lets
// go again and waits for their release. Grab attempts answer in turn from
// `grabs`; once it is used up, taken.
struct Road {
  Recorder& out;
  WheelForwarder forwarder;
  std::vector<GrabOutcome> grabs;
  std::size_t attempts = 0;
  bool ours = false;
  bool refused = false;

  Road(Recorder& o, WheelForwarder::NotchHandler notch, uint32_t remapped) : out(o), forwarder(o, std::move(notch), remapped) {}

  void begin(const std::set<uint16_t>& held) {
    forwarder.reset(held);
    if (held.empty()) tryGrab();
  }
  void tryGrab() {
    out.log.push_back(kGrab);
    const GrabOutcome outcome = attempts < grabs.size() ? grabs[attempts] : GrabOutcome{GrabOutcome::kTaken, {}};
    ++attempts;
    switch (outcome.result) {
      case GrabOutcome::kTaken:
        ours = true;
        forwarder.reset({});  // the clone is new: nothing is down on it
        break;
      case GrabOutcome::kRefused:
        refused = true;
        break;
      case GrabOutcome::kKeysDown:
        forwarder.reset(outcome.held);
        break;
    }
  }
  void feed(const WheelEvent& e) {
    if (refused) return;
    const bool ended = forwarder.feed(e, ours ? FrameRoute::kClone : FrameRoute::kNodesReaders);
    if (ended && !ours && forwarder.atRest()) tryGrab();
  }
};

constexpr WheelEvent syn{EV_SYN, SYN_REPORT, 0};
constexpr WheelEvent dropped{EV_SYN, SYN_DROPPED, 0};
constexpr WheelEvent wheel(int v) { return {EV_REL, REL_WHEEL, v}; }
constexpr WheelEvent hires(int v) { return {EV_REL, REL_WHEEL_HI_RES, v}; }
constexpr WheelEvent relX(int v) { return {EV_REL, REL_X, v}; }
constexpr WheelEvent relY(int v) { return {EV_REL, REL_Y, v}; }
constexpr WheelEvent left(int v) { return {EV_KEY, BTN_LEFT, v}; }
constexpr WheelEvent right(int v) { return {EV_KEY, BTN_RIGHT, v}; }
constexpr WheelEvent scan(int v) { return {EV_MSC, MSC_SCAN, v}; }
constexpr WheelEvent stamp(int v) { return {EV_MSC, MSC_TIMESTAMP, v}; }

std::string text(const WheelEvent& e) {
  if (e == kGrab) return "GRAB";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u/%u/%d", unsigned(e.type), unsigned(e.code), e.value);
  return buf;
}

std::string text(const std::vector<WheelEvent>& events) {
  std::string s;
  for (const auto& e : events) s += text(e) + " ";
  return s;
}

struct Case {
  const char* name;
  uint32_t remapped;
  std::set<uint16_t> held;          // keys down when the road begins
  std::vector<GrabOutcome> grabs;   // what the grab attempts find, in turn (then: taken)
  std::vector<WheelEvent> in;       // read from the node
  std::vector<WheelEvent> out;      // written to the clone, GRAB where the node was tried
  std::vector<int> notches;         // the notches handed on
};

constexpr uint32_t kUp = kWheelDirectionUp;
constexpr uint32_t kDown = kWheelDirectionDown;
constexpr uint32_t kBoth = kUp | kDown;

const GrabOutcome kLeftDown{GrabOutcome::kKeysDown, {BTN_LEFT}};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a notch is handed on and reaches no program in either unit", kUp, {}, {},
       {wheel(1), hires(120), syn},
       {kGrab},
       {120}},
      {"the other direction passes as it came", kUp, {}, {},
       {wheel(-1), hires(-120), syn},
       {kGrab, wheel(-1), hires(-120), syn},
       {}},
      {"moves, buttons and their frames pass unchanged and in order", kUp, {}, {},
       {scan(0x90001), left(1), syn, relX(3), relY(-2), syn, scan(0x90001), left(0), syn},
       {kGrab, scan(0x90001), left(1), syn, relX(3), relY(-2), syn, scan(0x90001), left(0), syn},
       {}},
      {"a move in the notch's frame goes on without the notch", kUp, {}, {},
       {relX(5), wheel(1), hires(120), relY(1), syn},
       {kGrab, relX(5), relY(1), syn},
       {120}},
      {"a notch is the kernel's REL_WHEEL; the high-resolution steps are not counted again", kDown, {}, {},
       {hires(-30), syn, hires(-30), syn, hires(-30), syn, wheel(-1), hires(-30), syn},
       {kGrab},
       {-120}},
      {"a wheel rocked +60 -60 +60 -60 makes no notch, as the kernel makes none", kBoth, {}, {},
       {hires(60), syn, hires(-60), syn, hires(60), syn, hires(-60), syn},
       {kGrab},
       {}},
      {"rocked with one direction remapped: that one's steps go, the other's pass", kUp, {}, {},
       {hires(60), syn, hires(-60), syn, hires(60), syn, hires(-60), syn},
       {kGrab, hires(-60), syn, hires(-60), syn},
       {}},
      {"steps of a remapped direction short of a notch reach no program", kUp, {}, {},
       {hires(40), syn, hires(40), syn, relX(1), syn},
       {kGrab, relX(1), syn},
       {}},
      {"REL_WHEEL of 2 is two notches", kUp, {}, {},
       {wheel(2), hires(240), syn},
       {kGrab},
       {120, 120}},
      {"both directions in one frame, both remapped", kBoth, {}, {},
       {wheel(1), hires(120), wheel(-1), hires(-120), syn},
       {kGrab},
       {120, -120}},
      {"both directions in one frame, one remapped", kUp, {}, {},
       {relX(1), wheel(1), hires(120), wheel(-1), hires(-120), syn},
       {kGrab, relX(1), wheel(-1), hires(-120), syn},
       {120}},
      {"REL_WHEEL without high resolution counts a notch a unit", kUp, {}, {},
       {wheel(2), syn, wheel(1), syn},
       {kGrab},
       {120, 120, 120}},
      {"a frame left with only its counters is dropped", kUp, {}, {},
       {stamp(1000), wheel(1), hires(120), syn, stamp(2000), relX(1), syn},
       {kGrab, stamp(2000), relX(1), syn},
       {120}},
      {"a button held across the grab: the node is taken once it is up", kUp, {BTN_LEFT}, {},
       {relX(3), syn, wheel(1), hires(120), syn, left(0), syn, wheel(1), hires(120), syn, left(1), syn},
       {kGrab, left(1), syn},
       {120}},
      {"a second button pressed before the first is up keeps waiting", kUp, {BTN_LEFT}, {},
       {right(1), syn, left(0), syn, right(0), syn, relX(1), syn},
       {kGrab, relX(1), syn},
       {}},
      {"a button down at the grab after all: wait for its release, then take the node", kUp, {}, {kLeftDown},
       {relX(1), syn, wheel(1), syn, left(0), syn, relX(2), syn},
       {kGrab, kGrab, relX(2), syn},
       {}},
      {"found down again at the second grab: wait again", kUp, {}, {kLeftDown, kLeftDown},
       {left(0), syn, relX(1), syn, left(1), syn, left(0), syn, relX(2), syn},
       {kGrab, kGrab, kGrab, relX(2), syn},
       {}},
      {"a refused grab forwards nothing", kUp, {}, {{GrabOutcome::kRefused, {}}},
       {relX(1), syn, wheel(1), hires(120), syn},
       {kGrab},
       {}},
      {"lost events take the frame they fell into with them", kUp, {}, {},
       {relX(1), wheel(1), dropped, left(1), syn, wheel(1), syn},
       {kGrab, left(1), syn},
       {120}},
      {"an absurd value is bounded", kUp, {}, {},
       {wheel(INT32_MIN), wheel(INT32_MAX), syn, relX(1), syn},
       {kGrab, wheel(INT32_MIN), syn, relX(1), syn},
       std::vector<int>(64, 120)},
  };
  return table;
}

class Rules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Rules, FramesOutAndNotchesHandedOn) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  Recorder out;
  std::vector<int> notches;
  Road road(out, [&](int delta) { notches.push_back(delta); }, c.remapped);
  road.grabs = c.grabs;
  road.begin(c.held);
  for (const WheelEvent& e : c.in) road.feed(e);
  EXPECT_EQ(text(out.log), text(c.out));
  EXPECT_EQ(notches, c.notches);
}

INSTANTIATE_TEST_SUITE_P(Table, Rules, ::testing::Range<std::size_t>(0, cases().size()));

// Before the grab nothing goes out; only the keys the node's readers hold
// are followed.
TEST(WheelForwarder, FramesOfTheNodesReadersGoNowhere) {
  Recorder out;
  std::vector<int> notches;
  WheelForwarder road(out, [&](int delta) { notches.push_back(delta); }, kUp);
  road.reset({});
  for (const WheelEvent& e : {relX(1), syn, wheel(1), hires(120), syn, left(1)})
    road.feed(e, FrameRoute::kNodesReaders);
  EXPECT_FALSE(road.atRest());  // a frame under way
  EXPECT_TRUE(road.feed(syn, FrameRoute::kNodesReaders));
  EXPECT_EQ(road.held(), std::set<uint16_t>{BTN_LEFT});
  road.feed(left(0), FrameRoute::kNodesReaders);
  road.feed(syn, FrameRoute::kNodesReaders);
  EXPECT_TRUE(road.atRest());
  EXPECT_TRUE(out.log.empty());
  EXPECT_TRUE(notches.empty());
}

// The let-go waits for this: between frames, nothing down on the clone.
TEST(WheelForwarder, AtRestOnlyBetweenFramesWithNothingHeldOnTheClone) {
  Recorder out;
  WheelForwarder road(out, [](int) {}, kUp);
  constexpr FrameRoute clone = FrameRoute::kClone;
  road.reset({});
  EXPECT_TRUE(road.atRest());
  road.feed(relX(1), clone);
  EXPECT_FALSE(road.atRest());  // a frame under way
  road.feed(syn, clone);
  EXPECT_TRUE(road.atRest());
  road.feed(left(1), clone);
  road.feed(syn, clone);
  EXPECT_FALSE(road.atRest());  // the clone holds the button
  road.feed(left(0), clone);
  EXPECT_FALSE(road.atRest());
  road.feed(syn, clone);
  EXPECT_TRUE(road.atRest());
}

TEST(WheelForwarder, ADirectionsChangeTakesEffectAtTheNextFrame) {
  Recorder out;
  std::vector<int> notches;
  Road road(out, [&](int delta) { notches.push_back(delta); }, kUp);
  road.begin({});
  road.feed(wheel(1));
  road.forwarder.setRemapped(kDown);
  road.feed(syn);  // decided as its frame ends: up is no longer taken
  road.feed(wheel(-1));
  road.feed(syn);
  road.forwarder.setRemapped(0);
  road.feed(wheel(-1));
  road.feed(syn);
  EXPECT_EQ(text(out.log), text(std::vector<WheelEvent>{kGrab, wheel(1), syn, wheel(-1), syn}));
  EXPECT_EQ(notches, std::vector<int>{-120});
}

TEST(WheelForwarder, AFrameCutShortGoesOutAsAFrameOfItsOwn) {
  Recorder out;
  Road road(out, [](int) {}, kUp);
  road.begin({});
  road.feed(relX(1));
  road.feed(wheel(1));
  road.forwarder.endPartialFrame();
  road.forwarder.endPartialFrame();  // nothing more
  EXPECT_EQ(text(out.log), text(std::vector<WheelEvent>{kGrab, relX(1), syn}));
}

}  // namespace
}  // namespace hooklib
