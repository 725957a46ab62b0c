// A deliberate data race between a plain thread and a slot of the GUI
// thread, one way of reaching the slot per case. Built only for the
// ThreadSanitizer run: the run must report it, so that no suppression there
// ever grows wide enough to hide a race whose side runs in one of our slots
// (nearly every handler of both programs runs in one).
//
// Usage: tsan_slot_race CASE (the cases are listed in main below)
// Exits 0 if the race went unreported, 2 on a bad case or a stuck loop; the
// runtime itself ends the process with its own status on the report
// (halt_on_error=1). The cases whose thread hands its write over by a post
// (signal-queued, functor-queued, event-posted) have no race, and must not
// be reported.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>

namespace {

// Plain on purpose: nothing orders the thread's write with the slot's read.
int shared = 0;
// Relaxed on purpose: they tell the slot or the thread when, and order
// nothing.
std::atomic<bool> posted{false};
std::atomic<bool> timerFired{false};
// Lets a writing thread end once the GUI thread has read: the GUI thread
// only ever releases it, so it orders nothing of the thread's before the
// read.
std::counting_semaphore<> readDone{0};

// Out of line so that the report names it whatever the optimiser does.
[[gnu::noinline]] int readSharedInSlot() { return shared; }
[[gnu::noinline]] void writeSharedInThread() { shared = 1; }

void readAndQuit() {
  std::printf("slot read %d\n", readSharedInSlot());
  readDone.release();
  QCoreApplication::quit();
}

class Receiver : public QObject {
 public:
  void onTimeout() { readAndQuit(); }

  // What the thread's own post is taken as, in the cases that hand over.
  void (*onPosted)() = nullptr;

 protected:
  // The plain event the thread posts stands for a queued call.
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    onPosted();
    return true;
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

// How the thread hands its write over to the GUI thread.
enum class Post { Signal, Functor, Event };

// Each way reaches the receiver's onPosted in the GUI thread; the signal's
// queued connection is made by preparePost.
void preparePost(Receiver& receiver, Emitter& emitter, Post post) {
  if (post == Post::Signal)
    QObject::connect(&emitter, &Emitter::happened, &receiver, [&receiver] { receiver.onPosted(); });
}

void postTo(Receiver& receiver, Emitter& emitter, Post post) {
  switch (post) {
    case Post::Signal:
      emit emitter.happened();
      break;
    case Post::Functor:
      QMetaObject::invokeMethod(&receiver, [&receiver] { receiver.onPosted(); }, Qt::QueuedConnection);
      break;
    case Post::Event:
      QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
      break;
  }
}

QEvent::Type eventTypeOf(Post post) { return post == Post::Event ? QEvent::User : QEvent::MetaCall; }

// The cases whose thread writes and then posts to the GUI thread. Those
// without a timer must be clean: the post hands the write over to its own
// delivery. Those with one must be reported: a timer of the GUI thread fires
// after the post but before the posted event is delivered, and nothing
// orders the write before the timer's slot.
struct HandOver {
  const char* name;
  Post post;
  bool timerFirst;
};
constexpr HandOver handOvers[] = {
    {"signal-queued", Post::Signal, false},
    {"functor-queued", Post::Functor, false},
    {"event-posted", Post::Event, false},
    {"timer-before-signal", Post::Signal, true},
    {"timer-before-functor", Post::Functor, true},
    {"timer-before-event", Post::Event, true},
};

const HandOver* handOverNamed(const char* name) {
  for (const HandOver& handOver : handOvers)
    if (std::strcmp(name, handOver.name) == 0) return &handOver;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  // The runtime follows the wake-up of the GUI thread through the
  // dispatcher's descriptor, which would order a post before whatever comes
  // after the wake-up by that alone. GLib writes it for every post; Qt's own
  // dispatcher only when no wake-up is pending, and the cases below see that
  // none comes from the thread's post, so only the model of the queue orders
  // them.
  const HandOver* const handOver = handOverNamed(mode);
  if (handOver) qputenv("QT_NO_GLIB", "1");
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
  } else if (handOver) {
    // The thread writes and posts while the GUI thread is busy with a call
    // of its own, which then either takes the post from the queue itself or
    // starts the timer. In the second case the post came in during that
    // call's round, so the dispatcher fires the timer before its next round
    // takes the post; the GUI thread has woken itself first, so that with a
    // wake-up still pending the post writes nothing to the dispatcher's
    // descriptor, whose read the runtime follows and which would order the
    // write before the timer by itself. The thread is started only then,
    // neither spins nor ends before the read, and waits for it on a
    // semaphore only the GUI thread releases: a thread that spun on a flag
    // before writing and ended had its race go unreported, as the runtime
    // drops a race whose other side it no longer finds in its history.
    const HandOver how = *handOver;
    preparePost(receiver, emitter, how.post);
    if (!how.timerFirst) {
      receiver.onPosted = readAndQuit;
    } else {
      receiver.onPosted = [] {
        if (!timerFired.load(std::memory_order_relaxed)) {
          std::fprintf(stderr, "the posted call came before the timer\n");
          QCoreApplication::exit(3);
          return;
        }
        QCoreApplication::quit();
      };
      QObject::connect(&timer, &QTimer::timeout, &app, [] {
        std::printf("timer read %d\n", readSharedInSlot());
        timerFired.store(true, std::memory_order_relaxed);
        readDone.release();
      });
    }
    QMetaObject::invokeMethod(
        &app,
        [&receiver, &emitter, &timer, &writer, how] {
          if (how.timerFirst) QAbstractEventDispatcher::instance()->wakeUp();
          writer = std::thread([&receiver, &emitter, how] {
            writeSharedInThread();
            postTo(receiver, emitter, how.post);
            posted.store(true, std::memory_order_relaxed);
            readDone.acquire();
          });
          while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
          if (how.timerFirst)
            timer.start(0);
          else
            QCoreApplication::sendPostedEvents(&receiver, eventTypeOf(how.post));
        },
        Qt::QueuedConnection);
  } else {
    std::fprintf(stderr,
                 "usage: %s timer-lambda | timer-member | queued-functor | signal-unconnected | signal-elsewhere",
                 argv[0]);
    for (const HandOver& each : handOvers) std::fprintf(stderr, " | %s", each.name);
    std::fprintf(stderr, "\n");
    return 2;
  }

  // A loop that never reaches the slot is a broken case, not a pass.
  QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(2); });
  const int status = app.exec();
  readDone.release();  // a case that went wrong before its read
  if (writer.joinable()) writer.join();
  elsewhere.quit();
  elsewhere.wait();
  if (status == 3) return 2;  // said why above
  if (status != 0) {
    std::fprintf(stderr, "the slot never ran\n");
    return 2;
  }
  std::printf("no report\n");
  return 0;
}

#include "SlotRace.moc"
