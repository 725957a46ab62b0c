// Linked into every program of the ThreadSanitizer build (MOUSE_TSAN) only.
//
// Debian's Qt is not built with ThreadSanitizer, and its mutexes are futexes
// of its own, so the runtime never sees the one thing that orders a thread's
// work before the GUI thread's: the receiving thread's queue of posted
// events. A reader thread that fills a buffer and queues a call carrying it
// would report a race with the slot that reads it, although Qt orders the
// two. Suppressing that would hide every real race in those slots as well.
//
// Instead this tells the runtime what the queue does, and no more: what the
// poster did before posting an event happens before that event's delivery,
// and before nothing else the receiver does. Each posted event is its own
// hand-over, released on the event's address and acquired there when that
// very event is delivered; a delivery of anything else (a timer, a socket,
// another thread's post) orders nothing of the poster's, although the queue
// it came through was the same. The runtime forgets what was released on an
// address when the memory is freed, and Qt frees an event once delivered or
// dropped, so an address used again for a later event starts with nothing.
// Anything a thread does after posting stays unordered, and so do threads
// that hand nothing over (a plain thread racing a timer's slot is still
// reported).
//
// The posts seen are those that cross into Qt through its exported entry
// points: queued calls (QMetaObject::invokeMethod, of every form that takes
// a function; the function object stands for its event), postEvent from our
// code and from Qt's other libraries, and the emissions of signals by those
// callers. A signal's queued connection builds and posts its event inside Qt
// Core, where nothing can be seen, so the connections made through
// QObject::connect's function forms are kept here: while a thread emits a
// signal that has a connection that may post (a queued or automatic one),
// every block the thread allocates is released on as it is made. The event
// Qt builds for each post is one of them. An address is only ever acquired
// by the delivery of an event there (whoever posts it), by a queued call's
// relay (released anyway), or by a lock or atomic variable at the very
// start of a block: one made during such an emission orders the emitting
// thread's work before the block was made, which whoever gets hold of the
// block follows already. An emission of a signal with no such connection
// posts nothing and releases nothing. Not modelled: the wait of a blocking
// queued connection of a signal (nothing of ours makes one), the arguments
// a queued signal copies after its event is made (Qt's own types are copied
// by Qt, unseen), and signals Qt Core emits itself (their posts stay
// unseen, as they always were). The definitions below take the place of
// Qt's for those callers and pass on to Qt's own.
//
// The runtime's options for every program of this build are here too.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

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
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

// Qt's table for tools that follow objects (versioned, and kept stable for
// them); its fifth entry is called by every QObject's destructor.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

template <typename Fn>
Fn qtCore(const char* name) {
  void* fn = dlvsym(RTLD_NEXT, name, "Qt_6");
  if (!fn) fn = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<Fn>(fn);
}

// Called by Qt before it delivers any event, in the receiving thread, with
// the receiver and the event. An event nobody posted through us (a timer's,
// one sent directly, a queued call's, whose relay below hands it over) has
// nothing released on its address.
bool beforeDelivery(void** data) {
  if (data[1]) __tsan_acquire(data[1]);
  return false;  // deliver as usual
}

const bool registered = QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);

// A queued call's function object is shared by the poster and the receiver
// under Qt's own reference count; whichever drops it last deletes it, so the
// deleter may be the poster, after the receiver ran it. The relay stands in
// for the function object and says what that count orders: the poster's
// work before the call, the call before the deletion. One relay is made for
// each call, so a call is handed its own poster's work and nothing else.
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

  // Whether an emission may post: a connection of that very signal is
  // queued, or automatic (posting when its receiver lives in another thread
  // than the emitting one; asking which would make Qt adopt a plain thread,
  // so every automatic one counts). A connection stays in the book until one
  // of its ends is destroyed (an explicit disconnect leaves it, releasing
  // more than Qt posts; nothing of ours disconnects).
  bool mayPost(const QObject* sender, const QMetaObject* meta, int signal) {
    Hidden hidden;
    std::lock_guard lock(mutex_);
    const auto found = bySender_.find(sender);
    if (found == bySender_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [meta, signal](const Entry& entry) { return entry.meta == meta && entry.signal == signal; });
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

// Without the destructor's word an object's connections would outlive it,
// and a later object at its address would seem to post: then no connection
// is kept, and no emission releases anything.
const bool destructionHooked = hookDestruction();

// How deep the thread is in emissions that may post; while it is, each
// block it allocates is released on as it is made (the event Qt builds for
// a post among them), before Qt can post it.
thread_local int emittingPosts = 0;

[[gnu::no_sanitize_thread]] void allocated(const volatile void* block, size_t) {
  if (emittingPosts > 0 && block) __tsan_release(const_cast<void*>(block));
}

void freed(const volatile void*) {}

const bool allocationsHooked = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;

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
  if (event) __tsan_release(event);
  real(receiver, event, priority);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv) {
  using Real = void (*)(QObject*, const QMetaObject*, int, void**);
  static const Real real = qtCore<Real>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
  if (!allocationsHooked || !book().mayPost(sender, meta, localSignalIndex)) {
    real(sender, meta, localSignalIndex, argv);
    return;
  }
  // Down again however the emission ends: a slot's exception passes through.
  struct Emitting {
    Emitting() { ++emittingPosts; }
    ~Emitting() { --emittingPosts; }
    Emitting(const Emitting&) = delete;
    Emitting& operator=(const Emitting&) = delete;
  } emitting;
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
