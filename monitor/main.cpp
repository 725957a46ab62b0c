// Tessold, the tray monitor.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "device/DMUnit.h"
#include "monitor/MonitorPlatform.h"
#include "monitor/MouseMonitor.h"
#include "platform/EndSignals.h"
#include "platform/HidBackend.h"
#include "platform/InputSynthesis.h"
#include "platform/MessageChannel.h"
#include "platform/QtMessageLines.h"
#include "platform/QtPlatformChoice.h"
#include "platform/MicMute.h"
#include "platform/ProgramOptions.h"
#include "platform/RegistryStore.h"
#include "platform/RuntimeDir.h"
#include "platform/SessionState.h"
#include "platform/SingleInstance.h"
#include "platform/StderrLine.h"
#include "platform/UserFolders.h"

int main(int argc, char** argv) {
  // Every line on stderr starts with our name, Qt's own lines too.
  platform::installQtMessageLines("tessold");
  // --help, --version and a mistyped option are answered before anything
  // starts: no lock, no display, no configurator.
  if (const std::optional<int> end = platform::answerCommandLine(
          "tessold",
          "The monitor of the gaming mouse: an icon in the notification area that follows the\n"
          "mouse as it comes and goes, acts on its buttons, remaps the wheel and passes the DPI\n"
          "table to the mouse's driver. It starts the configurator (Marvane) from its menu and\n"
          "when the mouse comes back.",
          argc, argv))
    return *end;
  // The end of the session (SIGTERM, SIGHUP) and Ctrl-C end the event loop
  // so the last DPI table reaches the driver; installed before any thread
  // starts. Nothing stays blocked, so the configurator and whatever else we
  // start begin with no signal blocked.
  const int sigFd = platform::watchEndSignals();

  // The runtime folder is examined before any lock or socket is made in it:
  // one that another user owns could hand us their sockets and locks.
  if (const platform::RuntimeDirCheck rt = platform::checkRuntimeDir();
      rt.state == platform::RuntimeDirCheck::State::Refused) {
    platform::stderrLine("%s", rt.problem.c_str());
    return 1;
  }

  // One monitor per user: a second start ends at once, quietly.
  platform::SingleInstance lock(platform::kMonitorClass);
  if (lock.state() == platform::SingleInstance::State::HeldByOther) return 0;
  if (!lock.held()) platform::stderrLine("no single-instance lock (no runtime folder); going on");

  // XWayland under Wayland when there is one (the X11 road is the wheel's
  // and the keys' fallback); without any X display the monitor goes on:
  // the mouse's own event node and uinput need none.
  std::optional<platform::QtArguments> qtArgs =
      platform::prepareQtPlatform("tessold", argc, argv, platform::XDisplayNeed::Optional);
  if (!qtArgs) return 1;
  QApplication app(qtArgs->argc(), qtArgs->argv());
  QApplication::setQuitOnLastWindowClosed(false);
  const QString folder = QCoreApplication::applicationDirPath();

  std::unique_ptr<QSocketNotifier> sigNotifier;
  // The start-up's pauses already handle events, before the main loop runs,
  // where quit() does nothing: a signal or "Exit" seen then ends the program
  // after them.
  bool endRequested = false;
  const auto end = [&endRequested] {
    endRequested = true;
    QCoreApplication::quit();
  };
  // Once the monitor exists, an end goes through it: quitting would also end
  // the pauses of a frame it has open.
  TTessoldMain* ending = nullptr;
  if (sigFd >= 0) {
    sigNotifier = std::make_unique<QSocketNotifier>(sigFd, QSocketNotifier::Read);
    QObject::connect(sigNotifier.get(), &QSocketNotifier::activated, &app, [sigFd, end, &ending] {
      char drained[64];
      while (::read(sigFd, drained, sizeof drained) > 0) {
      }
      if (ending)
        ending->RequestEnd();
      else
        end();
    });
  }

  // The monitor shows no window: what the store's opening found is one line
  // on stderr.
  // A start that waits for the other program's says so, and the end of the
  // session still ends it.
  platform::StartWait wait;
  wait.endFd = sigFd;
  wait.waiting = [](const QString& line) { platform::stderrLine("%s", qPrintable(line)); };
  platform::RegistryStoreAtStart opened =
      platform::openSqliteRegistryStoreAtStart(platform::defaultRegistryStorePath(), wait);
  if (opened.ended) {
    sigNotifier.reset();
    if (sigFd >= 0) ::close(sigFd);
    return 0;
  }
  if (!opened.notice.isEmpty()) platform::stderrLine("%s", qPrintable(opened.notice));
  std::unique_ptr<platform::RegistryStore> store = std::move(opened.store);
  auto dm = std::make_unique<TDM>(TDMEnvironment{store.get(), folder, platform::documentsFolder()});
  if (const TStoreStatus loaded = dm->InitData(); !loaded)
    platform::stderrLine("Start-up could not read every setting: %s", qPrintable(loaded.Error));

  TQtMonitorTray tray(MonitorLogo(folder));
  // Without a tray (stock GNOME, a headless session) nothing of the monitor
  // shows: say so once, and where the configurator is found instead.
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    platform::stderrLine(
        "no system tray on this desktop; the monitor runs without its icon and goes on "
        "working. Open the configurator from the menu entry \"Gaming Mouse Config\" or with the "
        "command Marvane.");
  platform::PulseMicrophoneMute mic;
  TuiSTDCommand driver(QDir(folder).filePath(QStringLiteral("config.ini")));
  TPlatformConfiguratorLink configurator(folder);
  QObject hookOwner;
  // The monitor shows no window: a missing hook library is one line on
  // stderr, never a modal box whose event loop would hold up the start and
  // the end on a signal. The remapped wheel then does nothing.
  SetWheelHookErrorReporter([](const std::string& title, const std::string& text) {
    platform::stderrLine("%s: %s", title.c_str(), text.c_str());
  });
  std::shared_ptr<platform::HidBackend> backend = platform::makeHidBackend();
  // For the kernel checks (see MOUSE_TEST_HOLD_GUI below): an 'h' already
  // waiting in the FIFO holds the start here, before anything is made for
  // other programs to see, until an 'r' follows (60 s at most).
  const char* hold = std::getenv("MOUSE_TEST_HOLD_GUI");
  const int holdFd = hold && *hold ? ::open(hold, O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
  if (char c = 0; holdFd >= 0 && ::read(holdFd, &c, 1) == 1 && c == 'h') {
    platform::stderrLine("test: the start is held");
    pollfd p{holdFd, POLLIN, 0};
    while (::poll(&p, 1, 60000) == 1 && ::read(holdFd, &c, 1) == 1 && c != 'r') {
    }
  }
  // An end asked for by now ends the start before anything is made for
  // other programs to see (the keys device; the grab and the pass-through
  // device come with the wheel hook, whose steps listen for it as well).
  if (platform::endSignalPending(sigFd)) {
    if (holdFd >= 0) ::close(holdFd);
    sigNotifier.reset();
    if (sigFd >= 0) ::close(sigFd);
    return 0;
  }
  std::unique_ptr<TMonitorWheelHook> hook = MakeTuiHookWheel(&hookOwner);
  std::unique_ptr<platform::InputSynthesis> synthesis = platform::createInputSynthesis();
  const std::string keysRoad = platform::inputSynthesisRoad(synthesis.get());
  std::unique_ptr<TInputSynthesis> input = MakeInputSynthesis(std::move(synthesis));
  // One line says which road the wheel and the keys take, and why not the
  // other; the wheel's is the road's own first report where one is asked.
  AwaitInputRoads(keysRoad);

  // While another user's session has the seat, the mouse is theirs.
  platform::LogindSessionState session;

  TMonitorPlatform p;
  p.Tray = &tray;
  p.Mic = &mic;
  p.Driver = &driver;
  p.Configurator = &configurator;
  p.Hook = hook.get();
  p.Input = input.get();
  p.Backend = backend;
  p.Notifier = platform::makeHidDeviceNotifier();
  p.ProgramFolder = folder;
  p.Terminate = end;
  p.EndSignalled = [sigFd] { return platform::endSignalPending(sigFd); };
  p.Session = &session;
  auto monitor = std::make_unique<TTessoldMain>(*dm, std::move(p));
  ending = monitor.get();

  tray.OnClick = [m = monitor.get()] { m->TrayIconDblClick(); };
  tray.OnConfig = [m = monitor.get()] { m->Config1Click(); };
  tray.OnExit = [m = monitor.get()] { m->Exit1Click(); };

  platform::MessageEndpoint endpoint;
  if (lock.held()) {
    endpoint.listen(lock, platform::kMonitorClass,
                    [m = monitor.get()](std::uint32_t msg, std::int64_t w, std::int64_t l) {
                      return m->HandleMessage(msg, w, l);
                    });
  }

  // For the kernel checks: how the wheel fares while the GUI thread is busy.
  // A byte 'h' written to the FIFO named by MOUSE_TEST_HOLD_GUI holds this
  // thread until an 'r' follows (60 s at most).
  std::unique_ptr<QSocketNotifier> holdNotifier;
  {
    if (holdFd >= 0) {
      holdNotifier = std::make_unique<QSocketNotifier>(holdFd, QSocketNotifier::Read);
      QObject::connect(holdNotifier.get(), &QSocketNotifier::activated, &app, [holdFd] {
        char c = 0;
        while (::read(holdFd, &c, 1) == 1) {
          if (c != 'h') continue;
          platform::stderrLine("test: the GUI thread is held");
          pollfd p{holdFd, POLLIN, 0};
          while (::poll(&p, 1, 60000) == 1 && ::read(holdFd, &c, 1) == 1 && c != 'r') {
          }
          platform::stderrLine("test: the GUI thread goes on");
        }
      });
    }
  }

  monitor->InitMonitor();
  if (!hook || !hook->WheelRoadAsked())
    AnnounceInputRoads(WheelRoadUnreported(monitor->WheelHookOn(), !monitor->MouseHidrawNodes().empty(),
                                           qtArgs->xDisplay(), !platform::emulatorSocketFromEnvironment().empty()),
                       keysRoad);
  const int rc = endRequested ? 0 : app.exec();
  monitor->DoneMonitor();
  ending = nullptr;
  monitor.reset();
  // The road first: it lets go of the mouse's node with care (a few
  // seconds at most) and removes the pass-through device. The keys device
  // after it, with nothing left to send.
  hook.reset();
  input.reset();
  holdNotifier.reset();
  if (holdFd >= 0) ::close(holdFd);
  if (sigFd >= 0) {
    sigNotifier.reset();
    ::close(sigFd);
  }
  return rc;
}
