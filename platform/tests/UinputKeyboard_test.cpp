// The uinput keyboard on a stand-in for /dev/uinput: the device it declares,
// the exact events each call writes, and what happens when it cannot be made.
// The real device is checked on a real kernel by the kernel checks.
#include "platform/UinputKeyboard.h"

#include "platform/testing/FakeUinput.h"

#include <gtest/gtest.h>

#include <linux/uinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

namespace {

using platform_test::FakeUinput;
using platform_test::InputEventSeen;

// The SYN_REPORT event with value 0 that closes every frame.
constexpr InputEventSeen kSyn{EV_SYN, SYN_REPORT, 0};

// Reports a creation problem or a null result as a non-fatal failure, so callers still ASSERT on
// what it returns.
std::unique_ptr<platform::InputSynthesis> make(const std::shared_ptr<FakeUinput>& fake) {
  std::string problem;
  auto s = platform::createUinputSynthesis(fake, problem);
  EXPECT_TRUE(s) << problem;
  EXPECT_EQ(problem, "");
  return s;
}

TEST(UinputKeyboard, DeclaresTheFourKeysAndTheWheelUnderItsOwnName) {
  auto fake = std::make_shared<FakeUinput>();
  auto s = make(fake);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->backendName(), "uinput");
  const std::set<std::pair<unsigned long, int>> bits(fake->bits.begin(), fake->bits.end());
  const std::set<std::pair<unsigned long, int>> expected = {
      {UI_SET_EVBIT, EV_KEY},          {UI_SET_KEYBIT, KEY_VOLUMEUP}, {UI_SET_KEYBIT, KEY_VOLUMEDOWN},
      {UI_SET_KEYBIT, KEY_BACK},       {UI_SET_KEYBIT, KEY_FORWARD},  {UI_SET_EVBIT, EV_REL},
      {UI_SET_RELBIT, REL_WHEEL},      {UI_SET_RELBIT, REL_WHEEL_HI_RES}};
  EXPECT_EQ(bits, expected);
  // The set comparison ignores ioctl order but folds duplicates together; comparing the raw count
  // also catches a bit that was declared twice.
  EXPECT_EQ(fake->bits.size(), expected.size());

  EXPECT_STREQ(fake->lastSetup.name, "Gaming mouse keys");
  EXPECT_EQ(fake->lastSetup.id.bustype, BUS_VIRTUAL);
  EXPECT_EQ(fake->lastSetup.id.vendor, 0x1209);
  EXPECT_EQ(fake->lastSetup.id.product, 0x7001);
  EXPECT_EQ(fake->lastSetup.ff_effects_max, 0u);

  // Capabilities first, then the identity, then the device; nothing sent yet.
  ASSERT_GE(fake->calls.size(), 3u);
  // The fake's call log puts the open first and the setup and create last, so every capability
  // ioctl falls between them.
  EXPECT_EQ(fake->calls.front(), "open /dev/uinput");
  EXPECT_EQ(fake->calls[fake->calls.size() - 2], "UI_DEV_SETUP");
  EXPECT_EQ(fake->calls.back(), "UI_DEV_CREATE");
  // Making the device sends no event.
  EXPECT_EQ(fake->writes, 0);
}

TEST(UinputKeyboard, EachCallWritesItsEventsThenOneSynReport) {
  struct Case {
    const char* what;
    std::function<bool(platform::InputSynthesis&)> call;
    bool sent;
    std::vector<InputEventSeen> events;
  };
  // The calls use 0xAF, 0xAE, 0xA6 and 0xA7 for volume up, volume down, back and forward, as the
  // expected events show. One wheel notch is 120: it gives REL_WHEEL 1 and REL_WHEEL_HI_RES 120,
  // and 240 becomes two frames, each closed by its own SYN_REPORT. A zero wheel and any refused
  // input return false and write no event.
  const std::vector<Case> cases = {
      {"Volume + down", [](auto& s) { return s.key(0xAF, false, true); }, true, {{EV_KEY, KEY_VOLUMEUP, 1}, kSyn}},
      {"Volume + up", [](auto& s) { return s.key(0xAF, false, false); }, true, {{EV_KEY, KEY_VOLUMEUP, 0}, kSyn}},
      {"Volume - down", [](auto& s) { return s.key(0xAE, false, true); }, true, {{EV_KEY, KEY_VOLUMEDOWN, 1}, kSyn}},
      {"Volume - up", [](auto& s) { return s.key(0xAE, false, false); }, true, {{EV_KEY, KEY_VOLUMEDOWN, 0}, kSyn}},
      {"Backward down", [](auto& s) { return s.key(0xA6, false, true); }, true, {{EV_KEY, KEY_BACK, 1}, kSyn}},
      {"Backward up", [](auto& s) { return s.key(0xA6, false, false); }, true, {{EV_KEY, KEY_BACK, 0}, kSyn}},
      {"Forward down", [](auto& s) { return s.key(0xA7, false, true); }, true, {{EV_KEY, KEY_FORWARD, 1}, kSyn}},
      {"Forward up", [](auto& s) { return s.key(0xA7, false, false); }, true, {{EV_KEY, KEY_FORWARD, 0}, kSyn}},
      // The extended flag names the same media key.
      {"Forward extended", [](auto& s) { return s.key(0xA7, true, true); }, true, {{EV_KEY, KEY_FORWARD, 1}, kSyn}},
      {"wheel +120", [](auto& s) { return s.wheel(120); }, true,
       {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}, kSyn}},
      {"wheel -120", [](auto& s) { return s.wheel(-120); }, true,
       {{EV_REL, REL_WHEEL, -1}, {EV_REL, REL_WHEEL_HI_RES, -120}, kSyn}},
      {"wheel +240: a frame a notch", [](auto& s) { return s.wheel(240); }, true,
       {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}, kSyn,
        {EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}, kSyn}},
      {"wheel 0", [](auto& s) { return s.wheel(0); }, false, {}},
      // Keys the device does not declare are refused, never half sent.
      {"the letter A", [](auto& s) { return s.key(0x41, false, true); }, false, {}},
      {"mute (a media key not declared)", [](auto& s) { return s.key(0xAD, false, true); }, false, {}},
      {"virtual key 0", [](auto& s) { return s.key(0, false, true); }, false, {}},
      {"beyond the virtual keys", [](auto& s) { return s.key(0x1AF, false, true); }, false, {}},
      {"a mouse button", [](auto& s) { return s.button(1, true); }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake for each case keeps one case's events out of the next.
    auto fake = std::make_shared<FakeUinput>();
    auto s = make(fake);
    ASSERT_TRUE(s);
    EXPECT_EQ(c.call(*s), c.sent);
    EXPECT_EQ(fake->events, c.events);
  }
}

// Each frame, its events and its SYN_REPORT together, goes out in one write: one for the key press
// and two for the two notches of -240, three in all.
TEST(UinputKeyboard, AFrameIsOneWrite) {
  auto fake = std::make_shared<FakeUinput>();
  auto s = make(fake);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->key(0xAF, false, true));
  ASSERT_TRUE(s->wheel(-240));
  EXPECT_EQ(fake->writes, 3);
  EXPECT_EQ(fake->calls.back(), "write 3");
}

TEST(UinputKeyboard, AFailedWriteIsReported) {
  auto fake = std::make_shared<FakeUinput>();
  auto s = make(fake);
  ASSERT_TRUE(s);
  // With writeError set, every write fails with ENODEV, and key and wheel both return false
  // instead of reporting a send.
  fake->writeError = ENODEV;
  EXPECT_FALSE(s->key(0xAF, false, true));
  EXPECT_FALSE(s->wheel(120));
}

TEST(UinputKeyboard, TheEndDestroysTheDeviceThenClosesItsDescriptor) {
  auto fake = std::make_shared<FakeUinput>();
  auto s = make(fake);
  ASSERT_TRUE(s);
  // Resetting the pointer runs the destructor, whose steps the call log records.
  s.reset();
  ASSERT_GE(fake->calls.size(), 2u);
  EXPECT_EQ(fake->calls[fake->calls.size() - 2], "UI_DEV_DESTROY");
  EXPECT_EQ(fake->calls.back(), "close");
  EXPECT_FALSE(fake->open_);
}

TEST(UinputKeyboard, ADeviceThatCannotBeMadeSaysWhyAndWritesNothing) {
  struct Case {
    // A pointer to a member picks which of the fake's steps fails. The expected text is that
    // step's phrase followed by strerror's text for the error, with one phrase for a failed open
    // and another for a failed setup or create.
    int FakeUinput::*field;
    int error;
    const char* problem;
  };
  for (const Case c : {Case{&FakeUinput::openError, EACCES, "cannot open /dev/uinput: Permission denied"},
                       Case{&FakeUinput::openError, ENOENT, "cannot open /dev/uinput: No such file or directory"},
                       Case{&FakeUinput::setupError, EINVAL, "cannot make a device with /dev/uinput: Invalid argument"},
                       Case{&FakeUinput::createError, ENOMEM,
                            "cannot make a device with /dev/uinput: Cannot allocate memory"}}) {
    SCOPED_TRACE(c.problem);
    auto fake = std::make_shared<FakeUinput>();
    (*fake).*c.field = c.error;
    std::string problem;
    EXPECT_EQ(platform::createUinputSynthesis(fake, problem), nullptr);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(fake->writes, 0);
    EXPECT_FALSE(fake->open_);  // a descriptor it opened is closed again
    // The device was never created, so there is nothing to destroy.
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "UI_DEV_DESTROY"), 0);
  }
}

}  // namespace
