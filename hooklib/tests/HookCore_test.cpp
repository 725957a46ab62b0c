// The library's own thread and its queue of notches, on the real
// libuiHook.so (loaded with dlopen) fed by a real `mouse-emulator`: an
// Enable is answered by a thread whatever that thread was doing, and the
// notches that wait are counted when they must be dropped.
#include "emulator/testing/EmulatorProcess.h"
#include "hooklib/tests/LoadedLibrary.h"
#include "hooklib/uiHookApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using emulator::testing::EmulatorProcess;
using Library = hooktest::QuietLibrary;

// Swallows every event it is asked about and counts them.
struct Answers {
  std::mutex mutex;
  int asked = 0;
  static void callback(void* context, int32_t, uint32_t, const void*, int32_t* blocked) {
    auto* self = static_cast<Answers*>(context);
    std::lock_guard g(self->mutex);
    ++self->asked;
    *blocked = 1;
  }
  int count() {
    std::lock_guard g(mutex);
    return asked;
  }
};

// Stage 5 of the probe comes in an Enable, after its look at the thread and
// before it stores its callback; stage 4 on the thread, once it has decided
// to end. Armed, the next stage 5 runs `between` there (on the Enable's
// thread) and, when that ends the thread, waits until the thread has
// decided so.
struct EndBetween {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool waitForEnd = true;
  bool threadEnded = false;
  bool ran = false;
  bool endSeen = false;
  std::function<void()> between;

  static void probe(void* context, int32_t stage) {
    auto* self = static_cast<EndBetween*>(context);
    if (stage == 4) {
      std::lock_guard g(self->mutex);
      self->threadEnded = true;
      self->changed.notify_all();
      return;
    }
    if (stage != 5) return;
    std::function<void()> run;
    {
      std::lock_guard g(self->mutex);
      if (!self->armed) return;
      self->armed = false;
      self->threadEnded = false;
      run = self->between;
    }
    run();
    std::unique_lock g(self->mutex);
    self->ran = true;
    if (self->waitForEnd)
      self->endSeen = self->changed.wait_for(g, std::chrono::seconds(10), [&] { return self->threadEnded; });
  }
};

class HookCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the emulated desk: no display's events, no wheel road.
    ::unsetenv("DISPLAY");
    ASSERT_TRUE(mouse_.start()) << mouse_.lastError();
    mouse_.exportEnvironment();
  }
  void TearDown() override { ::unsetenv("MOUSE_EMULATOR"); }

  EmulatorProcess mouse_;
};

// The thread decides to end (no hook left) just as an Enable has looked at
// it and found it running. Each row: what the host has on, what it does in
// between, and which hook the Enable then turns on. The Enable returns 1
// only with a thread that serves it: an event of its kind is answered.
TEST_F(HookCore, AnEnableIsServedWhenTheThreadEndsUnderIt) {
  Library lib;
  ASSERT_TRUE(lib.loaded()) << ::dlerror();
  struct Row {
    const char* what;
    bool keyboardBefore;  // else the mouse
    bool disableKeyboard; // the Disable in between; else the mouse's
    bool enableKeyboard;  // the Enable; else the mouse's
  };
  const Row rows[] = {
      {"the mouse's Disable, then its Enable (a hook set up again)", false, false, false},
      {"the keyboard's Disable, then the mouse's Enable", true, true, false},
      {"the mouse's Disable, then the keyboard's Enable", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answers answers;
    UiEnableHookFn before = row.keyboardBefore ? lib.enableKeyboard : lib.enableMouse;
    ASSERT_EQ(before(&Answers::callback, &answers, 0), 1);
    ASSERT_TRUE(mouse_.awaitHooks(row.keyboardBefore, !row.keyboardBefore)) << mouse_.lastError();

    EndBetween end;
    end.between = [&] { (row.disableKeyboard ? lib.disableKeyboard : lib.disableMouse)(); };
    end.armed = true;
    lib.setProbe(&EndBetween::probe, &end);
    UiEnableHookFn enable = row.enableKeyboard ? lib.enableKeyboard : lib.enableMouse;
    EXPECT_EQ(enable(&Answers::callback, &answers, 0), 1);
    lib.setProbe(nullptr, nullptr);
    ASSERT_TRUE(end.ran);
    // The interleaving the row is about took place.
    ASSERT_TRUE(end.endSeen) << "the thread did not decide to end";

    const int asked = answers.count();
    ASSERT_TRUE(mouse_.awaitHooks(row.enableKeyboard, !row.enableKeyboard)) << mouse_.lastError();
    const std::optional<bool> swallowed =
        row.enableKeyboard ? mouse_.key(0x41, true) : mouse_.wheel(UI_WHEEL_DELTA);
    ASSERT_TRUE(swallowed.has_value()) << mouse_.lastError();
    EXPECT_TRUE(*swallowed) << "nobody answered the event";
    EXPECT_EQ(answers.count(), asked + 1);
    lib.disableKeyboard();
    lib.disableMouse();
  }
}

// Many rounds of the same without the probe: Disable and Enable from two
// threads against the thread's own end, each Enable answered.
TEST_F(HookCore, EnablesAndDisablesFromTwoThreadsAreServed) {
  Library lib;
  ASSERT_TRUE(lib.loaded()) << ::dlerror();
  Answers answers;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::thread other([&] { lib.disableKeyboard(); });
    ASSERT_EQ(lib.enableMouse(&Answers::callback, &answers, 0), 1);
    other.join();
    ASSERT_EQ(lib.disableMouse(), 1);
    ASSERT_EQ(lib.enableMouse(&Answers::callback, &answers, 0), 1);
    const int asked = answers.count();
    const std::optional<bool> swallowed = mouse_.wheel(-UI_WHEEL_DELTA);
    ASSERT_TRUE(swallowed.has_value()) << mouse_.lastError();
    EXPECT_TRUE(*swallowed);
    EXPECT_EQ(answers.count(), asked + 1);
    ASSERT_EQ(lib.disableMouse(), 1);
  }
}

// Without a road nothing was ever dropped.
TEST_F(HookCore, NoNotchIsCountedDroppedWithoutARoad) {
  Library lib;
  ASSERT_TRUE(lib.loaded()) << ::dlerror();
  EXPECT_EQ(lib.takeDropped(), 0u);
}

}  // namespace
