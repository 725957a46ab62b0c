// The wheel road's rules as a table: events read from the grabbed node in,
// frames written to the clone (and the grab) out, notches asked about.
#include "hooklib/WheelForwarder.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace hooklib {
namespace {

// A marker in the output log: the node was grabbed here.
constexpr WheelEvent kGrab{0xFFFF, 0xFFFF, 0};

struct Recorder : WheelOutput {
  std::vector<WheelEvent> log;
  bool grabWorks = true;
  void write(const WheelEvent& e) override { log.push_back(e); }
  bool grab() override {
    log.push_back(kGrab);
    return grabWorks;
  }
};

constexpr WheelEvent syn{EV_SYN, SYN_REPORT, 0};
constexpr WheelEvent dropped{EV_SYN, SYN_DROPPED, 0};
constexpr WheelEvent wheel(int v) { return {EV_REL, REL_WHEEL, v}; }
constexpr WheelEvent hires(int v) { return {EV_REL, REL_WHEEL_HI_RES, v}; }
constexpr WheelEvent relX(int v) { return {EV_REL, REL_X, v}; }
constexpr WheelEvent relY(int v) { return {EV_REL, REL_Y, v}; }
constexpr WheelEvent left(int v) { return {EV_KEY, BTN_LEFT, v}; }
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
  bool swallow;                     // what the callback answers
  std::vector<WheelEvent> in;       // read from the node
  std::vector<WheelEvent> out;      // written to the clone, GRAB where the node was taken
  std::vector<int> asked;           // the notches the callback saw
};

constexpr uint32_t kUp = kWheelDirectionUp;
constexpr uint32_t kDown = kWheelDirectionDown;
constexpr uint32_t kBoth = kUp | kDown;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a swallowed notch reaches no program in either unit", kUp, {}, true,
       {wheel(1), hires(120), syn},
       {kGrab},
       {120}},
      {"a notch the callback lets through goes on as a notch", kUp, {}, false,
       {wheel(1), hires(120), syn},
       {kGrab, wheel(1), hires(120), syn},
       {120}},
      {"the other direction passes as it came, unasked", kUp, {}, true,
       {wheel(-1), hires(-120), syn},
       {kGrab, wheel(-1), hires(-120), syn},
       {}},
      {"moves, buttons and their frames pass unchanged and in order", kUp, {}, true,
       {scan(0x90001), left(1), syn, relX(3), relY(-2), syn, scan(0x90001), left(0), syn},
       {kGrab, scan(0x90001), left(1), syn, relX(3), relY(-2), syn, scan(0x90001), left(0), syn},
       {}},
      {"a move in the notch's frame goes on without the notch", kUp, {}, true,
       {relX(5), wheel(1), hires(120), relY(1), syn},
       {kGrab, relX(5), relY(1), syn},
       {120}},
      {"high-resolution steps add up to one notch, asked once", kDown, {}, true,
       {hires(-30), syn, hires(-30), syn, hires(-30), syn, wheel(-1), hires(-30), syn},
       {kGrab},
       {-120}},
      {"a remainder is kept for the next notch", kUp, {}, true,
       {hires(90), syn, hires(90), syn, hires(60), syn, hires(30), syn},
       {kGrab},
       {120, 120}},
      {"a notch split over several events of one frame", kUp, {}, true,
       {hires(40), hires(40), hires(40), syn},
       {kGrab},
       {120}},
      {"each direction keeps its own remainder", kBoth, {}, true,
       {hires(60), syn, hires(-60), syn, hires(60), syn, hires(-60), syn},
       {kGrab},
       {120, -120}},
      {"both directions in one frame, both remapped", kBoth, {}, true,
       {hires(120), hires(-120), syn},
       {kGrab},
       {120, -120}},
      {"both directions in one frame, one remapped", kUp, {}, true,
       {relX(1), hires(120), hires(-120), syn},
       {kGrab, relX(1), hires(-120), syn},
       {120}},
      {"REL_WHEEL without high resolution counts a notch a unit", kUp, {}, true,
       {wheel(2), syn, wheel(1), syn},
       {kGrab},
       {120, 120, 120}},
      {"REL_WHEEL beside high resolution counts nothing of its own", kUp, {}, true,
       {wheel(1), hires(60), syn},
       {kGrab},
       {}},
      {"two notches let through go on as one pair", kUp, {}, false,
       {wheel(2), hires(240), syn},
       {kGrab, wheel(2), hires(240), syn},
       {120, 120}},
      {"a frame left with only its counters is dropped", kUp, {}, true,
       {stamp(1000), wheel(1), hires(120), syn, stamp(2000), relX(1), syn},
       {kGrab, stamp(2000), relX(1), syn},
       {120}},
      {"a button held across the grab: the node is taken once it is up", kUp, {BTN_LEFT}, true,
       {relX(3), syn, wheel(1), hires(120), syn, left(0), syn, wheel(1), hires(120), syn, left(1), syn},
       {kGrab, left(1), syn},
       {120}},
      {"a second button pressed before the first is up keeps waiting", kUp, {BTN_LEFT}, true,
       {{EV_KEY, BTN_RIGHT, 1}, syn, left(0), syn, {EV_KEY, BTN_RIGHT, 0}, syn, relX(1), syn},
       {kGrab, relX(1), syn},
       {}},
      {"lost events take the frame they fell into with them", kUp, {}, true,
       {relX(1), hires(60), dropped, left(1), syn, hires(60), syn, hires(60), syn},
       {kGrab, left(1), syn},
       {120}},
      {"an absurd value is bounded", kUp, {}, true,
       {hires(INT32_MIN), hires(INT32_MAX), syn, relX(1), syn},
       {kGrab, hires(INT32_MIN), syn, relX(1), syn},
       std::vector<int>(64, 120)},
  };
  return table;
}

class Rules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Rules, FramesOutAndNotchesAsked) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  Recorder out;
  std::vector<int> asked;
  WheelForwarder road(out, [&](int delta) {
    asked.push_back(delta);
    return c.swallow;
  }, c.remapped, true);
  road.begin(c.held);
  for (const WheelEvent& e : c.in) road.feed(e);
  EXPECT_EQ(text(out.log), text(c.out));
  EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Table, Rules, ::testing::Range<std::size_t>(0, cases().size()));

TEST(WheelForwarder, WithoutHighResolutionANotchLetThroughIsREL_WHEELOnly) {
  Recorder out;
  WheelForwarder road(out, [](int) { return false; }, kUp, false);
  road.begin({});
  for (const WheelEvent& e : {wheel(1), syn}) road.feed(e);
  EXPECT_EQ(text(out.log), text(std::vector<WheelEvent>{kGrab, wheel(1), syn}));
}

TEST(WheelForwarder, ARefusedGrabForwardsNothing) {
  Recorder out;
  out.grabWorks = false;
  WheelForwarder road(out, [](int) { return true; }, kUp, true);
  road.begin({});
  EXPECT_TRUE(road.grabRefused());
  EXPECT_FALSE(road.grabbed());
  for (const WheelEvent& e : {relX(1), syn, wheel(1), hires(120), syn}) road.feed(e);
  EXPECT_EQ(text(out.log), text(std::vector<WheelEvent>{kGrab}));
}

TEST(WheelForwarder, NothingHappensBeforeTheRoadBegins) {
  Recorder out;
  WheelForwarder road(out, [](int) { return true; }, kUp, true);
  for (const WheelEvent& e : {relX(1), syn}) road.feed(e);
  EXPECT_TRUE(out.log.empty());
}

}  // namespace
}  // namespace hooklib
