// Marvane, the configurator: one instance per user, the data module, the
// main window, the message endpoint for the monitor, the event loop.
#include <QApplication>
#include <QFont>
#include <cstdio>
#include <memory>
#include <optional>

#include "configurator/EndConfigurator.h"
#include "configurator/MainConfig.h"
#include "device/DMUnit.h"
#include "device/uiStdCmd.h"
#include "macro/HookSource.h"
#include "macro/uiHook.h"
#include "platform/EndSignals.h"
#include "platform/HidBackend.h"
#include "platform/MessageChannel.h"
#include "platform/QtMessageLines.h"
#include "platform/QtPlatformChoice.h"
#include "platform/PointerSettings.h"
#include "platform/ProgramOptions.h"
#include "platform/RegistryStore.h"
#include "platform/RuntimeDir.h"
#include "platform/SingleInstance.h"
#include "platform/StderrLine.h"
#include "platform/UserFolders.h"
#include "toolkit/ImageDataBaseUnit.h"

int main(int argc, char* argv[]) {
  // Every line on stderr starts with our name, Qt's own lines too.
  platform::installQtMessageLines("Marvane");
  // --help, --version and a mistyped option are answered before anything
  // starts: no lock, no display, no monitor.
  if (const std::optional<int> end = platform::answerCommandLine(
          "Marvane",
          "The configurator of the gaming mouse: one window to edit the mouse's five profiles,\n"
          "bind two of them to its hardware modes and apply them to the mouse. It starts the\n"
          "monitor (tessold) from its own folder when that does not run.",
          argc, argv))
    return *end;
  // Whatever the starting process had blocked: SIGTERM must end us at
  // logout, and what we start must not inherit a blocked signal. The end
  // signals go through the event loop, so that a sequence the mouse is in
  // the middle of runs to its end; installed before any thread starts.
  platform::unblockAllSignals();
  const int sigFd = platform::watchEndSignals();
  // The runtime folder is examined before any lock or socket is made in it:
  // one that another user owns could hand us their sockets and locks.
  if (const platform::RuntimeDirCheck rt = platform::checkRuntimeDir();
      rt.state == platform::RuntimeDirCheck::State::Refused) {
    platform::stderrLine("%s", rt.problem.c_str());
    return 1;
  }
  // Then the lock: a second start ends here, silently, touching
  // nothing. The kernel drops the lock when this process dies.
  platform::SingleInstance lock(platform::kConfiguratorClass);
  if (lock.state() == platform::SingleInstance::State::HeldByOther) return 0;
  if (!lock.held())
    platform::stderrLine("no runtime folder for the single-instance lock; running without it");

  // XWayland under Wayland: the hooks speak X11. Without an X display: one line, status 1.
  std::optional<platform::QtArguments> qtArgs = platform::prepareQtPlatform("Marvane", argc, argv);
  if (!qtArgs) return 1;
  QApplication app(qtArgs->argc(), qtArgs->argv());
  QApplication::setApplicationName(QStringLiteral("Marvane"));
  ImageDataBase();  // the one image cache, before any window
  // The windows name commercial fonts; free ones of the same kind stand in.
  QFont::insertSubstitution(QStringLiteral("Myriad Pro"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"));
  QFont::insertSubstitution(QStringLiteral("黑体"), QStringLiteral("Noto Sans CJK SC"));
  QFont::insertSubstitution(QStringLiteral("SimHei"), QStringLiteral("Noto Sans CJK SC"));
  // The key capture and macro windows record through the system-wide hook.
  SetHookSourceFactory(TuiHook::Factory());

  const QString programFolder = platform::programFolder();
  // A start that waits for the other program's says so, and the end of the
  // session still ends it: nothing is open yet that would need its end.
  platform::StartWait wait;
  wait.endFd = sigFd;
  wait.waiting = [](const QString& line) { platform::stderrLine("%s", qPrintable(line)); };
  platform::RegistryStoreAtStart opened =
      platform::openSqliteRegistryStoreAtStart(platform::defaultRegistryStorePath(), wait);
  if (opened.ended) return 0;
  if (!opened.notice.isEmpty()) platform::stderrLine("%s", qPrintable(opened.notice));
  std::unique_ptr<platform::RegistryStore> store = std::move(opened.store);
  auto dm = std::make_unique<TDM>(TDMEnvironment{store.get(), programFolder, platform::documentsFolder()});
  // What the start could not read is said with what the store's opening
  // found, once, over the window, in the window's words.
  const TStoreStatus loaded = dm->InitData();
  if (!loaded) {
    const QString unread = QStringLiteral("Start-up could not read every setting: %1").arg(loaded.Error);
    platform::stderrLine("%s", qPrintable(unread));
  }
  auto pointer = platform::createPointerSettings();

  TMarvaneEnvironment env;
  env.DM = dm.get();
  env.HidBackend = platform::makeHidBackend();
  env.Notifier = platform::makeHidDeviceNotifier();
  env.Pointer = pointer.get();
  env.ProgramFolder = programFolder;
  env.StoreNotice = opened.notice;
  env.StartStatus = loaded;
  auto window = std::make_unique<TMarvaneMain>(std::move(env));

  platform::MessageEndpoint endpoint;
  if (lock.held()) {
    TMarvaneMain* w = window.get();
    endpoint.listen(lock, platform::kConfiguratorClass,
                    [w](std::uint32_t m, std::int64_t wp, std::int64_t lp) { return w->HandleMessage(m, wp, lp); });
  }
  std::unique_ptr<QObject> endSignals = EndOnSignals(*window, sigFd);
  window->show();
  endpoint.setActivationWindow(window->windowHandle());
  const int rc = QApplication::exec();
  endSignals.reset();
  EndConfigurator(window, dm, pointer, TuiThread::WaitForAll);
  return rc;
}
