#pragma once
// What every device sequence of the configurator runs in. A device sequence
// is a handler of the window that talks to the mouse (or waits for the
// monitor) from the GUI thread in several steps with pauses between them:
// Apply, the mode and profile switches, the LED preview, the wait for the
// monitor's answer. Its rules:
//
//  1. It holds a TDeviceSequenceRunningScope from its first step to its last
//     and does not begin while DeviceSequenceRunning(); every other handler
//     that changes the profiles or talks to the mouse returns at once then,
//     or it would change TDM half-way through a sequence and nest the
//     mouse's batch frames.
//  2. The GUI thread never blocks: a pause is PumpMessagesAndWait, and what
//     may wait for the mouse or the monitor runs through WaitOnWorker, whose
//     worker touches only what it was given and never waits for the GUI
//     thread. The window paints meanwhile.
//  3. User input that arrives meanwhile is dropped, not kept for later:
//     a click given while Apply runs must not run it again once it ends.
//     Input to a dialog the sequence itself opened passes, and so do presses
//     on a widget that asks for the end (kEndsProgramProperty).
//  4. What would change what the sequence reads (the other program's
//     messages) goes through RunAfterDeviceSequences, and every end of the
//     program (a quit of the application included) through
//     EndAfterDeviceSequences: both wait for the outermost sequence's end,
//     then run from the event loop in the order they came, the end last.
//     The end stays held while that held work runs, and a held message that
//     begins a sequence of its own holds the rest and the end again. Work and
//     ends that come after the sequence, while what it held has not all run,
//     wait behind that work too.
//  5. Once an end is held (DeviceSequenceEndHeld) a sequence opens no
//     dialog, nobody is left to answer it: its message goes through
//     MessageUnlessEnding. A dialog it had open is closed when the end comes.
//  6. While the mouse may keep the user waiting it shows the window's busy
//     indicator through a TBusyIndicatorScope, hidden however it ends.
#include <QEventLoop>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

class QTimer;

// Pumps pending events, then waits `ms` milliseconds with the event loop
// running (painting and timers go on; clicks and keys that arrive during a
// sequence are dropped). 0: pump only. The default pause of every sequence.
void PumpMessagesAndWait(int ms);

// Marks a device sequence as running for its lifetime. Scopes nest; while
// the outermost lives, input is dropped, ends are held and held work waits
// (rules 3 and 4). When it ends, input that is still queued is dropped too,
// then what was held runs from the event loop.
class TDeviceSequenceRunningScope {
 public:
  TDeviceSequenceRunningScope();
  ~TDeviceSequenceRunningScope();
  TDeviceSequenceRunningScope(const TDeviceSequenceRunningScope&) = delete;
  TDeviceSequenceRunningScope& operator=(const TDeviceSequenceRunningScope&) = delete;
};

// A widget whose property of this name is true (the close button) takes
// presses during a sequence: what it asks for is an end, which is held.
inline constexpr char kEndsProgramProperty[] = "endsProgram";

// True while a TDeviceSequenceRunningScope lives.
bool DeviceSequenceRunning();

// Runs `work` now when no device sequence runs and no work held for one is
// still to run; else after the running one has ended and the work held before
// it has run (from the event loop).
void RunAfterDeviceSequences(std::function<void()> work);

// Ends the program through `end` now when no device sequence runs and no
// work held for one is still to run; else
// once the running one has ended, with all its pauses, its frame closed and
// its notice given, and the work held for it has run. A dialog the sequence opened is closed, and the sequence shows
// none after this: nobody is left to answer it. Later ends while one is held
// are dropped.
void EndAfterDeviceSequences(std::function<void()> end);

// True while an end waits for the running sequence or for the work held
// for it.
bool DeviceSequenceEndHeld();

// The message dialog of a sequence (title, text, third line; its result):
// `show` while no end is held; once one is, the text goes to stderr and the
// answer is Cancel.
using TSequenceMessage = std::function<int(const QString&, const QString&, const QString&)>;
TSequenceMessage MessageUnlessEnding(TSequenceMessage show);

// Runs `work` on a worker and waits for it with the event loop running, so
// the window keeps painting (input is the running scope's to drop). `work`
// must not touch the GUI or wait for this thread.
template <class Result>
Result WaitOnWorker(const std::function<Result()>& work) {
  Result result{};
  QEventLoop loop;
  std::thread worker([&] {
    result = work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return result;
}

// Shows the window's busy indicator (`busy`, may be null) from Show() (or
// once ShowAfter's delay has passed) until Hide() or the end of the scope,
// whichever way the sequence ends.
class TBusyIndicatorScope {
 public:
  explicit TBusyIndicatorScope(const std::function<void(bool)>& busy);
  ~TBusyIndicatorScope();
  TBusyIndicatorScope(const TBusyIndicatorScope&) = delete;
  TBusyIndicatorScope& operator=(const TBusyIndicatorScope&) = delete;
  void Show();
  // For what is over in a moment unless the mouse keeps it waiting: the
  // indicator would only flicker.
  void ShowAfter(int ms);
  void Hide();

 private:
  const std::function<void(bool)>& busy_;
  bool shown_ = false;
  std::unique_ptr<QTimer> delay_;
};
