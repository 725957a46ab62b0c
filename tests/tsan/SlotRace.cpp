// A deliberate data race between a plain thread and a slot of the GUI
// thread, one way of reaching the slot per case. Built only for the
// ThreadSanitizer run: the run must report it, so that no suppression there
// ever grows wide enough to hide a race whose side runs in one of our slots
// (nearly every handler of both programs runs in one).
//
// Usage: tsan_slot_race timer-lambda | timer-member | queued-functor |
//                       signal-unconnected | signal-elsewhere | signal-queued
// Exits 0 if the race went unreported, 2 on a bad case or a stuck loop; the
// runtime itself ends the process with its own status on the report
// (halt_on_error=1). signal-queued is the one case without a race: the write
// is handed over by a queued signal, and must not be reported.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Plain on purpose: nothing orders the thread's write with the slot's read.
int shared = 0;
// Relaxed on purpose: they tell the slot or the thread when, and order
// nothing.
std::atomic<bool> posted{false};
std::atomic<bool> busy{false};

// Out of line so that the report names it whatever the optimiser does.
[[gnu::noinline]] int readSharedInSlot() { return shared; }
[[gnu::noinline]] void writeSharedInThread() { shared = 1; }

class Receiver : public QObject {
 public:
  void onTimeout() {
    std::printf("slot read %d\n", readSharedInSlot());
    QCoreApplication::quit();
  }
};

class Emitter : public QObject {
  Q_OBJECT
 signals:
  void happened();
};

// A thread that emits a signal hands over nothing to a thread its signal
// posts nothing to. The slot below is queued by the GUI thread itself once
// the thread is back from emitting, so its delivery comes after the
// emission; only the emission could order the write before the read.
void readAfterEmission(Receiver& receiver) {
  QMetaObject::invokeMethod(
      &receiver,
      [&receiver] {
        while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
        QMetaObject::invokeMethod(&receiver, &Receiver::onTimeout, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  // The runtime follows GLib's wake-up of the GUI thread through its
  // descriptor and orders a post before the slot by that alone; Qt's own
  // dispatcher wakes it unseen, so only the model of the queue orders them.
  if (std::strcmp(mode, "signal-queued") == 0) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  Receiver receiver;
  Emitter emitter;
  QThread elsewhere;  // stopped below, and gone only after its receiver
  QObject elsewhereReceiver;
  QTimer timer;
  timer.setSingleShot(true);
  std::thread writer;

  // The slot and the thread's write meet in either order; whichever comes
  // second finds the other in the runtime's history of the variable.
  if (std::strcmp(mode, "timer-lambda") == 0) {
    QObject::connect(&timer, &QTimer::timeout, &app, [] {
      std::printf("slot read %d\n", readSharedInSlot());
      QCoreApplication::quit();
    });
    writer = std::thread(writeSharedInThread);
    timer.start(0);
  } else if (std::strcmp(mode, "timer-member") == 0) {
    QObject::connect(&timer, &QTimer::timeout, &receiver, &Receiver::onTimeout);
    writer = std::thread(writeSharedInThread);
    timer.start(0);
  } else if (std::strcmp(mode, "queued-functor") == 0) {
    // The hand-over itself is ordered by Qt's event queue; the write after
    // it is not. The slot holds on until the thread is back from posting,
    // so that the receiver, not the poster, lets go of the call last (the
    // last one orders the other's work before its own, as it should).
    writer = std::thread([&receiver] {
      QMetaObject::invokeMethod(
          &receiver,
          [&receiver] {
            while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
            receiver.onTimeout();
          },
          Qt::QueuedConnection);
      posted.store(true, std::memory_order_relaxed);
      writeSharedInThread();
    });
  } else if (std::strcmp(mode, "signal-unconnected") == 0) {
    writer = std::thread([&emitter] {
      writeSharedInThread();
      emit emitter.happened();
      posted.store(true, std::memory_order_relaxed);
    });
    readAfterEmission(receiver);
  } else if (std::strcmp(mode, "signal-elsewhere") == 0) {
    // The signal's one connection posts to a third thread's queue, which the
    // GUI thread never takes from.
    elsewhere.start();
    elsewhereReceiver.moveToThread(&elsewhere);
    QObject::connect(&emitter, &Emitter::happened, &elsewhereReceiver, [] {});
    writer = std::thread([&emitter] {
      writeSharedInThread();
      emit emitter.happened();
      posted.store(true, std::memory_order_relaxed);
    });
    readAfterEmission(receiver);
  } else if (std::strcmp(mode, "signal-queued") == 0) {
    // The emission posts the call to the GUI thread's queue: the write before
    // it comes before the slot, as Qt's queue orders it. The GUI thread takes
    // the call from its queue while busy, not woken by the post.
    QObject::connect(&emitter, &Emitter::happened, &receiver, &Receiver::onTimeout);
    QMetaObject::invokeMethod(
        &app,
        [&receiver] {
          busy.store(true, std::memory_order_relaxed);
          while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
          QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        },
        Qt::QueuedConnection);
    writer = std::thread([&emitter] {
      while (!busy.load(std::memory_order_relaxed)) std::this_thread::yield();
      writeSharedInThread();
      emit emitter.happened();
      posted.store(true, std::memory_order_relaxed);
    });
  } else {
    std::fprintf(stderr,
                 "usage: %s timer-lambda | timer-member | queued-functor | signal-unconnected | signal-elsewhere | "
                 "signal-queued\n",
                 argv[0]);
    return 2;
  }

  // A loop that never reaches the slot is a broken case, not a pass.
  QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(2); });
  const int status = app.exec();
  writer.join();
  elsewhere.quit();
  elsewhere.wait();
  if (status != 0) {
    std::fprintf(stderr, "the slot never ran\n");
    return 2;
  }
  std::printf("no report\n");
  return 0;
}

#include "SlotRace.moc"
