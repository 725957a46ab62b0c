// The XTest backend is checked against a real X server together with the
// hook library's X11 source (hooklib/tests/HookLibrary_test.cpp), so that
// one test alone sends keys to the shared virtual display.
#include "platform/InputSynthesis.h"

#include "platform/testing/FakeUinput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform_test::FakeUinput;

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // Saves the current value, or that there was none, before changing anything, so the destructor
  // can put back exactly what was there, an unset variable included.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Restores on leaving the scope, also when an ASSERT ends the test early, so no test sees
  // another test's DISPLAY or MOUSE_EMULATOR.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is deleted so two objects never restore the same variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Points at the caller's string, not a copy; every caller here passes a literal, which outlives
  // the object.
  const char* name_;
  std::optional<std::string> old_;
};

// A device whose open fails with the given errno. The factory then has to pass over uinput, and
// the errno's text appears in the road, as in "cannot open /dev/uinput: Permission denied".
std::shared_ptr<FakeUinput> refusingUinput(int error) {
  auto fake = std::make_shared<FakeUinput>();
  fake->openError = error;
  return fake;
}

TEST(InputSynthesis, WheelDeltasBecomeWholeNotches) {
  struct Case {
    int delta, notches;
  };
  // The cases pin the rounding: 120 is one notch, and any nonzero delta gives at least one in its
  // own direction (1 gives 1, -59 gives -1). 179 is still 1 but 180, one and a half notches,
  // rounds up to 2. Huge deltas stop at plus or minus 100.
  for (const Case c : {Case{0, 0}, Case{120, 1}, Case{-120, -1}, Case{240, 2}, Case{1, 1}, Case{-59, -1},
                       Case{179, 1}, Case{180, 2}, Case{1 << 30, 100}, Case{-(1 << 30), -100}}) {
    EXPECT_EQ(platform::wheelNotches(c.delta), c.notches) << c.delta;
  }
}

// With no display, no emulator and uinput refused, an object named "none" still comes back, so
// callers need no null check. Each call reports false, and QueryPressedVirtualKeys leaves the
// caller's table as it was.
TEST(InputSynthesis, WithoutADisplayNothingIsSentAndNothingFails) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv emulator("MOUSE_EMULATOR", std::nullopt);
  auto s = platform::createInputSynthesis(refusingUinput(ENOENT));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->backendName(), "none");
  EXPECT_FALSE(s->key(0x41, false, true));
  EXPECT_FALSE(s->wheel(120));
  EXPECT_FALSE(s->button(1, true));
  std::array<uint8_t, 256> table{};
  table[0x41] = 1;
  EXPECT_FALSE(platform::QueryPressedVirtualKeys(table));
  EXPECT_EQ(table[0x41], 1);  // untouched
}

// The path of this display does not exist, so connecting fails and no object is made.
TEST(InputSynthesis, AnUnreachableDisplayGivesNoBackend) {
  EXPECT_EQ(platform::createXTestSynthesis("unix:/nonexistent/9"), nullptr);
}

// The emulated mouse first, then the uinput keyboard, then XTest, then
// nothing; the road as the monitor's start line gives it.
TEST(InputSynthesis, TheUinputKeyboardComesBeforeXTestAndSaysWhyWhenItCannot) {
  // Each case sets uinput's errno, the two environment variables and the expected backend name and
  // road text.
  struct Case {
    const char* what;
    int uinputError;
    std::optional<std::string> emulator;
    std::optional<std::string> display;
    const char* backend;
    const char* road;
  };
  // Both paths do not exist, so each of these backends is tried and fails.
  const std::string noDisplay = "unix:/nonexistent/9";
  const std::string noEmulator = "/nonexistent/mouse-emulator.sock";
  const Case cases[] = {
      {"uinput opens", 0, std::nullopt, std::nullopt, "uinput", "uinput"},
      {"uinput before an X display that does not answer", 0, std::nullopt, noDisplay, "uinput", "uinput"},
      {"an emulated mouse that does not answer is passed over", 0, noEmulator, std::nullopt, "uinput", "uinput"},
      {"uinput refused, no display", EACCES, std::nullopt, std::nullopt, "none",
       "nothing (no uinput: cannot open /dev/uinput: Permission denied; no X display)"},
      {"no uinput module, no display", ENOENT, std::nullopt, std::nullopt, "none",
       "nothing (no uinput: cannot open /dev/uinput: No such file or directory; no X display)"},
      {"uinput refused, a display that does not answer", EACCES, std::nullopt, noDisplay, "none",
       "nothing (no uinput: cannot open /dev/uinput: Permission denied; no X display)"},
  };
  // The scoped variables are restored at the end of each pass, before the next case sets its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv emulator("MOUSE_EMULATOR", c.emulator);
    ScopedEnv display("DISPLAY", c.display);
    auto fake = std::make_shared<FakeUinput>();
    fake->openError = c.uinputError;
    auto s = platform::createInputSynthesis(fake);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->backendName(), c.backend);
    EXPECT_EQ(platform::inputSynthesisRoad(s.get()), c.road);
    // Choosing a backend writes nothing to the device.
    EXPECT_EQ(fake->writes, 0);
  }
}

// Needs a real X server named by TEST_X_DISPLAY. Without it the test is skipped locally but fails
// under CI, so the check cannot quietly drop out there.
TEST(InputSynthesis, XTestIsTheFallbackWhenUinputIsRefused) {
  const char* x = std::getenv("TEST_X_DISPLAY");
  if (!x || !*x) {
    if (std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
    GTEST_SKIP() << "no TEST_X_DISPLAY";
  }
  ScopedEnv emulator("MOUSE_EMULATOR", std::nullopt);
  ScopedEnv display("DISPLAY", std::string(x));
  {
    auto s = platform::createInputSynthesis(refusingUinput(EACCES));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->backendName(), "xtest");
    // The road is split into the backend chosen and why uinput was passed over; text() joins them
    // as "road (no uinput: problem)".
    const platform::InputSynthesisRoad road = platform::describeInputSynthesis(s.get());
    EXPECT_EQ(road.road, "XTest");
    EXPECT_EQ(road.problem, "cannot open /dev/uinput: Permission denied");
    EXPECT_EQ(road.text(), "XTest (no uinput: cannot open /dev/uinput: Permission denied)");
  }
  // Where both answer, the keys go through the kernel.
  auto s = platform::createInputSynthesis(std::make_shared<FakeUinput>());
  ASSERT_TRUE(s);
  // A device that opens wins even though the X display also answers.
  EXPECT_EQ(platform::inputSynthesisRoad(s.get()), "uinput");
}

// For a backend that is neither uinput, XTest nor none, the road is its own backend name. A null
// pointer gives the no-backend text, with uinput "not tried".
TEST(InputSynthesis, TheEmulatedMousesRoadIsNamedAsSuch) {
  struct Emulated final : platform::InputSynthesis {
    bool key(uint32_t, bool, bool) override { return true; }
    bool wheel(int) override { return true; }
    bool button(int, bool) override { return true; }
    std::string backendName() const override { return "emulator"; }
  } emulated;
  EXPECT_EQ(platform::inputSynthesisRoad(&emulated), "emulator");
  EXPECT_EQ(platform::inputSynthesisRoad(nullptr), "nothing (no uinput: not tried; no X display)");
}

// The hook library flags what these devices send injected, so the
// configurator's key capture never takes the monitor's keys for the user's.
TEST(InputSynthesis, OnlyXTestDevicesAndOurKeyboardSynthesise) {
  struct Case {
    const char* name;
    bool synthesising;
  };
  // Names match whole: only the exact "Gaming mouse keys" synthesises, not the same text with a
  // suffix. The two "XTEST" devices do, the core pointer does not, and an empty name does not.
  for (const Case c : {Case{"Virtual core XTEST pointer", true}, Case{"Virtual core XTEST keyboard", true},
                       Case{"Gaming mouse keys", true}, Case{"Gaming mouse pass-through", false},
                       Case{"Virtual core pointer", false}, Case{"Gaming mouse", false},
                       Case{"Gaming mouse keys and more", false}, Case{"", false}}) {
    EXPECT_EQ(platform::isSynthesisingDevice(c.name), c.synthesising) << c.name;
  }
}

}  // namespace
