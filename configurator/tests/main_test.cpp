// The real Marvane program: one instance per user, a second start ends
// silently, a killed instance never blocks the next, 7036 ends it; on an X
// display with the test's hand on the buttons: an end asked for during
// Apply waits for its whole sequence, and clicks given during it are dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/testing/EmulatorProcess.h"
#include "emulator/testing/WireSummary.h"
#include "platform/MessageChannel.h"
#include "platform/SingleInstance.h"
#include "platform/testing/EndpointThread.h"
#include <QEventLoop>
#include <QThread>

// Last: Xlib's macros (None, Bool, Status) would meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = new QCoreApplication(argc_, argv_); }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication* app_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The monitor's endpoint on its own thread, so the configurator finds a
// monitor and starts none.
class FakeMonitor : public platform_test::EndpointThread {
 public:
  FakeMonitor()
      : EndpointThread(std::string(platform::kMonitorClass),
                       platform::MessageEndpoint::Handler([](std::uint32_t, std::int64_t, std::int64_t) {
                         return std::int64_t{0};
                       })) {}
};

// Waits for a condition while the event loop turns, up to a deadline.
bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class MarvaneProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    const QString base = tmp_.path();
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) qputenv(var, base.toUtf8());
    qputenv("MOUSE_RUNTIME_DIR", (base + "/rt").toUtf8());
    program_ = base + "/program";
    QDir().mkpath(program_);
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), program_ + "/Images");
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), program_ + "/images");
    ASSERT_TRUE(mouse_.start()) << mouse_.lastError();
  }

  void TearDown() override {
    // Whatever became of the test, nothing it started stays behind.
    for (auto& p : started_) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(30000);
    }
    started_.clear();
  }

  // A process owned by the fixture, killed at its end, and by the kernel
  // should this test process die without running its teardown.
  QProcess* NewProcess() {
    auto p = std::make_unique<QProcess>();
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    started_.push_back(std::move(p));
    return started_.back().get();
  }

  QProcess* start() {
    QProcess* p = NewProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("MOUSE_PROGRAM_DIR", program_);
    env.insert("MOUSE_EMULATOR", QString::fromStdString(mouse_.socketPath()));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(MARVANE_EXE), {});
    EXPECT_TRUE(p->waitForStarted());
    return p;
  }

  QTemporaryDir tmp_;
  QString program_;
  emulator::testing::EmulatorProcess mouse_;
  std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(MarvaneProgramTest, SecondStartEndsSilentlyAndAKilledInstanceDoesNotBlock) {
  FakeMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  const std::string socket = platform::messageSocketPath(platform::kConfiguratorClass);

  auto first = start();
  ASSERT_TRUE(waitFor([] { return platform::find(platform::kConfiguratorClass); }));
  const ino_t inode = inodeOf(socket);
  ASSERT_NE(inode, 0u);

  auto second = start();
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(inodeOf(socket), inode);  // the first one's socket, untouched
  EXPECT_EQ(first->state(), QProcess::Running);

  // A crash leaves the lock to the kernel and a stale socket behind.
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(30000));
  ASSERT_FALSE(platform::find(platform::kConfiguratorClass));

  auto third = start();
  ASSERT_TRUE(waitFor([] { return platform::find(platform::kConfiguratorClass); }));
  // 7036 from the monitor ends it at once.
  EXPECT_TRUE(platform::post(platform::kConfiguratorClass, platform::WM_CLOSE_CONFIG));
  ASSERT_TRUE(third->waitForFinished(30000));
  EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(third->exitCode(), 0);
}

// --- on an X display, with the test's hand

// Xlib's own handler ends the whole test process at the first error and
// leaves what it started running. Windows come and go between two requests
// of a scan (the tree's listing, then a window's attributes): such an error
// is counted here and the request's answer says it failed.
std::atomic<int> gXErrors{0};
int CountXError(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

// The tester's hand on the X display (XTest), and the configurator's windows
// found there by their process.
class XHand {
 public:
  explicit XHand(const std::string& display)
      : previous_(XSetErrorHandler(&CountXError)), dpy_(XOpenDisplay(display.c_str())) {}
  ~XHand() {
    if (dpy_) XCloseDisplay(dpy_);
    XSetErrorHandler(previous_);
  }
  XHand(const XHand&) = delete;
  XHand& operator=(const XHand&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  // Runs between the listing of the top-level windows and the look at each.
  std::function<void()> afterListing;

  // The top-left corner, on the screen, of a viewable window of process
  // `pid` of that size (the main window's by default); the main window's is
  // remembered for Handled().
  std::optional<QPoint> WindowOf(qint64 pid, QSize size = QSize(801, 638)) {
    const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", True);
    if (pidAtom == None) return std::nullopt;
    const Window root = DefaultRootWindow(dpy_);
    Window rootBack = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, root, &rootBack, &parent, &children, &count)) return std::nullopt;
    if (afterListing) afterListing();
    std::optional<QPoint> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable || a.width != size.width() ||
          a.height != size.height())
        continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid) {
        int x = 0, y = 0;
        Window child = 0;
        if (XTranslateCoordinates(dpy_, children[i], root, 0, 0, &x, &y, &child)) {
          found = QPoint(x, y);
          if (size == QSize(801, 638)) window_ = children[i];
        }
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }
  void Click(QPoint at) {
    XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

  // True once the program of the window WindowOf found has handled what
  // the display sent it before this call: it answers a window manager's
  // ping only when its event handling reaches the ping, which comes after
  // them. Twice, so that input it queued for its widgets in the same round
  // has gone to them too.
  bool Handled(int ms = 20000) {
    if (!window_) return false;
    const Window root = DefaultRootWindow(dpy_);
    const Atom protocols = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy_, "_NET_WM_PING", False);
    // The answer goes to the root window as a structure event.
    XSelectInput(dpy_, root, StructureNotifyMask);
    for (int round = 0; round < 2; ++round) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(ping);
      e.xclient.data.l[1] = ++stamp_;
      e.xclient.data.l[2] = long(window_);
      XSendEvent(dpy_, window_, False, NoEventMask, &e);
      XSync(dpy_, False);
      const bool answered = QTest::qWaitFor(
          [&] {
            while (XPending(dpy_) > 0) {
              XEvent r{};
              XNextEvent(dpy_, &r);
              if (r.type == ClientMessage && r.xclient.message_type == protocols &&
                  Atom(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == stamp_)
                return true;
            }
            return false;
          },
          ms);
      if (!answered) return false;
    }
    return true;
  }

 private:
  XErrorHandler previous_ = nullptr;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  long stamp_ = 0;
};

// Apply's whole wire without a monitor reading the mouse.
const std::vector<std::string> kWholeApply = {
    "6(0,0)",   "R64+1",     "G",       "R72+32",   "G",     "W144+65", "W1745+384", "W2177+6", "W72+32",
    "W2448+65", "W4049+384", "W4481+6", "W2376+32", "W69+1", "W64+1",   "W62+1",     "1(1,0)",  "6(1,0)"};
// Middles of the window's buttons.
const QPoint kApply(482 + 48, 598 + 14);
const QPoint kMode2(112 + 44, 539 + 15);
const QPoint kCancel(686 + 48, 598 + 14);
const QPoint kClose(765 + 12, 16 + 12);
// The 1000 Hz report rate's label, on the first page of the views.
const QPoint kRate1000(664 + 36, 402 + 11);

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

class MarvaneOnDisplayTest : public MarvaneProgramTest {
 protected:
  void SetUp() override {
    const char* display = std::getenv("TEST_X_DISPLAY");
    if (!display) {
      if (std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
      GTEST_SKIP() << "no TEST_X_DISPLAY";
    }
    display_ = display;
    // One at a time on the display: two windows at its middle would take
    // each other's clicks. Held until this test's end.
    std::string name = "mouse-test-display" + display_ + ".lock";
    std::replace(name.begin(), name.end(), '/', '_');
    displayLock_ = ::open((QDir::tempPath().toStdString() + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(displayLock_, 0);
    ASSERT_EQ(::flock(displayLock_, LOCK_EX), 0);
    MarvaneProgramTest::SetUp();
    // In this test's runtime folder, which the base made.
    monitor_ = std::make_unique<platform_test::EndpointThread>(
        std::string(platform::kMonitorClass),
        platform::MessageEndpoint::Handler([this](std::uint32_t m, std::int64_t, std::int64_t) {
          if (m != platform::WM_PROFILE_CHANGED) return std::int64_t{0};
          ++notices_;
          std::unique_lock lock(gateMutex_);
          // Within the configurator's time-out for the answer.
          gate_.wait_for(lock, std::chrono::seconds(8), [this] { return !noticeHeld_; });
          endAskedBeforeNotice_ = endAsked_;
          return std::int64_t{0};
        }));
  }

  // The monitor's answer to Apply's notice waits until EndAsked(): the
  // sequence cannot have ended before.
  void HoldNotice() {
    std::lock_guard lock(gateMutex_);
    noticeHeld_ = true;
    endAsked_ = false;
    endAskedBeforeNotice_ = false;
  }
  void EndAsked() {
    {
      std::lock_guard lock(gateMutex_);
      endAsked_ = true;
      noticeHeld_ = false;
    }
    gate_.notify_all();
  }
  bool EndAskedBeforeNotice() {
    std::lock_guard lock(gateMutex_);
    return endAskedBeforeNotice_;
  }

  // The configurator on the display, once its window shows; the monitor's
  // endpoint counts the notices it gets.
  QProcess* StartOnDisplay() {
    QProcess* p = NewProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", QString::fromStdString(display_));
    env.insert("MOUSE_PROGRAM_DIR", program_);
    env.insert("MOUSE_EMULATOR", QString::fromStdString(mouse_.socketPath()));
    // Qt's xcb platform has libxkbcommon-x11 read names within their length
    // out of X replies that hold no NUL: ASan's strict string checks take it
    // for an overflow.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    // Leaks inside the desktop's libraries (D-Bus, X) are not ours.
    if (!env.contains("LSAN_OPTIONS"))
      env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=" MOUSE_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(MARVANE_EXE), {});
    EXPECT_TRUE(p->waitForStarted());
    EXPECT_TRUE(waitFor([&] { return (window_ = hand_.WindowOf(p->processId())).has_value(); }));
    return p;
  }
  std::vector<std::string> Wire() { return emulator::testing::Summary(mouse_.wireLog()); }
  int Count(const std::string& what) {
    const auto w = Wire();
    return int(std::count(w.begin(), w.end(), what));
  }
  // Clicks Apply until its first transfer shows (a click given before the
  // window takes input is lost).
  bool StartApply() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      hand_.Click(*window_ + kApply);
      if (waitFor([&] { return Count("6(0,0)") > 0; }, 5000)) return true;
    }
    return false;
  }

  // The program on the display, its Apply begun and slot 0's first write
  // seen on the wire.
  void StartApplyingOnDisplay(QProcess*& marvane) {
    ASSERT_TRUE(hand_.ok());
    ASSERT_TRUE(monitor_->ok());
    marvane = StartOnDisplay();
    ASSERT_TRUE(window_);
    ASSERT_TRUE(mouse_.clearLog());
    ASSERT_TRUE(StartApply());
    ASSERT_TRUE(waitFor([&] { return Count("W144+65") > 0; }));
  }

  void TearDown() override {
    EndAsked();  // a notice still held would hold the monitor's thread
    MarvaneProgramTest::TearDown();
    if (displayLock_ >= 0) ::close(displayLock_);  // the lock goes with it
  }

  std::string display_;
  int displayLock_ = -1;
  XHand hand_{std::getenv("TEST_X_DISPLAY") ? std::getenv("TEST_X_DISPLAY") : ""};
  std::optional<QPoint> window_;
  std::atomic<int> notices_{0};
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool noticeHeld_ = false;
  bool endAsked_ = false;
  bool endAskedBeforeNotice_ = false;
  std::unique_ptr<platform_test::EndpointThread> monitor_;
};

// Every way of ending the program from outside, asked for once Apply has
// begun: the program ends only after the whole sequence, with its pauses,
// its closing command 6 and its notice to the monitor.
TEST_F(MarvaneOnDisplayTest, AnEndDuringApplyWaitsForTheWholeSequence) {
  ASSERT_TRUE(hand_.ok());
  ASSERT_TRUE(monitor_->ok());
  struct Case {
    const char* name;
    const char* after;  // the transfer that shows Apply got that far
    std::function<void(pid_t)> end;
  };
  const Case cases[] = {
      {"SIGTERM at the frame's opening", "6(0,0)", [](pid_t pid) { ::kill(pid, SIGTERM); }},
      {"SIGTERM in slot 0", "W144+65", [](pid_t pid) { ::kill(pid, SIGTERM); }},
      {"SIGINT in slot 0", "W144+65", [](pid_t pid) { ::kill(pid, SIGINT); }},
      {"SIGHUP in slot 1", "W2448+65", [](pid_t pid) { ::kill(pid, SIGHUP); }},
      {"7036 in slot 0", "W144+65",
       [](pid_t) { EXPECT_TRUE(platform::post(platform::kConfiguratorClass, platform::WM_CLOSE_CONFIG)); }},
      {"the close button in slot 0", "W144+65",
       [this](pid_t) {
         hand_.Click(*window_ + kClose);
         EXPECT_TRUE(hand_.Handled());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices_ = 0;
    // Apply cannot end before the end is asked for, however late in the
    // sequence that is.
    HoldNotice();
    QProcess* marvane = StartOnDisplay();
    ASSERT_TRUE(window_);
    ASSERT_TRUE(mouse_.clearLog());
    ASSERT_TRUE(StartApply());
    ASSERT_TRUE(waitFor([&] { return Count(c.after) > 0; }));
    c.end(pid_t(marvane->processId()));
    EndAsked();
    ASSERT_TRUE(marvane->waitForFinished(30000));
    EXPECT_TRUE(EndAskedBeforeNotice()) << "the end was asked for after Apply's notice had been answered";
    EXPECT_EQ(marvane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(marvane->exitCode(), 0);
    const auto t = emulator::testing::Transfers(mouse_.wireLog());
    std::vector<std::string> wire;
    for (const auto& x : t) wire.push_back(x.what);
    SCOPED_TRACE(Joined(wire));
    ASSERT_EQ(wire, kWholeApply);
    // Stamped when the mouse saw each: the pauses lie between.
    EXPECT_GE(t[5].ms - t[4].ms, 99.0) << "before slot 0";
    EXPECT_GE(t[9].ms - t[8].ms, 99.0) << "before slot 1";
    EXPECT_GE(t[17].ms - t[16].ms, 49.0) << "after the notice";
    EXPECT_EQ(notices_, 1);
  }
}

// The mouse stops answering during Apply and the session ends: the program
// ends at the transfer's time-out, without a dialog nobody would answer.
TEST_F(MarvaneOnDisplayTest, AnEndDuringApplyToASilentMouseEndsAtTheTimeOut) {
  QProcess* marvane = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartApplyingOnDisplay(marvane));
  ASSERT_TRUE(mouse_.suspend());
  ::kill(pid_t(marvane->processId()), SIGTERM);
  const bool ended = marvane->waitForFinished(60000);
  ASSERT_TRUE(mouse_.resume());
  ASSERT_TRUE(ended);
  EXPECT_EQ(marvane->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(marvane->exitCode(), 0);
  EXPECT_EQ(notices_, 0);  // the monitor would wait for the silent mouse as long
}

// Clicks given while Apply runs are dropped, not replayed: a second one on
// Apply and one on the 1000 Hz report rate, which would be an edit. A 7038
// that came meanwhile waits for Apply's end: its LED preview is the first
// thing the mouse sees after Apply (which also shows that Apply has ended in
// the program), then the next click, on "Mode 2", switches the mode. With
// nothing edited, Cancel ends the program without asking to save.
TEST_F(MarvaneOnDisplayTest, ClicksDuringApplyAreDroppedNotReplayed) {
  QProcess* marvane = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartApplyingOnDisplay(marvane));
  const qint64 pid = marvane->processId();
  // The mouse holds Apply at its next transfer while the clicks and the
  // message are given (well within the transfer's time-out).
  ASSERT_TRUE(mouse_.suspend());
  hand_.Click(*window_ + kApply);
  hand_.Click(*window_ + kRate1000);
  // The clicks reached the program while Apply still waited for the mouse.
  const bool handled = hand_.Handled();
  const bool posted = platform::post(platform::kConfiguratorClass, platform::WM_RELOAD_CURRENT_PROFILE);
  ASSERT_TRUE(mouse_.resume());
  ASSERT_TRUE(handled);
  ASSERT_TRUE(posted);
  ASSERT_TRUE(waitFor([&] { return Count("?4") > 0; }));
  // The preview's own sequence drops a click given before it has ended.
  bool switched = false;
  for (int attempt = 0; attempt < 5 && !switched; ++attempt) {
    hand_.Click(*window_ + kMode2);
    switched = waitFor([&] { return Count("1(1,1)") > 0; }, 5000);
  }
  ASSERT_TRUE(switched);
  const auto wire = Wire();
  SCOPED_TRACE(Joined(wire));
  ASSERT_GE(wire.size(), kWholeApply.size() + 4);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + long(kWholeApply.size())), kWholeApply);
  EXPECT_EQ(std::vector<std::string>(wire.begin() + long(kWholeApply.size()), wire.begin() + long(kWholeApply.size()) + 4),
            (std::vector<std::string>{"6(0,0)", "?4", "W62+1", "6(1,0)"}));
  // So does the switch's: Cancel is given until the window goes or the
  // program asks (a click more is harmless either way).
  bool closing = false, asked = false;
  for (int attempt = 0; attempt < 20 && !closing && !asked; ++attempt) {
    hand_.Click(*window_ + kCancel);
    waitFor(
        [&] {
          asked = hand_.WindowOf(pid, QSize(488, 302)).has_value();
          closing = !asked && (marvane->state() == QProcess::NotRunning || !hand_.WindowOf(pid).has_value());
          return closing || asked;
        },
        1000);
  }
  EXPECT_FALSE(asked) << "the program asks whether to save: a click during Apply changed the settings";
  ASSERT_TRUE(closing);
  ASSERT_TRUE(marvane->waitForFinished(30000));
  EXPECT_EQ(marvane->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(marvane->exitCode(), 0);
  EXPECT_EQ(Count("W144+65"), 1);
  EXPECT_EQ(Count("1(1,0)"), 1);
}

// A window that goes between the scan's listing and its look at that window
// is an error on the display: the scan passes over it, and the test process
// goes on.
TEST(XHandTest, AWindowThatGoesDuringTheScanIsPassedOver) {
  const char* display = std::getenv("TEST_X_DISPLAY");
  if (!display) {
    if (std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
    GTEST_SKIP() << "no TEST_X_DISPLAY";
  }
  XHand hand(display);
  ASSERT_TRUE(hand.ok());
  Display* other = XOpenDisplay(display);
  ASSERT_NE(other, nullptr);
  // The scan looks only once some program has named a window's process.
  XInternAtom(other, "_NET_WM_PID", False);
  const Window going = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 801, 638, 0, 0, 0);
  XMapWindow(other, going);
  XSync(other, False);
  const int errors = gXErrors;
  hand.afterListing = [&] {
    XDestroyWindow(other, going);
    XSync(other, False);
  };
  EXPECT_FALSE(hand.WindowOf(::getpid()).has_value());
  EXPECT_GT(gXErrors, errors);
  XCloseDisplay(other);
}

}  // namespace
