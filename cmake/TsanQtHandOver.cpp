// Linked into every program of the ThreadSanitizer build (MOUSE_TSAN) only.
//
// Debian's Qt is not built with ThreadSanitizer, and its mutexes are futexes
// of its own, so the runtime never sees the one thing that orders a thread's
// work before the GUI thread's: the receiving thread's queue of posted
// events. A reader thread that fills a buffer and queues a call carrying it
// would report a race with the slot that reads it, although Qt orders the
// two. Suppressing that would hide every real race in those slots as well.
//
// Instead this tells the runtime what the queue does. Posting an event to an
// object releases on the object's thread, and every event a thread delivers
// acquires on it first: what the poster did before posting happens before
// whatever the receiver does from then on, exactly as the queue's mutex
// orders it (the receiver takes the queue under that mutex). Anything a
// thread does after posting stays unordered, and so do threads that hand
// nothing over (a plain thread racing a timer's slot is still reported).
//
// The posts seen are those that cross into Qt through its exported entry
// points: queued calls (QMetaObject::invokeMethod, of every form that takes
// a function), QCoreApplication::postEvent from our code and from Qt's other
// libraries, and our own signals, whose queued connections post inside Qt
// Core where nothing can be seen: an emission releases on one address that
// every delivered queued call acquires (more than Qt orders only where a
// thread emits a signal that nothing queued, and a queued call comes later). The definitions below take the place
// of Qt's for those callers and pass on to Qt's own.
//
// The runtime's options for every program of this build are here too.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

// The receiving thread's queue, named by the thread object the receiver
// lives in: the same address on both sides.
void* queueOf(const QObject* receiver) { return receiver ? static_cast<void*>(receiver->thread()) : nullptr; }

void releaseTo(const QObject* receiver) {
  if (void* queue = queueOf(receiver)) __tsan_release(queue);
}

template <typename Fn>
Fn qtCore(const char* name) {
  void* fn = dlvsym(RTLD_NEXT, name, "Qt_6");
  if (!fn) fn = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<Fn>(fn);
}

// Stands for every queue a queued signal of ours may have posted to.
char signalQueues;

// Called by Qt before it delivers any event, in the receiving thread.
bool beforeDelivery(void** data) {
  if (void* queue = queueOf(static_cast<QObject*>(data[0]))) __tsan_acquire(queue);
  if (static_cast<QEvent*>(data[1])->type() == QEvent::MetaCall) __tsan_acquire(&signalQueues);
  return false;  // deliver as usual
}

const bool registered = QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);

// A queued call's function object is shared by the poster and the receiver
// under Qt's own reference count; whichever drops it last deletes it, so the
// deleter may be the poster, after the receiver ran it. The relay stands in
// for the function object and says what that count orders: the poster's
// work before the call, the call before the deletion.
class Relay : public QtPrivate::QSlotObjectBase {
 public:
  explicit Relay(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&impl), inner_(inner) {
    __tsan_release(this);
  }

 private:
  static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret) {
    auto* self = static_cast<Relay*>(base);
    switch (which) {
      case Destroy:
        __tsan_acquire(self);
        self->inner_->destroyIfLastRef();
        delete self;
        break;
      case Call:
        __tsan_acquire(self);
        self->inner_->call(receiver, args);
        __tsan_release(self);
        break;
      case Compare:
        if (ret) *ret = false;
        break;
      default:
        break;
    }
  }

  QtPrivate::QSlotObjectBase* inner_;
};

}  // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
  using Real = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
  static const Real real =
      qtCore<Real>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
  (void)registered;
  if (!slot) return real(object, slot, type, ret);
  releaseTo(object);
  auto* relay = new Relay(slot);
  if (type != Qt::BlockingQueuedConnection) return real(object, relay, type, ret);
  // Qt makes the caller wait for the call: what the call did comes before
  // whatever the caller does next. Held until then so that it is still there.
  relay->ref();
  const bool ok = real(object, relay, type, ret);
  __tsan_acquire(relay);
  relay->destroyIfLastRef();
  return ok;
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
  using Real = void (*)(QObject*, QEvent*, int);
  static const Real real = qtCore<Real>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
  releaseTo(receiver);
  real(receiver, event, priority);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv) {
  using Real = void (*)(QObject*, const QMetaObject*, int, void**);
  static const Real real = qtCore<Real>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
  __tsan_release(&signalQueues);
  real(sender, meta, localSignalIndex, argv);
}

// Qt, GLib and the C++ library are not instrumented: the runtime only sees
// what they do through the C library's functions it intercepts. Their
// allocations, copies and the destruction of their own locks are recorded
// as if the library's code were ours, while the futexes and atomics that
// order them stay invisible, so each of Qt's own hand-overs (a thread pool
// task, a buffer shared under its reference count, a wait condition going
// with its thread) reports a race inside Qt. This option leaves out the
// memory accesses of calls made from those libraries only; calls from our
// code, every access of our own code, and every lock, thread start and join
// any library makes are still seen, so a race whose side is ours is still
// reported (tests/tsan checks that it is).
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
