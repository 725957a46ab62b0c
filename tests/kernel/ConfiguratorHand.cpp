// kernel_configurator_hand: the configurator's real window (offscreen), its
// data module, settings store, message endpoint and hidraw road as Marvane
// makes them, with a hand that clicks for a shell script. The kernel checks
// start it beside the real monitor and give it one command a line on stdin:
//
//   wheel up|down N    choose item N (1 "Wheel Up" .. 6 "Forward") of the
//                      wheel menu for that direction
//   apply              click Apply
//   profile N          click the profile button N (1..5)
//   quit               end as the window's close does
//
// Each command is answered on stdout, once its clicks have run to their end
// (Apply and a switch talk to the mouse and the monitor before they return):
// "ok <command>", or "failed <command>: <why>". A message the window would
// show is printed as "message: <title>|<text>" and answered with its first
// button. "ready" says the window is up and takes commands.
//
//   kernel_configurator_hand --program-folder DIR
#include <QApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "configurator/MainConfig.h"
#include "device/DMUnit.h"
#include "device/uiStdCmd.h"
#include "platform/HidBackend.h"
#include "platform/MessageChannel.h"
#include "platform/PointerSettings.h"
#include "platform/RegistryStore.h"
#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#include "toolkit/dialogmessage.h"
#include "toolkit/uiMenuEx.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  for (char c : line + ' ') {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

int number(const std::string& s, int lo, int hi) {
  if (s.size() != 1 || s[0] < '0' || s[0] > '9') return -1;
  const int v = s[0] - '0';
  return v >= lo && v <= hi ? v : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QString programFolder;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--program-folder") programFolder = QString::fromLocal8Bit(argv[i + 1]);
  if (programFolder.isEmpty()) {
    std::fprintf(stderr, "usage: kernel_configurator_hand --program-folder DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  platform::SingleInstance lock(platform::kConfiguratorClass);
  if (!lock.held()) {
    std::fprintf(stderr, "kernel_configurator_hand: the configurator's lock is held by another\n");
    return 1;
  }
  auto store = platform::openSqliteRegistryStore(platform::defaultRegistryStorePath());
  if (!store) {
    std::fprintf(stderr, "kernel_configurator_hand: cannot open the settings store\n");
    return 1;
  }
  auto dm = std::make_unique<TDM>(TDMEnvironment{store.get(), programFolder, platform::documentsFolder()});
  if (const TStoreStatus loaded = dm->InitData(); !loaded)
    std::fprintf(stderr, "kernel_configurator_hand: %s\n", qPrintable(loaded.Error));

  auto message = [](const QString& title, const QString& text, const QString&) {
    say("message: " + (title + "|" + text).toStdString());
    return 1;
  };
  SetMessageDialogAnswer(message);
  platform::RecordingPointerSettings pointer;
  TMarvaneEnvironment env;
  env.DM = dm.get();
  env.HidBackend = platform::makeHidBackend();
  env.Notifier = platform::makeHidDeviceNotifier();
  env.Pointer = &pointer;
  env.ProgramFolder = programFolder;
  // The check starts the monitor itself.
  env.StartMonitor = [] {};
  auto window = std::make_unique<TMarvaneMain>(std::move(env));
  window->AssignmentDialogs.Message = message;

  platform::MessageEndpoint endpoint;
  TMarvaneMain* w = window.get();
  endpoint.listen(lock, platform::kConfiguratorClass,
                  [w](std::uint32_t m, std::int64_t wp, std::int64_t lp) { return w->HandleMessage(m, wp, lp); });
  window->show();

  // A whole line at a time; a click that pumps events must not take the
  // next command inside its own.
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  auto run = [&](const std::string& line) {
    const auto a = words(line);
    if (a.empty()) return;
    const std::string& cmd = a[0];
    if (cmd == "wheel" && a.size() == 3 && (a[1] == "up" || a[1] == "down")) {
      const int item = number(a[2], 1, 6);
      if (item < 0) return say("failed " + line + ": the wheel menu has items 1..6");
      const int button = a[1] == "up" ? 7 : 8;
      w->BtnSetClick(button);
      if (!w->uiMenuEx2->IsMenuOpen()) return say("failed " + line + ": the wheel menu did not open");
      w->uiMenuEx2->CloseMenu();
      w->uiMenuEx2->OnItemsClick(nullptr, QStringLiteral("Item%1").arg(item), uint32_t(item), nullptr, 0);
      return say("ok " + line);
    }
    if (cmd == "apply" && a.size() == 1) {
      w->BSBTNAPPLY->click();
      return say(w->SettingsChanged ? "failed apply: the settings are still unapplied" : "ok apply");
    }
    if (cmd == "profile" && a.size() == 2) {
      const int p = number(a[1], 1, 5);
      if (p < 0) return say("failed " + line + ": profiles are 1..5");
      w->BtnProfile[std::size_t(p - 1)]->click();
      return say(dm->ProfileIndex() == p - 1 ? "ok " + line : "failed " + line + ": the profile did not change");
    }
    if (cmd == "quit" && a.size() == 1) {
      say("ok quit");
      QApplication::quit();
      return;
    }
    say("failed " + line + ": no such command");
  };
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    pending.append(buf, std::size_t(n));
    input.setEnabled(false);
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      run(line);
    }
    input.setEnabled(true);
  });
  say("ready");
  const int rc = QApplication::exec();
  window.reset();
  TuiThread::WaitForAll();
  SetMessageDialogAnswer({});
  return rc;
}
