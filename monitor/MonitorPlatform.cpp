#include "monitor/MonitorPlatform.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hooklib/EvdevNodes.h"
#include "hooklib/uiHookApi.h"
#include "platform/HardwareIds.h"
#include "platform/HidBackend.h"
#include "platform/IniFile.h"
#include "platform/InputSynthesis.h"
#include "platform/MessageChannel.h"
#include "platform/ProgramLauncher.h"
#include "platform/StderrLine.h"

#if defined(MOUSE_HAVE_UIHOOK)
#include "macro/uiHook.h"
#endif

TQtMonitorTray::TQtMonitorTray(const QIcon& icon, QObject* parent) : QObject(parent), FMenu(new QMenu) {
  FConfig = FMenu->addAction(QStringLiteral("Config"));
  FAbout = FMenu->addAction(QStringLiteral("About"));
  FAbout->setVisible(false);
  FExit = FMenu->addAction(QStringLiteral("Exit"));
  connect(FConfig, &QAction::triggered, this, [this] { if (OnConfig) OnConfig(); });
  connect(FAbout, &QAction::triggered, this, [this] { if (OnAbout) OnAbout(); });
  connect(FExit, &QAction::triggered, this, [this] { if (OnExit) OnExit(); });

  FIcon = new QSystemTrayIcon(icon, this);
  FIcon->setContextMenu(FMenu.get());
  connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && OnClick) OnClick();
  });
  // Qt's own tray window is an X11 one: on another platform with no tray
  // of its own (offscreen, no display at all) showing it only earns a
  // warning, and the icon would show nowhere.
  FCanShow = QGuiApplication::platformName() == QLatin1String("xcb") || QSystemTrayIcon::isSystemTrayAvailable();
  SetVisible(true);
}

TQtMonitorTray::~TQtMonitorTray() = default;

void TQtMonitorTray::SetHint(const QString& hint) { FIcon->setToolTip(hint); }

void TQtMonitorTray::SetMenuTexts(const QString& config, const QString& about, const QString& exit) {
  FConfig->setText(config);
  FAbout->setText(about);
  FExit->setText(exit);
}

void TQtMonitorTray::SetVisible(bool visible) { FIcon->setVisible(visible && FCanShow); }

QIcon MonitorLogo(const QString& programFolder) {
  const QString path = QDir(programFolder).filePath(QStringLiteral("Images/0409/icons/logo.png"));
  if (QFileInfo::exists(path)) {
    QIcon icon(path);
    if (!icon.isNull()) return icon;
  }
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x20, 0x20, 0x20));
  painter.setPen(QPen(QColor(0xE0, 0x30, 0x30), 3));
  painter.drawEllipse(3, 3, 26, 26);
  painter.end();
  return QIcon(pixmap);
}

bool TPlatformConfiguratorLink::Activate() {
  return platform::post(platform::kConfiguratorClass, platform::WM_ACTIVATE_WINDOW);
}

void TPlatformConfiguratorLink::Start() {
  (void)platform::startProgram("Marvane.exe", FFolder);
}

void TPlatformConfiguratorLink::PostClose() {
  (void)platform::post(platform::kConfiguratorClass, platform::WM_CLOSE_CONFIG);
}

// ---------------------------------------------------------------------------
// The roads of the wheel and the keys

namespace {
std::mutex gRoadMutex;
std::string gWheelRoad;  // as last told on stderr

void ReportWheelRoad(void*, int32_t road, const char* reason) {
  const std::string text = WheelRoadText(road, reason ? reason : "");
  std::lock_guard g(gRoadMutex);
  if (text == gWheelRoad) return;
  gWheelRoad = text;
  platform::stderrLine("wheel road: %s", text.c_str());
}

constexpr uint16_t kVendorUsagePage = 0xFFA0;
constexpr uint16_t kVendorUsage = 1;
constexpr int kMaxConfiguredIds = 101;
}  // namespace

std::string WheelRoadText(int road, const std::string& reason) {
  switch (road) {
    case UI_ROAD_EVENT_NODE: return "event node";
    case UI_ROAD_X11: return "X11 (no event node: " + reason + ")";
    default: return "nothing (no event node: " + reason + "; no X display)";
  }
}

void AnnounceInputRoads(const std::string& wheel, const std::string& keys) {
  std::lock_guard g(gRoadMutex);
  gWheelRoad = wheel;
  platform::stderrLine("input roads: wheel: %s; keys: %s", wheel.c_str(), keys.c_str());
}

std::vector<std::string> MouseHidrawNodes(platform::HidBackend& backend, const QString& programFolder) {
  if (!platform::emulatorSocketFromEnvironment().empty()) return {};
  std::vector<std::string> wanted;
  platform::IniFile ini;
  if (ini.load(QDir(programFolder).filePath(QStringLiteral("config.ini"))) == platform::IniFile::LoadResult::Ok) {
    for (int i = 1; i <= kMaxConfiguredIds; ++i) {
      const QString value = ini.readString(QStringLiteral("IncludeHIDDeviceList"), QStringLiteral("id%1").arg(i));
      if (value.isEmpty()) break;
      wanted.push_back(value.toStdString());
    }
  }
  std::vector<std::string> nodes;
  for (const platform::HidInterfaceInfo& info : backend.enumerate()) {
    bool mouse = false;
    for (const platform::HidCollectionInfo& c : info.collections) {
      if (c.usagePage != kVendorUsagePage || c.usage != kVendorUsage) continue;
      if (wanted.empty()) mouse = true;
      for (const std::string& id : c.hardwareIds)
        for (const std::string& w : wanted)
          if (platform::hardwareIdEquals(id, w)) mouse = true;
    }
    if (mouse) nodes.push_back(info.path);
  }
  return nodes;
}

std::string WheelRoadAtStart(const std::vector<std::string>& hidrawNodes, bool xDisplay, bool emulator) {
  if (emulator) return "emulator";
  const auto fallback = [xDisplay](const std::string& reason) {
    return WheelRoadText(xDisplay ? UI_ROAD_X11 : UI_ROAD_NOTHING, reason);
  };
  if (hidrawNodes.empty()) return fallback("the mouse is not plugged in");
  const hooklib::SysfsRoots roots;
  std::vector<std::string> ids;
  for (const std::string& node : hidrawNodes)
    if (std::string id = hooklib::hidIdOfHidraw(roots, node); !id.empty()) ids.push_back(id);
  const std::vector<std::string> events = hooklib::findWheelNodes(roots, ids);
  if (events.empty()) return fallback("no event node with a wheel beside " + hidrawNodes.front());
  std::string problem;
  bool opened = false;
  for (const std::string& node : events) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (problem.empty()) problem = "cannot open " + node + ": " + std::strerror(errno);
      continue;
    }
    ::close(fd);
    opened = true;
  }
  if (!opened) return fallback(problem);
  const int uinput = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (uinput < 0) return fallback(std::string("cannot open /dev/uinput: ") + std::strerror(errno));
  ::close(uinput);
  return WheelRoadText(UI_ROAD_EVENT_NODE, {});
}

#if defined(MOUSE_HAVE_UIHOOK)
namespace {

class TuiHookWheel : public TMonitorWheelHook {
 public:
  TuiHookWheel(QObject*, std::function<std::vector<std::string>()> mouseNodes)
      : FHook(std::make_unique<TuiHook>()), FMouseNodes(std::move(mouseNodes)) {
    FHook->OnHookMouseButton = [this](TMouseButtons button, int state, bool& blocked) {
      if (OnHookMouseButton) OnHookMouseButton(int(button), state, blocked);
    };
  }
  void StopHookMouse() override { FHook->StopHookMouse(); }
  void RemoveAllMouseHookObject() override {
    FHook->RemoveAllMouseHookObject();
    FDirections = 0;
  }
  void AddMouseHookObject(int wheelButton) override {
    auto object = std::make_unique<TMouseHookDetailObject>();
    object->FMouseHookDetail.MouseButton = static_cast<TMouseButtons>(wheelButton);
    object->FMouseHookDetail.MouseStateSet = MouseStateBit(MOUSEWHEEL);
    object->FMouseHookDetail.ModifiedFunction = BUTTON_NONE;
    FHook->AddMouseHookObject(std::move(object));
    // The monitor adds an object for exactly the directions it remaps.
    if (wheelButton == WHEELUP) FDirections |= UI_WHEEL_UP;
    if (wheelButton == WHEELDOWN) FDirections |= UI_WHEEL_DOWN;
  }
  void StartHookMouse() override {
    // The road through the mouse's own event node is asked for here, by the
    // monitor only, through an entry point the hook component does not
    // know: the configurator, which loads the same library to capture keys
    // and record macros, never takes the mouse.
    if (FMouseNodes) {
      if (auto set = reinterpret_cast<UiSetMouseWheelRoadFn>(TuiHook::LibrarySymbol("SetMouseWheelRoad"))) {
        const std::vector<std::string> nodes = FMouseNodes();
        std::vector<const char*> names;
        for (const std::string& n : nodes) names.push_back(n.c_str());
        set(names.data(), int32_t(names.size()), FDirections, nullptr, &ReportWheelRoad, nullptr);
      }
    }
    FHook->StartHookMouse();
  }

 private:
  std::unique_ptr<TuiHook> FHook;
  std::function<std::vector<std::string>()> FMouseNodes;
  uint32_t FDirections = 0;
};

}  // namespace

std::unique_ptr<TMonitorWheelHook> MakeTuiHookWheel(QObject* owner,
                                                    std::function<std::vector<std::string>()> mouseNodes) {
  return std::make_unique<TuiHookWheel>(owner, std::move(mouseNodes));
}

void SetWheelHookErrorReporter(std::function<void(const std::string&, const std::string&)> reporter) {
  TuiHook::SetErrorReporter(std::move(reporter));
}
#else
void SetWheelHookErrorReporter(std::function<void(const std::string&, const std::string&)>) {}

std::unique_ptr<TMonitorWheelHook> MakeTuiHookWheel(QObject*, std::function<std::vector<std::string>()>) {
  platform::stderrLine("wheel remapping is not part of this build");
  return nullptr;
}
#endif

namespace {

// The monitor's narrow view of input synthesis over the platform backend.
// The wheel functions send media and browser keys only, none of which has
// an extended position.
class TPlatformInputSynthesis : public TInputSynthesis {
 public:
  explicit TPlatformInputSynthesis(std::unique_ptr<platform::InputSynthesis> backend)
      : FBackend(std::move(backend)) {}
  void Wheel(int delta) override {
    if (!FBackend->wheel(delta)) platform::stderrLine("wheel %+d could not be synthesised", delta);
  }
  void Key(uint16_t vk, bool press) override {
    if (!FBackend->key(vk, false, press))
      platform::stderrLine("key 0x%02X %s could not be synthesised", unsigned(vk), press ? "down" : "up");
  }

 private:
  std::unique_ptr<platform::InputSynthesis> FBackend;
};

}  // namespace

std::unique_ptr<TInputSynthesis> MakeInputSynthesis() {
  std::unique_ptr<platform::InputSynthesis> backend = platform::createInputSynthesis();
  platform::stderrLine("keys: %s", platform::inputSynthesisRoad(backend.get()).c_str());
  return MakeInputSynthesis(std::move(backend));
}

std::unique_ptr<TInputSynthesis> MakeInputSynthesis(std::unique_ptr<platform::InputSynthesis> backend) {
  // With none the remapped directions are still swallowed; their functions
  // do nothing, as the road "nothing" of the start line says.
  if (!backend || backend->backendName() == "none") return nullptr;
  return std::make_unique<TPlatformInputSynthesis>(std::move(backend));
}
