// A deliberate data race between a plain thread and a slot of the GUI
// thread, one way of reaching the slot per case. Built only for the
// ThreadSanitizer run: the run must report it, so that no suppression there
// ever grows wide enough to hide a race whose side runs in one of our slots
// (nearly every handler of both programs runs in one).
//
// Usage: tsan_slot_race timer-lambda | timer-member | queued-functor
// Exits 0 if the race went unreported, 2 on a bad case or a stuck loop; the
// runtime itself ends the process with its own status on the report
// (halt_on_error=1).
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Plain on purpose: nothing orders the thread's write with the slot's read.
int shared = 0;
// Relaxed on purpose: it tells the slot when, and orders nothing.
std::atomic<bool> posted{false};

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* mode = argc > 1 ? argv[1] : "";
  Receiver receiver;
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
  } else {
    std::fprintf(stderr, "usage: %s timer-lambda | timer-member | queued-functor\n", argv[0]);
    return 2;
  }

  // A loop that never reaches the slot is a broken case, not a pass.
  QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(2); });
  const int status = app.exec();
  writer.join();
  if (status != 0) {
    std::fprintf(stderr, "the slot never ran\n");
    return 2;
  }
  std::printf("no report\n");
  return 0;
}
