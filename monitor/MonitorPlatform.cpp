#include "monitor/MonitorPlatform.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "hooklib/uiHookApi.h"
#include "platform/HidBackend.h"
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
std::string gWheelRoad;      // as last told on stderr
std::string gKeysRoad;       // for the start line
bool gStartLinePending = false;  // the road's first report gives it
bool gStartLineSaid = false;

void SayStartLine(const std::string& wheel, const std::string& keys) {
  gWheelRoad = wheel;
  gStartLineSaid = true;
  gStartLinePending = false;
  platform::stderrLine("input roads: wheel: %s; keys: %s", wheel.c_str(), keys.c_str());
}

void ReportWheelRoad(void*, int32_t road, const char* reason) {
  const std::string text = WheelRoadText(road, reason ? reason : "");
  std::lock_guard g(gRoadMutex);
  if (gStartLinePending) {
    SayStartLine(text, gKeysRoad);
    return;
  }
  if (text == gWheelRoad) return;
  gWheelRoad = text;
  platform::stderrLine("wheel road: %s", text.c_str());
}
}  // namespace

std::string WheelRoadText(int road, const std::string& reason) {
  switch (road) {
    case UI_ROAD_EVENT_NODE: return "event node";
    case UI_ROAD_X11: return "X11 (no event node: " + reason + ")";
    default: return "nothing (no event node: " + reason + "; no X display)";
  }
}

std::string WheelRoadUnreported(bool remapped, bool mouseNodes, bool xDisplay, bool emulator) {
  if (emulator) return "emulator";
  if (!remapped) return "not remapped";
  const std::string why = mouseNodes ? "the hook library has no road through it" : "the mouse is not plugged in";
  return WheelRoadText(xDisplay ? UI_ROAD_X11 : UI_ROAD_NOTHING, why);
}

void AwaitInputRoads(const std::string& keys) {
  std::lock_guard g(gRoadMutex);
  gKeysRoad = keys;
  if (!gStartLineSaid) gStartLinePending = true;
}

void AnnounceInputRoads(const std::string& wheel, const std::string& keys) {
  std::lock_guard g(gRoadMutex);
  if (gStartLineSaid) return;
  SayStartLine(wheel, keys);
}

void ForgetInputRoadsForTesting() {
  std::lock_guard g(gRoadMutex);
  gWheelRoad.clear();
  gKeysRoad.clear();
  gStartLinePending = false;
  gStartLineSaid = false;
}

#if defined(MOUSE_HAVE_UIHOOK)
namespace {

class TuiHookWheel;

// What the library's notch procedure hands a notch on through. Never freed:
// the library may still be in a call that began before our hook was stopped.
struct TNotchLine {
  std::mutex mutex;
  TuiHookWheel* owner = nullptr;  // set and cleared on the GUI thread
  QObject* receiver = nullptr;    // lives on the GUI thread while owner is set
  // Handed to the GUI thread and not yet raised there: while it is busy
  // these wait in Qt's queue, which has no bound of its own.
  std::size_t posted = 0;
  uint64_t dropped = 0;  // not handed on: too many waited
};

// As many as the hook library keeps waiting for us.
constexpr std::size_t kMostPostedNotches = 256;

TNotchLine& NotchLine() {
  static TNotchLine* line = new TNotchLine;
  return *line;
}

void HandNotchOn(void* context, int32_t delta) noexcept;

class TuiHookWheel : public TMonitorWheelHook {
 public:
  explicit TuiHookWheel(QObject*) : FHook(std::make_unique<TuiHook>()) {
    FHook->OnHookMouseButton = [this](TMouseButtons button, int state, bool& blocked) {
      if (OnHookMouseButton) OnHookMouseButton(int(button), state, blocked);
    };
    std::lock_guard g(NotchLine().mutex);
    NotchLine().owner = this;
    NotchLine().receiver = FHook.get();
    // What a receiver before ours had waiting went with it.
    NotchLine().posted = 0;
    NotchLine().dropped = 0;
  }
  ~TuiHookWheel() override {
    std::lock_guard g(NotchLine().mutex);
    if (NotchLine().owner == this) {
      NotchLine().owner = nullptr;
      NotchLine().receiver = nullptr;
    }
  }
  void StopHookMouse() override {
    FHook->StopHookMouse();
    FRoadAsked = false;
  }
  void LetGoOfMouse() override {
    StopHookMouse();
    // A stop alone is held over for a hook set up again soon; a road told
    // of no mouse lets go now, with the care of any let-go. It takes no
    // notch any more: no context to hand one on with.
    if (auto set = reinterpret_cast<UiSetMouseWheelRoadFn>(TuiHook::LibrarySymbol("SetMouseWheelRoad")))
      set(nullptr, 0, 0, &HandNotchOn, &ReportWheelRoad, nullptr);
  }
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
    AskRoad();
    FHook->StartHookMouse();
  }
  // The hook component reads its objects as each event comes: only the
  // road is told (a device check after a replug names new nodes), each
  // time, so that the notches it takes from now on carry this ask.
  void ChangeHookMouse() override { AskRoad(); }
  bool WheelRoadAsked() const override { return FRoadAsked; }
  uint64_t LastAsk() const override { return FAsk; }
  uint64_t TakeDroppedNotches() override {
    uint64_t dropped = 0;
    {
      std::lock_guard g(NotchLine().mutex);
      dropped = std::exchange(NotchLine().dropped, 0);
    }
    auto take = reinterpret_cast<UiTakeDroppedWheelNotchesFn>(TuiHook::LibrarySymbol("TakeDroppedWheelNotches"));
    return dropped + (take ? take() : 0);
  }
  void DeliverPendingNotches() override { QCoreApplication::sendPostedEvents(FHook.get(), QEvent::MetaCall); }

 private:
  // The road through the mouse's own event node is asked for here, by the
  // monitor only, through an entry point the hook component does not know:
  // the configurator, which loads the same library to capture keys and
  // record macros, never takes the mouse. Asked again for the same mouse,
  // the library changes only the directions.
  void AskRoad() {
    auto set = reinterpret_cast<UiSetMouseWheelRoadFn>(TuiHook::LibrarySymbol("SetMouseWheelRoad"));
    if (!set) {
      FRoadAsked = false;
      return;
    }
    const std::vector<std::string> nodes = MouseNodes ? MouseNodes() : std::vector<std::string>{};
    FRoadAsked = false;
    std::vector<const char*> names;
    for (const std::string& n : nodes) names.push_back(n.c_str());
    // The context is the ask's number: the road hands each notch on with
    // the context of the directions it took it by.
    ++FAsk;
    set(names.data(), int32_t(names.size()), FDirections, &HandNotchOn, &ReportWheelRoad,
        reinterpret_cast<void*>(uintptr_t(FAsk)));
    FRoadAsked = !nodes.empty();
  }

  std::unique_ptr<TuiHook> FHook;
  uint32_t FDirections = 0;
  bool FRoadAsked = false;
  uint64_t FAsk = 0;  // asks of the road so far
};

// On the library's thread, which reads the mouse's node: the notch goes to
// the GUI thread by a queued call and this returns at once. Waiting here
// for a busy GUI thread would let the node's kernel buffer fill and lose
// the moves behind the notch. What waits there is bounded as the library
// bounds what waits for us; the rest is counted for the line that says
// what was dropped.
void HandNotchOn(void* context, int32_t delta) noexcept {
  if (delta != UI_WHEEL_DELTA && delta != -UI_WHEEL_DELTA) return;
  const uint64_t ask = uint64_t(reinterpret_cast<uintptr_t>(context));
  TNotchLine* line = &NotchLine();
  try {
    // Posted under the lock: the receiver is not destroyed meanwhile.
    std::lock_guard g(line->mutex);
    if (!line->owner || !line->receiver) return;
    if (line->posted >= kMostPostedNotches) {
      ++line->dropped;
      return;
    }
    ++line->posted;
    QMetaObject::invokeMethod(
        line->receiver,
        [line, delta, ask] {
          TuiHookWheel* owner = nullptr;
          {
            std::lock_guard g(line->mutex);
            --line->posted;
            owner = line->owner;
          }
          if (owner && owner->OnWheelNotch) owner->OnWheelNotch(delta, ask);
        },
        Qt::QueuedConnection);
  } catch (...) {
    // Nothing crosses into the library.
  }
}

}  // namespace

std::unique_ptr<TMonitorWheelHook> MakeTuiHookWheel(QObject* owner) {
  return std::make_unique<TuiHookWheel>(owner);
}

void SetWheelHookErrorReporter(std::function<void(const std::string&, const std::string&)> reporter) {
  TuiHook::SetErrorReporter(std::move(reporter));
}
#else
void SetWheelHookErrorReporter(std::function<void(const std::string&, const std::string&)>) {}

std::unique_ptr<TMonitorWheelHook> MakeTuiHookWheel(QObject*) {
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
