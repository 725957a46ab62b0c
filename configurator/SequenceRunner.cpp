#include "configurator/SequenceRunner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/StderrLine.h"
#include "toolkit/dialogmessage.h"

namespace {

// GUI thread only.
int gRunning = 0;
// What waits for the outermost sequence's end, in the order it came.
std::vector<std::function<void()>> gHeld;
std::function<void()> gHeldEnd;
// The application a run of the held work is posted to, until it runs; an
// application that went with the run still queued posted none.
QPointer<QCoreApplication> gHeldRunPostedTo;
// The modal window that was active when the outermost sequence began: input
// to another one (a dialog the sequence opened) is not the user's impatience.
QPointer<QWidget> gModalAtStart;

QWidget* ActiveModal() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeModalWidget() : nullptr;
}

bool InSequenceDialog() {
  QWidget* modal = ActiveModal();
  return modal && modal != gModalAtStart.data();
}

// Drops user input and holds quits while a sequence runs. Installed on the
// application once.
class TSequenceEventFilter : public QObject {
 public:
  using QObject::QObject;

  // Input reaches a widget through its window: dropped at the widget, which
  // may be one that asks for the end.
  static bool Dropped(QObject* receiver) {
    if (receiver->isWindowType() || InSequenceDialog()) return false;
    return !(receiver->isWidgetType() && receiver->property(kEndsProgramProperty).toBool());
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (gRunning == 0) return false;
    switch (event->type()) {
      case QEvent::Quit:
        if (watched != QCoreApplication::instance()) return false;
        // The window closing as the last one, or any quit from inside: it
        // would end every event loop, the sequence's pauses first.
        EndAfterDeviceSequences([] { QCoreApplication::quit(); });
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        // Releases and moves pass: without their press they do nothing, and
        // a press given before the sequence gets its release.
        return Dropped(watched);
      default:
        return false;
    }
  }
};

void InstallSequenceEventFilter() {
  static QPointer<QObject> installed;  // one per application object
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || installed) return;
  auto* filter = new TSequenceEventFilter(app);
  app->installEventFilter(filter);
  installed = filter;
}

bool gRunningHeld = false;  // RunHeld is running the held work

void RunHeld() {
  gHeldRunPostedTo.clear();
  // Another sequence began first: its end runs them. Or this is reached from
  // an event loop of the held work itself: the run that is on goes on.
  if (gRunning > 0 || gRunningHeld) return;
  // The end stays held until the held work has run: a sequence of that work
  // must not open a dialog that nobody is left to answer.
  gRunningHeld = true;
  while (gRunning == 0 && !gHeld.empty()) {
    std::function<void()> next = std::move(gHeld.front());
    gHeld.erase(gHeld.begin());
    next();
  }
  gRunningHeld = false;
  // A held message began a sequence that runs on: the rest, before what
  // came meanwhile, and the end wait for its end.
  if (gRunning > 0) return;
  if (std::function<void()> end = std::exchange(gHeldEnd, nullptr)) end();
}

void PostRunHeld() {
  if (gHeldRunPostedTo || (gHeld.empty() && !gHeldEnd)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  gHeldRunPostedTo = app;
  QMetaObject::invokeMethod(app, &RunHeld, Qt::QueuedConnection);
}

// Work held for a sequence is still to run: posted, or running now. What
// comes meanwhile waits behind it, or it would overtake work that came first.
bool HeldWorkPending() { return gHeldRunPostedTo || gRunningHeld; }

}  // namespace

void PumpMessagesAndWait(int ms) {
  // All events: user input held back here would be replayed after the
  // sequence; the running scope drops it instead.
  QCoreApplication::processEvents();
  if (ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TDeviceSequenceRunningScope::TDeviceSequenceRunningScope() {
  if (gRunning++ > 0) return;
  InstallSequenceEventFilter();
  gModalAtStart = ActiveModal();
}

TDeviceSequenceRunningScope::~TDeviceSequenceRunningScope() {
  if (gRunning == 1) {
    // Input that came during the last steps is still queued: it goes now,
    // while it is still dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
  }
  if (--gRunning > 0) return;
  gModalAtStart.clear();
  PostRunHeld();
}

bool DeviceSequenceRunning() { return gRunning > 0; }

void RunAfterDeviceSequences(std::function<void()> work) {
  if (!work) return;
  if (gRunning == 0 && !HeldWorkPending()) {
    work();
    return;
  }
  gHeld.push_back(std::move(work));
}

void EndAfterDeviceSequences(std::function<void()> end) {
  if (!end) return;
  if (gRunning == 0 && !HeldWorkPending()) {
    end();
    return;
  }
  if (gHeldEnd) return;
  gHeldEnd = std::move(end);
  // A dialog of the sequence would hold the end until someone answers it.
  if (InSequenceDialog())
    QMetaObject::invokeMethod(ActiveModal(), &QWidget::close, Qt::QueuedConnection);
}

bool DeviceSequenceEndHeld() { return bool(gHeldEnd); }

TSequenceMessage MessageUnlessEnding(TSequenceMessage show) {
  return [show = std::move(show)](const QString& title, const QString& text, const QString& third) {
    if (!DeviceSequenceEndHeld()) return show(title, text, third);
    platform::stderrLine("%s: %s", qPrintable(title), qPrintable(text));
    return int(kMessageDialogCancel);
  };
}

TBusyIndicatorScope::TBusyIndicatorScope(const std::function<void(bool)>& busy) : busy_(busy) {}

TBusyIndicatorScope::~TBusyIndicatorScope() { Hide(); }

void TBusyIndicatorScope::Show() {
  delay_.reset();
  if (!shown_ && busy_) busy_(true);
  shown_ = true;
}

void TBusyIndicatorScope::ShowAfter(int ms) {
  if (shown_ || delay_) return;
  delay_ = std::make_unique<QTimer>();
  delay_->setSingleShot(true);
  QObject::connect(delay_.get(), &QTimer::timeout, [this] { Show(); });
  delay_->start(ms);
}

void TBusyIndicatorScope::Hide() {
  delay_.reset();
  if (shown_ && busy_) busy_(false);
  shown_ = false;
}
