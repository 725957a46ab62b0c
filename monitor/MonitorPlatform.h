#pragma once
// The real platform layers of the monitor: the tray icon, the road to the
// configurator, the wheel hook over TuiHook and synthesised input.

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/MouseMonitor.h"

namespace platform {
class HidBackend;
class InputSynthesis;
}

class QAction;
class QMenu;
class QSystemTrayIcon;

// QSystemTrayIcon with the menu "Config", "About" (hidden), "Exit". Where no
// tray host exists the icon simply does not show; the monitor works on.
class TQtMonitorTray : public QObject, public TMonitorTray {
  Q_OBJECT
 public:
  // icon: our logo (a Qt tray icon without an icon is never shown).
  explicit TQtMonitorTray(const QIcon& icon, QObject* parent = nullptr);
  ~TQtMonitorTray() override;

  void SetHint(const QString& hint) override;
  void SetMenuTexts(const QString& config, const QString& about, const QString& exit) override;
  void SetVisible(bool visible) override;

  std::function<void()> OnClick;   // single click ("Trigger")
  std::function<void()> OnConfig;
  std::function<void()> OnAbout;
  std::function<void()> OnExit;

  QSystemTrayIcon* Icon() const { return FIcon; }
  QMenu* Menu() const { return FMenu.get(); }

 private:
  std::unique_ptr<QMenu> FMenu;
  QSystemTrayIcon* FIcon = nullptr;
  bool FCanShow = false;  // whether this platform can show a tray icon at all
  QAction* FConfig = nullptr;
  QAction* FAbout = nullptr;
  QAction* FExit = nullptr;
};

// The program's logo from the skin, or a plain drawn mark when it is missing.
QIcon MonitorLogo(const QString& programFolder);

// The configurator through the message layer and the launcher.
class TPlatformConfiguratorLink : public TConfiguratorLink {
 public:
  explicit TPlatformConfiguratorLink(QString programFolder) : FFolder(std::move(programFolder)) {}
  bool Activate() override;
  void Start() override;
  void PostClose() override;

 private:
  QString FFolder;
};

// The wheel interception over TuiHook; nullptr when the hook component is
// not part of this build. While a remap lasts and MouseNodes names the
// mouse's hidraw nodes, the hook library takes the wheel from the mouse's
// own event node (see SetMouseWheelRoad in hooklib/uiHookApi.h) and hands
// each notch it takes to OnWheelNotch; none leaves the wheel to the
// library's other sources, which ask OnHookMouseButton.
std::unique_ptr<TMonitorWheelHook> MakeTuiHookWheel(QObject* owner);

// The start line, "tessold: input roads: wheel: <W>; keys: <K>", once.
// Where the monitor asked for the road through the mouse's node at start
// (TMonitorWheelHook::WheelRoadAsked), W is the road's own first report,
// after its grab: AwaitInputRoads(keys) before the hook starts. Otherwise
// AnnounceInputRoads says it with W from WheelRoadUnreported. Either way,
// later changes of the road print "tessold: wheel road: <W>".
void AwaitInputRoads(const std::string& keys);
void AnnounceInputRoads(const std::string& wheel, const std::string& keys);
// W for a start that asked no road: "emulator" when the emulated mouse
// drives the programs, "not remapped" when no direction is, else the
// fallback and why the event node is not used.
std::string WheelRoadUnreported(bool remapped, bool mouseNodes, bool xDisplay, bool emulator);
// The words for a road the hook library reports (UI_ROAD_*).
std::string WheelRoadText(int road, const std::string& reason);
// For tests: as before any line was said.
void ForgetInputRoadsForTesting();
// Where the hook component's load errors go (by default a modal message box).
void SetWheelHookErrorReporter(std::function<void(const std::string& title, const std::string& text)> reporter);

// Synthesised input for the remapped wheel over platform::createInputSynthesis
// (the emulated mouse, the uinput keyboard, XTest); nullptr when none
// answers (the remapped directions are then swallowed only). Says the keys'
// road in one line ("tessold: keys: <road>"), for a start that does not
// give it in its own line.
std::unique_ptr<TInputSynthesis> MakeInputSynthesis();
// The same over a given backend, silently (the caller gives the road, see
// platform::inputSynthesisRoad); nullptr for none.
std::unique_ptr<TInputSynthesis> MakeInputSynthesis(std::unique_ptr<platform::InputSynthesis> backend);
