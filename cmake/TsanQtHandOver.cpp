// Linked into every program of the ThreadSanitizer build (MOUSE_TSAN) only.
//
// Debian's Qt is not built with ThreadSanitizer, and its mutexes are futexes
// of its own, so the runtime never sees the one thing that orders a thread's
// work before the GUI thread's: the receiving thread's queue of posted
// events. A reader thread that fills a buffer and queues a call carrying it
// would report a race with the slot that reads it, although Qt orders the
// two. Suppressing that would hide every real race in those slots as well.
//
// Instead this tells the runtime what the queue does, and no more. Posting
// an event to an object releases on the queue of the object's thread, and
// every event a thread delivers acquires on its own queue first: what the
// poster did before posting happens before whatever the receiver does from
// then on, exactly as the queue's mutex orders it (the receiver takes the
// queue under that mutex). Anything a thread does after posting stays
// unordered, and so do threads that hand nothing over (a plain thread racing
// a timer's slot is still reported), and a thread that posts to one queue
// hands nothing over to another thread.
//
// The posts seen are those that cross into Qt through its exported entry
// points: queued calls (QMetaObject::invokeMethod, of every form that takes
// a function), QCoreApplication::postEvent from our code and from Qt's other
// libraries, and the emissions of signals by those callers. A signal's
// queued connection posts inside Qt Core, where nothing can be seen, so the
// connections made through QObject::connect's function forms are kept here
// as well: an emission releases on the queue of each thread a connection of
// that very signal may post to (a queued or automatic one whose receiver
// lives there), before Qt posts. An emission whose connections post to no
// other thread hands nothing over. Not modelled: the wait of a blocking
// queued connection of a signal (nothing of ours makes one), and signals Qt
// Core emits itself (their posts stay unseen, as they always were). The
// definitions below take the place of Qt's for those callers and pass on to
// Qt's own.
//
// The runtime's options for every program of this build are here too.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);

// Qt's table for tools that follow objects (versioned, and kept stable for
// them); its fifth entry is called by every QObject's destructor.
extern quintptr Q_CORE_EXPORT qtHookData[];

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

// Called by Qt before it delivers any event, in the receiving thread.
bool beforeDelivery(void** data) {
  if (void* queue = queueOf(static_cast<QObject*>(data[0]))) __tsan_acquire(queue);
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

// The connections a signal may post through, by sender. The book's own lock
// and accesses are hidden from the runtime: they order nothing of the
// program's, and every thread that emits, connects or destroys an object
// takes it, which would otherwise order all of those threads with each
// other and hide their races.
class ConnectionBook {
 public:
  void add(const QObject* sender, const QMetaObject* meta, int signal, const QObject* receiver) {
    Hidden hidden;
    std::lock_guard lock(mutex_);
    bySender_[sender].push_back({meta, signal, receiver});
    sendersOf_[receiver].push_back(sender);
  }

  // Before an emission: the queue of every thread its connections may post
  // to. A receiver is asked for its thread under the book's lock, which its
  // destructor takes before its memory goes, and the connection stays in the
  // book until one of its ends is destroyed (an explicit disconnect leaves
  // it, ordering more than Qt does; nothing of ours disconnects).
  void releaseQueuesOf(const QObject* sender, const QMetaObject* meta, int signal) {
    std::vector<QThread*> queues;
    {
      Hidden hidden;
      std::lock_guard lock(mutex_);
      const auto found = bySender_.find(sender);
      if (found == bySender_.end()) return;
      for (const Entry& entry : found->second) {
        if (entry.meta != meta || entry.signal != signal) continue;
        QThread* queue = entry.receiver->thread();
        if (queue && std::find(queues.begin(), queues.end(), queue) == queues.end()) queues.push_back(queue);
      }
    }
    // Outside the hidden part: these are the hand-overs the runtime must see.
    for (QThread* queue : queues) __tsan_release(queue);
  }

  void forget(const QObject* object) {
    Hidden hidden;
    std::lock_guard lock(mutex_);
    if (const auto sent = bySender_.find(object); sent != bySender_.end()) {
      for (const Entry& entry : sent->second) eraseOne(sendersOf_, entry.receiver, object);
      bySender_.erase(sent);
    }
    if (const auto received = sendersOf_.find(object); received != sendersOf_.end()) {
      for (const QObject* sender : received->second) {
        const auto sent = bySender_.find(sender);
        if (sent == bySender_.end()) continue;
        std::erase_if(sent->second, [object](const Entry& entry) { return entry.receiver == object; });
        if (sent->second.empty()) bySender_.erase(sent);
      }
      sendersOf_.erase(received);
    }
  }

 private:
  struct Entry {
    const QMetaObject* meta;  // the class that declares the signal
    int signal;               // its index among that class's own methods
    const QObject* receiver;
  };

  struct Hidden {
    Hidden() {
      __tsan_ignore_thread_begin();
      AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
    }
    ~Hidden() {
      AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
      __tsan_ignore_thread_end();
    }
    Hidden(const Hidden&) = delete;
    Hidden& operator=(const Hidden&) = delete;
  };

  static void eraseOne(std::unordered_map<const QObject*, std::vector<const QObject*>>& map, const QObject* key,
                       const QObject* value) {
    const auto found = map.find(key);
    if (found == map.end()) return;
    auto& values = found->second;
    if (const auto it = std::find(values.begin(), values.end(), value); it != values.end()) values.erase(it);
    if (values.empty()) map.erase(found);
  }

  std::mutex mutex_;
  std::unordered_map<const QObject*, std::vector<Entry>> bySender_;
  std::unordered_map<const QObject*, std::vector<const QObject*>> sendersOf_;
};

// Never destroyed: objects are still destroyed while static ones go.
ConnectionBook& book() {
  static auto* const instance = new ConnectionBook;
  return *instance;
}

enum HookIndex { HookDataVersion = 0, HookDataSize = 1, RemoveQObjectHook = 4 };
using RemoveQObjectCallback = void (*)(QObject*);
RemoveQObjectCallback earlierRemoveHook = nullptr;

void objectDestroyed(QObject* object) {
  book().forget(object);
  if (earlierRemoveHook) earlierRemoveHook(object);
}

bool hookDestruction() {
  (void)book();
  if (qtHookData[HookDataVersion] < 1 || qtHookData[HookDataSize] <= RemoveQObjectHook) return false;
  earlierRemoveHook = reinterpret_cast<RemoveQObjectCallback>(qtHookData[RemoveQObjectHook]);
  qtHookData[RemoveQObjectHook] = reinterpret_cast<quintptr>(&objectDestroyed);
  return true;
}

// Without the destructor's word a receiver could be asked for its thread
// after it is gone: then no connection is kept, as before any was.
const bool destructionHooked = hookDestruction();

// The class that declares the signal and its index among that class's own
// methods, found as Qt finds them; the same pair QMetaObject::activate is
// given for its emissions.
bool signalOf(const QMetaObject* meta, void** signal, const QMetaObject** declaring, int* index) {
  for (; meta; meta = meta->superClass()) {
    int found = -1;
    void* args[] = {&found, signal};
    meta->static_metacall(QMetaObject::IndexOfMethod, 0, args);
    if (found >= 0) {
      *declaring = meta;
      *index = found;
      return true;
    }
  }
  return false;
}

}  // namespace

QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver,
                                             void** slotPtr, QtPrivate::QSlotObjectBase* slot,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* senderMetaObject) {
  using Real = QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**,
                                           QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*,
                                           const QMetaObject*);
  static const Real real = qtCore<Real>(
      "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
  QMetaObject::Connection connection = real(sender, signal, receiver, slotPtr, slot, type, types, senderMetaObject);
  // A direct connection posts nothing; the flags beside the type change
  // nothing about where a call goes.
  const int kind = type & ~(Qt::UniqueConnection | Qt::SingleShotConnection);
  const QMetaObject* declaring = nullptr;
  int index = -1;
  if (connection && destructionHooked && kind != Qt::DirectConnection && sender && receiver && signal &&
      signalOf(senderMetaObject, signal, &declaring, &index))
    book().add(sender, declaring, index, receiver);
  return connection;
}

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
  book().releaseQueuesOf(sender, meta, localSignalIndex);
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
