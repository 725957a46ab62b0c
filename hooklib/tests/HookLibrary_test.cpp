// The real libuiHook.so, loaded with dlopen as the hook component loads it.
#include "hooklib/tests/LoadedLibrary.h"
#include "hooklib/uiHookApi.h"
#include "platform/InputSynthesis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Some tests unload it with a hook still on, as a host may.
using Library = hooktest::LoadedLibrary;

struct Seen {
  uint32_t message;
  UiKeyboardRecord key;
  UiMouseRecord mouse;
};

// What the callback saw, and which keys and wheel directions it swallows.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  uint32_t swallowVk = 0;
  bool swallowWheelUp = false;
  // When set, the callback keeps the first wheel message until `letGo`: the
  // library's thread waits in it, and the pointer stays frozen meanwhile.
  bool holdFirstWheel = false;
  bool holding = false;
  bool letGo = false;

  static void keyboard(void* ctx, int32_t code, uint32_t message, const void* record, int32_t* blocked) {
    auto* self = static_cast<Recorder*>(ctx);
    EXPECT_EQ(code, 0);
    Seen s{message, *static_cast<const UiKeyboardRecord*>(record), {}};
    std::lock_guard g(self->mutex);
    self->seen.push_back(s);
    if (s.key.vkCode == self->swallowVk) *blocked = 1;
    self->changed.notify_all();
  }
  static void mouse(void* ctx, int32_t, uint32_t message, const void* record, int32_t* blocked) {
    auto* self = static_cast<Recorder*>(ctx);
    Seen s{message, {}, *static_cast<const UiMouseRecord*>(record)};
    std::unique_lock l(self->mutex);
    self->seen.push_back(s);
    if (message == UI_WM_MOUSEWHEEL && static_cast<int16_t>(s.mouse.mouseData >> 16) > 0 && self->swallowWheelUp)
      *blocked = 1;
    self->changed.notify_all();
    if (message == UI_WM_MOUSEWHEEL && self->holdFirstWheel) {
      self->holdFirstWheel = false;
      self->holding = true;
      self->changed.notify_all();
      self->changed.wait_for(l, std::chrono::seconds(30), [&] { return self->letGo; });
      self->holding = false;
    }
  }
  void release() {
    std::lock_guard g(mutex);
    letGo = true;
    changed.notify_all();
  }
  // Waits (bounded) until the callback saw `n` events that match.
  template <class Pred>
  bool waitForCount(Pred pred, size_t n, int ms) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [&] {
      size_t count = 0;
      for (const Seen& s : seen)
        if (pred(s)) ++count;
      return count >= n;
    });
  }
  // Waits (bounded) until the callback saw an event that matches.
  template <class Pred>
  bool waitFor(Pred pred, int ms) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [&] {
      for (const Seen& s : seen)
        if (pred(s)) return true;
      return false;
    });
  }
};

TEST(HookLibrary, ExportsTheFourEntryPointsAndRefusesBadArguments) {
  ::unsetenv("DISPLAY");
  ::unsetenv("MOUSE_EMULATOR");
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  ASSERT_TRUE(lib.enableKeyboard && lib.disableKeyboard && lib.enableMouse && lib.disableMouse);
  Recorder r;
  EXPECT_EQ(lib.enableKeyboard(nullptr, &r, 0), 0);
  EXPECT_EQ(lib.enableKeyboard(&Recorder::keyboard, &r, 1), 0);
  EXPECT_EQ(lib.disableKeyboard(), 1);  // nothing enabled: harmless
  // Start, stop and restart the thread many times: Disable never waits, the
  // next Enable joins the ended thread.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(lib.enableKeyboard(&Recorder::keyboard, &r, 0), 1);
    EXPECT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);
    EXPECT_EQ(lib.disableMouse(), 1);
    EXPECT_EQ(lib.disableKeyboard(), 1);
  }
  EXPECT_TRUE(r.seen.empty());
}

// The monitor's extra entry point: a node that is no mouse's hidraw gives
// no road (no report, nothing opened), and the hooks work on as before.
TEST(HookLibrary, AWheelRoadWithoutTheMouseChangesNothing) {
  ::unsetenv("DISPLAY");
  ::unsetenv("MOUSE_EMULATOR");
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  const UiSetMouseWheelRoadFn setRoad = lib.setRoad;
  ASSERT_NE(setRoad, nullptr);
  struct Reports {
    std::atomic<int> count{0};
    std::atomic<int> notches{0};
    static void report(void* ctx, int32_t, const char*) { ++static_cast<Reports*>(ctx)->count; }
    static void notch(void* ctx, int32_t) { ++static_cast<Reports*>(ctx)->notches; }
  } reports;
  const char* nodes[] = {"/dev/hidraw-none", nullptr, "not a path"};
  EXPECT_EQ(setRoad(nodes, 3, UI_WHEEL_UP, &Reports::notch, &Reports::report, &reports), 1);
  EXPECT_EQ(setRoad(nullptr, 5, UI_WHEEL_UP, &Reports::notch, &Reports::report, &reports), 1);
  Recorder r;
  // Again and again, as a monitor that sets its hook up anew: each Enable
  // returns, and the thread ends by itself after each Disable.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);
    EXPECT_EQ(lib.disableMouse(), 1);
  }
  EXPECT_EQ(setRoad(nullptr, 0, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(reports.count.load(), 0);
  EXPECT_EQ(reports.notches.load(), 0);
}

TEST(HookLibrary, UnloadWithAHookStillOnEndsTheThread) {
  ::unsetenv("DISPLAY");
  Recorder r;
  {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_EQ(lib.enableKeyboard(&Recorder::keyboard, &r, 0), 1);
  }
  SUCCEED();  // the sanitizers see a leaked or running thread
}

// The host's last dlclose really unloads the library (so its thread is
// joined there and then): no symbol of it may make it undeletable.
TEST(HookLibrary, TheLastCloseUnloadsIt) {
  ::unsetenv("DISPLAY");
  Recorder r;
  {
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);
  }
  void* still = ::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the library stayed loaded after its last dlclose";
  if (still) ::dlclose(still);
}

// A plain X client with a focused window: it shows what reaches applications.
class OtherClient {
 public:
  explicit OtherClient(const char* display) : dpy_(XOpenDisplay(display)) {
    if (!dpy_) return;
    const int s = DefaultScreen(dpy_);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, s), 0, 0, 400, 300, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    XEvent ev;
    do XWindowEvent(dpy_, win_, StructureNotifyMask, &ev); while (ev.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XWarpPointer(dpy_, None, win_, 0, 0, 0, 0, 200, 150);
    XSync(dpy_, False);
  }
  ~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Events reaching the window until one matches (bounded by timeoutMs).
  template <class Pred>
  bool nextUntil(Pred pred, std::vector<XEvent>& got, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        got.push_back(ev);
        if (pred(ev)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

// One test for everything that touches the shared virtual display, so that
// no two of ours send keys to it at once (ctest runs each case as its own
// process, in parallel under -j).
//
// It includes B, passed right after the swallowed A: its replay must be
// honoured although the wheel grab follows it, and it must reach the window
// before the wheel turned after it.
TEST(HookLibraryX11, XTestKeysAreRecordedAsInjectedAndSwallowedKeysAndWheelNeverReachOtherClients) {
  const char* display = std::getenv("TEST_X_DISPLAY");
  if (!display || !*display) {
    if (std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
    GTEST_SKIP() << "TEST_X_DISPLAY not set";
  }
  ::setenv("DISPLAY", display, 1);
  ::unsetenv("MOUSE_EMULATOR");
  OtherClient other(display);
  ASSERT_TRUE(other.ok());
  auto synth = platform::createXTestSynthesis(display);
  ASSERT_TRUE(synth);
  EXPECT_EQ(synth->backendName(), "xtest");

  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  Recorder r;
  r.swallowVk = 0x41;  // A
  r.swallowWheelUp = true;
  ASSERT_EQ(lib.enableKeyboard(&Recorder::keyboard, &r, 0), 1);
  ASSERT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);

  // Each Enable returns with its grab active on the server: the very first
  // key sent now is seen.
  ASSERT_TRUE(synth->key(0x7B, false, true));  // F12, passed
  ASSERT_TRUE(synth->key(0x7B, false, false));
  ASSERT_TRUE(r.waitFor([](const Seen& s) { return s.key.vkCode == 0x7B; }, 5000))
      << "the first key after Enable was not seen";

  ASSERT_TRUE(synth->key(0x41, false, true));   // A: swallowed
  ASSERT_TRUE(synth->key(0x41, false, false));
  ASSERT_TRUE(synth->key(0x42, false, true));   // B: passes
  ASSERT_TRUE(synth->key(0x42, false, false));
  ASSERT_TRUE(synth->wheel(120));               // up: swallowed
  ASSERT_TRUE(synth->wheel(-120));              // down: passes
  ASSERT_TRUE(r.waitFor([](const Seen& s) { return s.message == UI_WM_MOUSEWHEEL &&
                                                   static_cast<int16_t>(s.mouse.mouseData >> 16) < 0; }, 5000));

  // What reached the other client: B and the wheel down (button 5), never A
  // or the wheel up (button 4). A and B would have arrived before button 5
  // and button 4 before it: the library's grabs keep keys and wheel in the
  // order they were made.
  std::vector<XEvent> got;
  const bool wheelDown = other.nextUntil([](const XEvent& e) { return e.type == ButtonPress && e.xbutton.button == 5; }, got,
                              5000);
  bool passedB = false;
  for (const XEvent& e : got) {
    if (e.type == KeyPress && e.xkey.keycode == 56u) passedB = true;
    if (std::getenv("HOOK_TEST_VERBOSE")) std::fprintf(stderr, "other client: type %d detail %u\n", e.type, e.type == ButtonPress ? e.xbutton.button : e.xkey.keycode);
    if (e.type == KeyPress) {
      EXPECT_NE(e.xkey.keycode, 38u) << "the swallowed A reached another client";
    }
    if (e.type == ButtonPress) {
      EXPECT_NE(e.xbutton.button, 4u) << "the swallowed wheel-up reached another client";
    }
  }
  EXPECT_TRUE(wheelDown);
  EXPECT_TRUE(passedB) << "B, passed after the swallowed A, never reached another client before the wheel";

  lib.disableKeyboard();
  lib.disableMouse();

  std::lock_guard g(r.mutex);
  std::vector<Seen> keysA, wheels;
  for (const Seen& s : r.seen) {
    if (std::getenv("HOOK_TEST_VERBOSE")) std::fprintf(stderr, "callback: message %x vk %x flags %x wheel %d\n", s.message, s.key.vkCode, s.key.flags, static_cast<int16_t>(s.mouse.mouseData >> 16));
    if (s.message >= UI_WM_KEYDOWN && s.message <= UI_WM_SYSKEYUP && s.key.vkCode == 0x41) keysA.push_back(s);
    if (s.message == UI_WM_MOUSEWHEEL) wheels.push_back(s);
  }
  // The probe key: recorded with its scan code and flagged injected.
  std::vector<Seen> probes;
  for (const Seen& s : r.seen)
    if (s.message == UI_WM_KEYDOWN && s.key.vkCode == 0x7B) probes.push_back(s);
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0].key.scanCode, 0x58u);
  EXPECT_EQ(probes[0].key.flags, UI_KB_FLAG_INJECTED);
  // The swallowed key is recorded, press and release, flagged injected.
  ASSERT_EQ(keysA.size(), 2u);
  EXPECT_EQ(keysA[0].message, UI_WM_KEYDOWN);
  EXPECT_EQ(keysA[0].key.flags, UI_KB_FLAG_INJECTED);
  EXPECT_EQ(keysA[1].message, UI_WM_KEYUP);
  EXPECT_EQ(keysA[1].key.flags, UI_KB_FLAG_INJECTED | UI_KB_FLAG_UP);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(static_cast<int16_t>(wheels[0].mouse.mouseData >> 16), 120);
  EXPECT_EQ(static_cast<int16_t>(wheels[1].mouse.mouseData >> 16), -120);
  EXPECT_EQ(wheels[0].mouse.flags, UI_MS_FLAG_INJECTED);
  EXPECT_EQ(wheels[0].mouse.x, 200);
  EXPECT_EQ(wheels[0].mouse.y, 150);
}

// An X server whose input devices carry the names the kernel gives real
// ones: Xorg with the dummy video driver and the X server's own test input
// driver, each device fed through a socket. Xvfb has only its own devices
// and the XTEST ones, so the monitor's uinput keyboard cannot appear there.
class TestXorg {
 public:
  static constexpr char kServer[] = "/usr/lib/xorg/Xorg";
  static constexpr char kDummy[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
  static constexpr char kInputTest[] = "/usr/lib/xorg/modules/input/inputtest_drv.so";

  static bool installed() {
    return ::access(kServer, X_OK) == 0 && ::access(kDummy, R_OK) == 0 && ::access(kInputTest, R_OK) == 0;
  }

  struct Device {
    std::string name;
    bool keyboard;  // else a relative pointer with a wheel
  };

  // Starts the server with these devices; `socket(i)` feeds the i-th. The
  // first keyboard and the first pointer are the core ones: without one of
  // each Xorg would look for a default device of its own.
  explicit TestXorg(const std::vector<Device>& devices) {
    char dirTemplate[] = "/tmp/hook-xorg-XXXXXX";  // short: socket paths have 108 bytes
    if (!::mkdtemp(dirTemplate)) return;
    dir_ = dirTemplate;
    std::ofstream conf(dir_ / "xorg.conf");
    conf << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoAddGPU\" \"false\"\n"
            "EndSection\n"
            "Section \"Device\"\n  Identifier \"video\"\n  Driver \"dummy\"\n  VideoRam 16384\nEndSection\n"
            "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"video\"\n  DefaultDepth 24\n"
            "  SubSection \"Display\"\n    Depth 24\n    Virtual 640 480\n  EndSubSection\nEndSection\n";
    bool coreKeyboard = false, corePointer = false;
    for (size_t i = 0; i < devices.size(); ++i) {
      const Device& d = devices[i];
      conf << "Section \"InputDevice\"\n  Identifier \"" << d.name << "\"\n  Driver \"inputtest\"\n"
           << "  Option \"SocketPath\" \"" << socket(i) << "\"\n"
           << "  Option \"DeviceType\" \"" << (d.keyboard ? "Keyboard" : "Pointer") << "\"\n";
      bool& core = d.keyboard ? coreKeyboard : corePointer;
      if (!core) conf << "  Option \"" << (d.keyboard ? "CoreKeyboard" : "CorePointer") << "\" \"on\"\n";
      core = true;
      conf << "EndSection\n";
    }
    conf << "Section \"ServerLayout\"\n  Identifier \"layout\"\n  Screen \"screen\"\n";
    for (const Device& d : devices) conf << "  InputDevice \"" << d.name << "\"\n";
    conf << "EndSection\n";
    conf.close();
    if (!conf) return;

    int ready[2];
    if (::pipe(ready) != 0) return;  // the write end is inherited: -displayfd
    const std::string confPath = (dir_ / "xorg.conf").string(), logPath = (dir_ / "Xorg.log").string(),
                      outPath = (dir_ / "Xorg.out").string(), readyFd = std::to_string(ready[1]);
    // No virtual terminal is taken or switched: the dummy screen needs none.
    std::vector<const char*> argv{kServer, "-config", confPath.c_str(), "-logfile", logPath.c_str(),
                                  "-displayfd", readyFd.c_str(), "-noreset", "-nolisten", "tcp",
                                  "-novtswitch", "-sharevts", "-keeptty", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, kServer, &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (rc != 0) pid_ = -1;
    // The server writes its display number once it takes clients, its
    // devices and their sockets made before.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && (number.empty() || number.back() != '\n')) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{ready[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c = 0;
      if (::read(ready[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(ready[0]);
    if (!number.empty() && number.back() == '\n') display_ = ":" + number.substr(0, number.size() - 1);
  }

  ~TestXorg() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestXorg(const TestXorg&) = delete;
  TestXorg& operator=(const TestXorg&) = delete;

  // ":N" once the server takes clients, else empty.
  const std::string& display() const { return display_; }
  std::string socket(size_t i) const { return (dir_ / ("device" + std::to_string(i))).string(); }
  // What the server said, for a failure's message.
  std::string log() const {
    std::string text;
    for (const char* name : {"Xorg.out", "Xorg.log"}) {
      std::ifstream in(dir_ / name);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string display_;
};

// One device of the test input driver, in its wire format (the server's
// xf86-input-inputtest-protocol.h, version 1.1): each message is its whole
// length, its type, then its fields.
class TestInputDevice {
 public:
  explicit TestInputDevice(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const Version hello{{sizeof(Version), kClientVersion}, 1, 1};
    Version answer{};
    ok_ = send(hello) && receive(answer) && answer.header.type == kServerVersion &&
          (answer.major > 1 || (answer.major == 1 && answer.minor >= 1));
  }
  ~TestInputDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestInputDevice(const TestInputDevice&) = delete;
  TestInputDevice& operator=(const TestInputDevice&) = delete;
  bool ok() const { return ok_; }

  // Presses and releases a key (an X key code) of a keyboard, or a button of
  // a pointer (4: a notch of the wheel up); returns once the server has
  // taken both in.
  bool tap(bool keyboard, int32_t code) { return make(keyboard, code, {1u, 0u}); }
  // Only the press, or only the release.
  bool press(bool keyboard, int32_t code) { return make(keyboard, code, {1u}); }
  bool release(bool keyboard, int32_t code) { return make(keyboard, code, {0u}); }

 private:
  struct Header {
    uint32_t length;
    uint32_t type;
  };
  struct Version {
    Header header;
    uint16_t major;
    uint16_t minor;
  };
  struct Key {
    Header header;
    int32_t keyCode;
    uint32_t isPress;
  };
  struct Valuators {
    uint32_t hasUnaccelerated;
    uint8_t mask[64 / 8];
    double valuators[64];
    double unaccelerated[64];
  };
  struct Button {
    Header header;
    int32_t isAbsolute;
    int32_t button;
    uint32_t isPress;
    Valuators valuators;
  };
  static_assert(sizeof(Header) == 8 && sizeof(Version) == 12 && sizeof(Key) == 16 && sizeof(Button) == 1064);
  static constexpr uint32_t kClientVersion = 0, kWaitForSync = 1, kButton = 4, kKey = 5;  // events
  static constexpr uint32_t kServerVersion = 0, kSyncFinished = 1;                        // answers

  bool make(bool keyboard, int32_t code, std::initializer_list<uint32_t> presses) {
    bool sent = true;
    for (const uint32_t press : presses) {
      if (keyboard) {
        sent = sent && send(Key{{sizeof(Key), kKey}, code, press});
      } else {
        Button b{};  // no valuators: the pointer stays where it is
        b.header = {sizeof(Button), kButton};
        b.button = code;
        b.isPress = press;
        sent = sent && send(b);
      }
    }
    Header synced{};
    return sent && send(Header{sizeof(Header), kWaitForSync}) && receive(synced) && synced.type == kSyncFinished;
  }

  template <class Message>
  bool send(const Message& m) {
    return ::send(fd_, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m);
  }
  // One answer of exactly this size (bounded wait).
  template <class Message>
  bool receive(Message& m) {
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&m);
    while (got < sizeof m) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = ::read(fd_, bytes + got, sizeof m - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    uint32_t length = 0;  // every message begins with its length
    std::memcpy(&length, &m, sizeof length);
    return length == sizeof m;
  }

  int fd_;
  bool ok_ = false;
};

// The monitor's keyboard "Gaming mouse keys" sends the keys of a remapped
// wheel (Volume + here) and the inverted wheel's notch. As the X server names
// it after the kernel's device, what it sends comes flagged injected, as
// XTEST's does: the configurator's key capture never takes its keys for the
// user's, and the mouse hook never takes its notch for one to invert again.
// The same from the user's own devices comes unflagged.
TEST(HookLibraryXorg, WhatTheMonitorsKeyboardSendsIsInjectedAndWhatTheUsersDevicesSendIsNot) {
  if (!TestXorg::installed() || ::geteuid() != 0) {
    if (std::getenv("CI")) FAIL() << "no Xorg with the dummy and inputtest drivers to run as root under CI";
    GTEST_SKIP() << "needs Xorg with the dummy and inputtest drivers, as root";
  }
  ::unsetenv("MOUSE_EMULATOR");
  struct Case {
    const char* what;
    bool keyboard;  // the X server sees the monitor's device as a keyboard, or as the pointer with its wheel
    const char* users;
    int32_t code;  // an X key code, or a button
    uint32_t message, upMessage;  // what the hook reports for its press and release (0: nothing)
    uint32_t injected, up;        // flags
  };
  constexpr int32_t kVolumeUpKeycode = 115 + 8;  // KEY_VOLUMEUP as the X server numbers it
  const Case cases[] = {
      {"Volume +", true, "Keyboard", kVolumeUpKeycode, UI_WM_KEYDOWN, UI_WM_KEYUP, UI_KB_FLAG_INJECTED, UI_KB_FLAG_UP},
      {"a notch of the wheel up", false, "Mouse", 4, UI_WM_MOUSEWHEEL, 0, UI_MS_FLAG_INJECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each its own server: two devices of one name cannot share a
    // configuration, and the real keyboard is both a keyboard and a pointer.
    TestXorg xorg({{platform::kKeysDeviceName, c.keyboard},
                   {c.users, c.keyboard},
                   {c.keyboard ? "test pointer" : "test keyboard", !c.keyboard}});
    ASSERT_FALSE(xorg.display().empty()) << "Xorg did not start:\n" << xorg.log();
    ::setenv("DISPLAY", xorg.display().c_str(), 1);
    TestInputDevice monitors(xorg.socket(0)), users(xorg.socket(1));
    ASSERT_TRUE(monitors.ok());
    ASSERT_TRUE(users.ok());

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    Recorder r;
    ASSERT_EQ(c.keyboard ? lib.enableKeyboard(&Recorder::keyboard, &r, 0) : lib.enableMouse(&Recorder::mouse, &r, 0),
              1);
    ASSERT_TRUE(monitors.tap(c.keyboard, c.code));
    ASSERT_TRUE(users.tap(c.keyboard, c.code));
    const auto ours = [&](const Seen& s) { return s.message == c.message || (c.upMessage && s.message == c.upMessage); };
    const size_t perDevice = c.upMessage ? 2 : 1;
    EXPECT_TRUE(r.waitForCount(ours, 2 * perDevice, 10000)) << "the server said:\n" << xorg.log();
    if (c.keyboard) lib.disableKeyboard();
    else lib.disableMouse();

    std::lock_guard g(r.mutex);
    std::vector<std::pair<uint32_t, uint32_t>> got, expected;  // message, flags without the key's own
    for (const Seen& s : r.seen)
      if (ours(s)) got.emplace_back(s.message, c.keyboard ? s.key.flags & ~UI_KB_FLAG_EXTENDED : s.mouse.flags);
    for (const uint32_t injected : {c.injected, 0u}) {
      expected.emplace_back(c.message, injected);
      if (c.upMessage) expected.emplace_back(c.upMessage, injected | c.up);
    }
    EXPECT_EQ(got, expected) << "(message, flags) from \"" << platform::kKeysDeviceName << "\", then from \""
                             << c.users << "\"";
  }
}

// Two pointers turn the wheel the same way at about the same moment: the
// first notch waits for the hook, the grab holding the pointer, while the
// second device's notch comes. The X server plays what it held back only
// after our answer, by then the second device holds the button: it keeps the
// button down for the pointer at the first device's release and drops the
// second press as a repeat. That notch must still reach the hook.
TEST(HookLibraryXorg, ANotchThatComesWhileAnotherWaitsForTheHookReachesIt) {
  if (!TestXorg::installed() || ::geteuid() != 0) {
    if (std::getenv("CI")) FAIL() << "no Xorg with the dummy and inputtest drivers to run as root under CI";
    GTEST_SKIP() << "needs Xorg with the dummy and inputtest drivers, as root";
  }
  ::unsetenv("MOUSE_EMULATOR");
  TestXorg xorg({{platform::kKeysDeviceName, false}, {"Mouse", false}, {"test keyboard", true}});
  ASSERT_FALSE(xorg.display().empty()) << "Xorg did not start:\n" << xorg.log();
  ::setenv("DISPLAY", xorg.display().c_str(), 1);
  OtherClient other(xorg.display().c_str());
  ASSERT_TRUE(other.ok());
  TestInputDevice monitors(xorg.socket(0)), users(xorg.socket(1));
  ASSERT_TRUE(monitors.ok());
  ASSERT_TRUE(users.ok());

  Recorder r;
  r.holdFirstWheel = true;
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  // Whatever fails, the library's thread is let go before the library joins it.
  struct LetGo {
    Recorder& r;
    ~LetGo() { r.release(); }
  } letGo{r};
  ASSERT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);
  const auto wheel = [](const Seen& s) { return s.message == UI_WM_MOUSEWHEEL; };
  ASSERT_TRUE(monitors.tap(false, 4));
  {
    std::unique_lock l(r.mutex);
    ASSERT_TRUE(r.changed.wait_for(l, std::chrono::seconds(10), [&] { return r.holding; }))
        << "the first notch never reached the hook";
  }
  ASSERT_TRUE(users.press(false, 4));
  r.release();
  // The first notch, passed, reaches the window once the server has played
  // what it held back.
  std::vector<XEvent> got;
  ASSERT_TRUE(other.nextUntil([](const XEvent& e) { return e.type == ButtonPress && e.xbutton.button == 4; }, got,
                              10000));
  ASSERT_TRUE(users.release(false, 4));
  EXPECT_TRUE(r.waitForCount(wheel, 2, 10000)) << "the second notch never reached the hook";
  lib.disableMouse();

  std::lock_guard g(r.mutex);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const Seen& s : r.seen)
    if (wheel(s)) seen.emplace_back(s.message, s.mouse.flags);
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{UI_WM_MOUSEWHEEL, UI_MS_FLAG_INJECTED},
                                                            {UI_WM_MOUSEWHEEL, 0}};
  EXPECT_EQ(seen, expected) << "(message, flags) from \"" << platform::kKeysDeviceName << "\", then from \"Mouse\"";
}

// A notch turned while a button is held: the server activates no passive
// grab then, so the notch goes to the window unasked. The hook hears of it
// all the same, between the button's press and its release.
TEST(HookLibraryXorg, ANotchTurnedWhileAButtonIsHeldReachesTheHook) {
  if (!TestXorg::installed() || ::geteuid() != 0) {
    if (std::getenv("CI")) FAIL() << "no Xorg with the dummy and inputtest drivers to run as root under CI";
    GTEST_SKIP() << "needs Xorg with the dummy and inputtest drivers, as root";
  }
  ::unsetenv("MOUSE_EMULATOR");
  TestXorg xorg({{"Mouse", false}, {"test keyboard", true}});
  ASSERT_FALSE(xorg.display().empty()) << "Xorg did not start:\n" << xorg.log();
  ::setenv("DISPLAY", xorg.display().c_str(), 1);
  TestInputDevice users(xorg.socket(0));
  ASSERT_TRUE(users.ok());

  Recorder r;
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  ASSERT_EQ(lib.enableMouse(&Recorder::mouse, &r, 0), 1);
  ASSERT_TRUE(users.press(false, 1));
  ASSERT_TRUE(users.tap(false, 4));
  ASSERT_TRUE(users.release(false, 1));
  EXPECT_TRUE(r.waitFor([](const Seen& s) { return s.message == UI_WM_LBUTTONUP; }, 10000));
  EXPECT_TRUE(r.waitFor([](const Seen& s) { return s.message == UI_WM_MOUSEWHEEL; }, 10000))
      << "the notch never reached the hook";
  lib.disableMouse();

  std::lock_guard g(r.mutex);
  std::vector<uint32_t> seen;
  for (const Seen& s : r.seen) seen.push_back(s.message);
  EXPECT_EQ(seen, (std::vector<uint32_t>{UI_WM_LBUTTONDOWN, UI_WM_MOUSEWHEEL, UI_WM_LBUTTONUP}));
}

}  // namespace
