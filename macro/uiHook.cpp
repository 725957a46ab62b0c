/*
 * Loads the hook library from a path with dlopen, counting the references that every TuiHook in
 * the process holds, and relays its callbacks to the GUI thread. The library calls HookProc on its
 * own thread with one of two channels, keyboard and mouse, that are never freed. HookProc copies
 * the record, queues a delivery to the GUI thread and waits, within a bound, for the decision to
 * swallow the event. On the GUI thread Dispatch updates the shared key-down table and routes the
 * record by the current mode to a recorder or interceptor, which calls the user's callbacks.
 * Enable and Disable advance the channel's generation, so deliveries queued for an earlier owner
 * are dropped.
 */
#include "macro/uiHook.h"

#include "device/uiKeyCode.h"
#include "platform/InputSynthesis.h"
#include "platform/StderrLine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

// ---- The library, shared by every component of the process ----

struct HookLibrary {
  // The dlopen handle; null while no reference holds the library.
  void* handle = nullptr;
  UiEnableHookFn EnableKeyboardHook = nullptr;
  UiDisableHookFn DisableKeyboardHook = nullptr;
  UiEnableHookFn EnableMouseHook = nullptr;
  UiDisableHookFn DisableMouseHook = nullptr;
  // Loads not yet matched by an unload; the library is closed when this count drops back to 0.
  int references = 0;
};

// Guards gLibrary and gLibraryPath; libraryPath() is only called with it held.
std::mutex gLibraryMutex;
HookLibrary gLibrary;
// Empty means the default location next to the executable.
std::string gLibraryPath;
std::function<void(const std::string&, const std::string&)> gErrorReporter;

// With no path set, the library is looked for in the executable's directory, e.g.
// /opt/app/bin/tool gives /opt/app/bin/libuiHook.so; without a QCoreApplication that directory
// comes from the canonical /proc/self/exe, cut at its last slash.
std::string libraryPath() {
  if (!gLibraryPath.empty()) return gLibraryPath;
  QString dir;
  if (QCoreApplication::instance()) dir = QCoreApplication::applicationDirPath();
  else dir = QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
  return QDir(dir).filePath(QStringLiteral("libuiHook.so")).toStdString();
}

// An installed reporter takes every error; otherwise a message box is shown only when the instance
// is a QApplication (widgets are possible), else a line goes to stderr.
void reportError(const std::string& title, const std::string& text) {
  if (gErrorReporter) {
    gErrorReporter(title, text);
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
  else
    platform::stderrLine("%s: %s", title.c_str(), text.c_str());
}

// True when the library with its four entry points is held (one more reference).
bool LoadHookDll() {
  // dlopen and dlsym run outside the lock so a slow load holds up no other thread; the second lock
  // below settles a race between two loaders.
  std::string path;
  {
    std::lock_guard g(gLibraryMutex);
    // Already held: one more reference, with no second dlopen.
    if (gLibrary.references > 0) {
      ++gLibrary.references;
      return true;
    }
    path = libraryPath();
  }
  // RTLD_NOW resolves every symbol at open, so a missing dependency fails here and not at the
  // first hook call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    platform::stderrLine("hook library %s: %s", path.c_str(), ::dlerror());
    reportError("Error", "uiHook.dll can not be found!");
    return false;
  }
  HookLibrary lib;
  lib.handle = handle;
  lib.EnableKeyboardHook = reinterpret_cast<UiEnableHookFn>(::dlsym(handle, "EnableKeyboardHook"));
  lib.DisableKeyboardHook = reinterpret_cast<UiDisableHookFn>(::dlsym(handle, "DisableKeyboardHook"));
  lib.EnableMouseHook = reinterpret_cast<UiEnableHookFn>(::dlsym(handle, "EnableMouseHook"));
  lib.DisableMouseHook = reinterpret_cast<UiDisableHookFn>(::dlsym(handle, "DisableMouseHook"));
  // All four entry points are required; a library that lacks one is closed and refused, with only
  // a stderr line.
  if (!lib.EnableKeyboardHook || !lib.DisableKeyboardHook || !lib.EnableMouseHook || !lib.DisableMouseHook) {
    platform::stderrLine("hook library %s lacks an entry point", path.c_str());
    ::dlclose(handle);
    return false;
  }
  std::lock_guard g(gLibraryMutex);
  // The handle that is already stored is kept; dlopen counts opens of the same library, so closing
  // ours leaves it loaded.
  if (gLibrary.references > 0) {  // loaded meanwhile by another thread
    ::dlclose(handle);
  } else {
    lib.references = 0;
    gLibrary = lib;
  }
  // Both branches end with this caller holding exactly one more reference.
  ++gLibrary.references;
  return true;
}

// Drops one reference; the last one unloads the library, which ends its thread.
void UnloadHookDll() {
  // The handle is taken and the state cleared under the lock, and dlclose runs after it is
  // released, so the library's teardown never runs with gLibraryMutex held.
  void* handle = nullptr;
  {
    std::lock_guard g(gLibraryMutex);
    // An unload without a matching load is ignored, so the count never goes below 0.
    if (gLibrary.references <= 0) return;
    if (--gLibrary.references > 0) return;
    handle = gLibrary.handle;
    gLibrary = {};
  }
  if (handle) ::dlclose(handle);
}

// Returns a copy so callers can use the function pointers without the lock; they stay valid while
// the caller's own reference keeps the library loaded.
HookLibrary library() {
  std::lock_guard g(gLibraryMutex);
  return gLibrary;
}

// ---- From the library's thread to the GUI thread ----

// One per kind of hook, for the life of the process (never freed, so a
// call the library started just before a Disable always finds it). The
// library holds at most one callback per kind, so one channel per kind
// serves every component.
struct HookChannel {
  // A channel's address is the context handed to the library, so the callback finds its kind and
  // owner through it.
  explicit HookChannel(bool kb) : keyboard(kb) {}
  const bool keyboard;
  std::mutex mutex;
  std::condition_variable changed;
  // The TuiHook whose Dispatch gets this kind's records; null while the hook of this kind is
  // disabled.
  TuiHook* owner = nullptr;   // written on the GUI thread, under mutex
  // A delivery carries the generation of its time; once this moves on, that delivery is dropped
  // and its waiting caller is released.
  uint64_t generation = 0;    // advances at every Enable and Disable of this kind
};

// Allocated with new and never deleted, so the context pointer stays valid even after static
// destructors run at exit.
HookChannel& channel(bool keyboard) {
  static HookChannel* kb = new HookChannel(true);
  static HookChannel* ms = new HookChannel(false);
  return keyboard ? *kb : *ms;
}

// Shared through a shared_ptr by the waiting library thread and the queued GUI lambda, so
// whichever finishes last frees it; both fields are written under the channel's mutex.
struct Decision {
  bool done = false;
  bool blocked = false;
};

// The library's record is valid only during its call, so it is copied by value into this union
// before it is queued.
union RecordCopy {
  UiKeyboardRecord keyboard;
  UiMouseRecord mouse;
};

// False when no application exists.
bool onGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// On the GUI thread: hand the record to the channel's owner, unless the hook
// was stopped or changed hands since the call was queued.
bool deliverOnGui(HookChannel& ch, uint64_t generation, int32_t code, uint32_t message, const RecordCopy& rec) {
  // The owner is read under the lock, but Dispatch runs with it released, because a user callback
  // may Enable or Disable, which take the same non-recursive mutex.
  TuiHook* owner = nullptr;
  {
    std::lock_guard g(ch.mutex);
    // E.g. a call queued at generation 5 that runs after DisableKeyboard made it 6 is dropped and
    // reports not swallowed.
    if (ch.generation != generation || !ch.owner) return false;
    owner = ch.owner;
  }
  return owner->Dispatch(ch.keyboard, code, message, ch.keyboard ? static_cast<const void*>(&rec.keyboard)
                                                                   : static_cast<const void*>(&rec.mouse));
}

// Any null argument passes the event untouched; the catch-all and noexcept keep every exception on
// this side of the C interface, where it becomes "not swallowed".
void HookProc(void* context, int32_t code, uint32_t message, const void* record, int32_t* blocked) noexcept {
  if (!context || !record || !blocked) return;
  try {
    HookChannel& ch = *static_cast<HookChannel*>(context);
    // Copied first, before anything that could outlive the library's call.
    RecordCopy rec{};
    if (ch.keyboard) std::memcpy(&rec.keyboard, record, sizeof rec.keyboard);
    else std::memcpy(&rec.mouse, record, sizeof rec.mouse);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no GUI thread to deliver to, and the event passes.
    if (!app) return;
    uint64_t generation = 0;
    {
      std::lock_guard g(ch.mutex);
      // No owner: the event passes without being queued.
      if (!ch.owner) return;
      generation = ch.generation;
    }
    // Called on the GUI thread (DeliverForTesting can do this), queueing and waiting would wait on
    // the thread itself, so Dispatch runs directly.
    if (onGuiThread()) {
      *blocked = deliverOnGui(ch, generation, code, message, rec) ? 1 : 0;
      return;
    }
    // Outlives this call when the wait times out, so the late lambda still has somewhere to write.
    auto decision = std::make_shared<Decision>();
    QMetaObject::invokeMethod(
        app,
        [&ch, generation, code, message, rec, decision] {
          const bool b = deliverOnGui(ch, generation, code, message, rec);
          {
            std::lock_guard g(ch.mutex);
            // Set under the mutex so the waiter's predicate sees done and blocked together.
            decision->done = true;
            decision->blocked = b;
          }
          ch.changed.notify_all();
        },
        Qt::QueuedConnection);
    // After a timeout the decision is discarded: the event passes even if the GUI thread later
    // chooses to block it.
    std::unique_lock lock(ch.mutex);
    // Ends at the decision, at a Disable or Enable of this kind, or after the
    // bound: a GUI thread that is busy never holds the desktop's input up for long.
    ch.changed.wait_for(lock, std::chrono::milliseconds(TuiHook::kDecisionTimeoutMs),
                        [&] { return decision->done || ch.generation != generation; });
    *blocked = decision->done && decision->blocked ? 1 : 0;
  } catch (...) {
    *blocked = 0;
  }
}

// ---- The desktop's key state ----

std::array<uint8_t, 256>& keyDownTable() {
  // Indexed by virtual key, 1 while down; shared by every TuiHook, seeded by EnableKeyboard and
  // updated by Dispatch on the GUI thread.
  static std::array<uint8_t, 256> table{};
  return table;
}

constexpr uint32_t kFlagExtended = UI_KB_FLAG_EXTENDED;
constexpr uint32_t kFlagUp = UI_KB_FLAG_UP;
constexpr uint32_t kMouseInjected = UI_MS_FLAG_INJECTED;

// The left and right Ctrl, Alt, Win and Shift virtual keys, the same pairs ComboKeyHookProc reads
// as modifiers.
bool isModifierKey(uint32_t vk) {
  switch (vk) {
    case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0x5B: case 0x5C: case 0xA0: case 0xA1:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Tables ----

std::string GetMouseButtonDescription(TMouseButtons button) {
  // A linear search; BUTTON_NONE or any other button not in the table gives an empty string.
  struct Row {
    TMouseButtons button;
    const char* text;
  };
  static constexpr Row rows[] = {
      {LCLICK, "Mouse Click"},         {RCLICK, "Mouse Right Click"}, {MCLICK, "Mouse Middle Click"},
      {XCLICK4, "Backward(Mouse) "},   {XCLICK5, "Forward(Mouse)"},    {WHEELUP, "Wheel up(Mouse)"},
      {WHEELDOWN, "Wheel Down(Mouse)"},
  };
  for (const Row& r : rows)
    if (r.button == button) return r.text;
  return {};
}

// State is 1 for a press and 0 for a release; wheel notches report 1. For X buttons the high word
// 1 or 2 picks the button, and for the wheel its sign does: mouseData 0xFF880000 gives 0xFF88, or
// -120, hence WHEELDOWN. Moves, the horizontal wheel and a zero delta give BUTTON_NONE.
void MouseMessageToButton(uint32_t message, uint32_t mouseData, TMouseButtons& button, int& state) {
  const uint16_t high = static_cast<uint16_t>(mouseData >> 16);
  button = BUTTON_NONE;
  state = 1;
  switch (message) {
    case 0x201: button = LCLICK; break;
    case 0x202: button = LCLICK; state = 0; break;
    case 0x204: button = RCLICK; break;
    case 0x205: button = RCLICK; state = 0; break;
    case 0x207: button = MCLICK; break;
    case 0x208: button = MCLICK; state = 0; break;
    case 0x20B:
    case 0x20C:
      button = high == 1 ? XCLICK4 : high == 2 ? XCLICK5 : BUTTON_NONE;
      state = message == 0x20B ? 1 : 0;
      break;
    case 0x20A: {
      const int16_t delta = static_cast<int16_t>(high);
      button = delta > 0 ? WHEELUP : delta < 0 ? WHEELDOWN : BUTTON_NONE;
      break;
    }
    default: break;
  }
}

// ---- Component ----

TuiHook::TuiHook(QObject* AOwner) : QObject(AOwner) {
  // When the load fails, FDLLLoaded stays false and every Enable and Disable of this object does
  // nothing; the worker starts either way.
  FDLLLoaded = LoadHookDll();
  FWorker = std::thread([this] { DataEventThreadExecute(); });
}

// Only the kinds this object owns are disabled, so another component's hook of the other kind
// keeps running.
TuiHook::~TuiHook() {
  // Our hooks end before the library can go: no callback is left pointing at us.
  for (bool kb : {true, false}) {
    HookChannel& ch = channel(kb);
    bool mine = false;
    {
      std::lock_guard g(ch.mutex);
      mine = ch.owner == this;
    }
    if (mine) {
      if (kb) DisableKeyboard();
      else DisableMouse();
    }
  }
  if (FDLLLoaded) UnloadHookDll();
  {
    // Set under the queue mutex so the worker's wait predicate cannot miss it.
    std::lock_guard g(FQueueMutex);
    FStop = true;
  }
  FQueueCondition.notify_all();
  if (FWorker.joinable()) FWorker.join();
}

// Several signals before the worker wakes collapse into one posted ProcessDataEvent, which is
// enough because that call takes the whole list.
void TuiHook::DataEventThreadExecute() {
  std::unique_lock lock(FQueueMutex);
  for (;;) {
    FQueueCondition.wait(lock, [this] { return FStop || FDataSignalled; });
    if (FStop) return;
    FDataSignalled = false;
    // Queued, never waited for: the destructor joins this thread on the GUI thread.
    QMetaObject::invokeMethod(this, [this] { ProcessDataEvent(); }, Qt::QueuedConnection);
  }
}

// The list is swapped out under the lock and the callbacks run without it, so the producers are
// never held up by a callback.
void TuiHook::ProcessDataEvent() {
  std::deque<TDataItem> items;
  {
    std::lock_guard g(FQueueMutex);
    items.swap(FRecordDataToProcessList);
  }
  for (const TDataItem& item : items) {
    // Kind 1 is a keyboard item; any other kind is taken as a mouse item.
    if (item.kind == 1) {
      if (OnRecordKeyboardMacroKey)
        OnRecordKeyboardMacroKey(item.key.nKeyType, item.key.nKeyValue, item.key.nKeyState,
                                 item.key.nKeyValueExtended, 0, {}, {}, FMacroKeyList);
    } else if (OnRecordMouseMacroKey) {
      OnRecordMouseMacroKey(item.mouse.nKeyType, item.mouse.MouseButton, item.mouse.nKeyState, item.mouse.X,
                            item.mouse.Y, 0, {}, {}, FMouseMacroKeyList);
    }
  }
}

// The order matters: the library's hook stops first, the generation moves on so that queued
// deliveries and waiting calls of the previous owner are dropped, the owner is set before the
// library starts calling, and the key table is seeded last.
void TuiHook::EnableKeyboard(KeyboardMode mode) {
  if (!FDLLLoaded) return;
  const HookLibrary lib = library();
  if (!lib.handle) return;
  lib.DisableKeyboardHook();
  HookChannel& ch = channel(true);
  {
    std::lock_guard g(ch.mutex);
    ++ch.generation;
    ch.owner = this;
  }
  // Wakes any HookProc still waiting on the old generation, which then lets its event pass.
  ch.changed.notify_all();
  FKeyboardMode = mode;
  // Keys already held when the hook starts (Ctrl of a combination, say).
  platform::QueryPressedVirtualKeys(keyDownTable());
  lib.EnableKeyboardHook(&HookProc, &ch, 0);
}

// Clears the owner whichever TuiHook held this kind; the destructor checks ownership before
// calling it.
void TuiHook::DisableKeyboard() {
  if (!FDLLLoaded) return;
  const HookLibrary lib = library();
  if (lib.handle) lib.DisableKeyboardHook();
  HookChannel& ch = channel(true);
  {
    std::lock_guard g(ch.mutex);
    ++ch.generation;
    ch.owner = nullptr;
  }
  ch.changed.notify_all();
  FKeyboardMode = KeyboardMode::Idle;
}

// The same sequence as EnableKeyboard, without seeding the key table.
void TuiHook::EnableMouse(MouseMode mode) {
  if (!FDLLLoaded) return;
  const HookLibrary lib = library();
  if (!lib.handle) return;
  lib.DisableMouseHook();
  HookChannel& ch = channel(false);
  {
    std::lock_guard g(ch.mutex);
    ++ch.generation;
    ch.owner = this;
  }
  ch.changed.notify_all();
  FMouseMode = mode;
  lib.EnableMouseHook(&HookProc, &ch, 0);
}

void TuiHook::DisableMouse() {
  if (!FDLLLoaded) return;
  const HookLibrary lib = library();
  if (lib.handle) lib.DisableMouseHook();
  HookChannel& ch = channel(false);
  {
    std::lock_guard g(ch.mutex);
    ++ch.generation;
    ch.owner = nullptr;
  }
  ch.changed.notify_all();
  FMouseMode = MouseMode::Idle;
}

void TuiHook::RecordKeyboardSingleKey() { EnableKeyboard(KeyboardMode::SingleKey); }
void TuiHook::StopRecordKeyboardSingleKey() { DisableKeyboard(); }
void TuiHook::StopHookKeyboard() { DisableKeyboard(); }

// Resetting after the Enable still comes before any event, because records reach Dispatch only on
// this same GUI thread.
void TuiHook::RecordKeyboardComboKey() {
  EnableKeyboard(KeyboardMode::Combo);
  FHaveLastKeyboardCombo = false;
  FLastTimeKeyboardCombo = 0;
}

void TuiHook::StopRecordKeyboardComboKey() {
  DisableKeyboard();
  FHaveLastKeyboardCombo = false;
  FLastTimeKeyboardCombo = 0;
}

// Cleared before the Enable so the first recorded event starts a fresh list.
void TuiHook::RecordKeyboardMacroKey() {
  FMacroKeyList.clear();
  FHaveLastKeyboardMacro = false;
  FLastTimeKeyboardMacro = 0;
  EnableKeyboard(KeyboardMode::Macro);
}

// A zero vkCode in FLastMacroKey marks that no key has been seen yet.
void TuiHook::RecordKeyboardMacroKeyEx() {
  FLastMacroKey = {};
  FTotalMacroTime = 0;
  FAllKeyState = {};
  FMacroKeyList.clear();
  EnableKeyboard(KeyboardMode::MacroEx);
}

// The callback sees the finished list before it is cleared; StopRecordKeyboardMacroKeyEx ends the
// same way.
void TuiHook::StopRecordKeyboardMacroKey() {
  DisableKeyboard();
  if (OnStopRecordKeyboardMacroKey) OnStopRecordKeyboardMacroKey(FMacroKeyList);
  FMacroKeyList.clear();
}

void TuiHook::StopRecordKeyboardMacroKeyEx() { StopRecordKeyboardMacroKey(); }

void TuiHook::RecordMouseMacro() {
  FMouseMacroKeyList.clear();
  EnableMouse(MouseMode::MouseMacro);
  FHaveLastMouseMacro = false;
  FLastTimeMouseMacro = 0;
}

// The list is left as recorded; the next RecordMouseMacro clears it.
void TuiHook::StopRecordMouseMacro() {
  DisableMouse();
  if (OnStopRecordMouseMacroKey) OnStopRecordMouseMacroKey(FMouseMacroKeyList);
}

void TuiHook::StartHookKeyboard() { EnableKeyboard(KeyboardMode::Intercept); }
void TuiHook::StartHookMouse() { EnableMouse(MouseMode::Intercept); }
void TuiHook::StopHookMouse() { DisableMouse(); }

// Null objects are ignored; the order of adding matters, since the interceptors stop at the first
// matching entry.
void TuiHook::AddKeyboardHookObject(std::unique_ptr<TKeyBoardHookDetailObject> AObject) {
  if (AObject) FKeyboardHookObjectList.push_back(std::move(AObject));
}
void TuiHook::AddMouseHookObject(std::unique_ptr<TMouseHookDetailObject> AObject) {
  if (AObject) FMouseHookObjectList.push_back(std::move(AObject));
}
void TuiHook::RemoveAllKeyboardHookObject() { FKeyboardHookObjectList.clear(); }
void TuiHook::RemoveAllMouseHookObject() { FMouseHookObjectList.clear(); }

// Any key outside 0..255 reads as up.
bool TuiHook::GetKeyState(uint32_t vk) { return vk < 256 && keyDownTable()[vk] != 0; }

THookSourceFactory TuiHook::Factory() {
  return [](QObject* owner) -> std::unique_ptr<THookSource> { return std::make_unique<TuiHook>(owner); };
}

// Used only when the library is next actually loaded; while any reference holds it, the loaded
// copy stays.
void TuiHook::SetLibraryPath(std::string path) {
  std::lock_guard g(gLibraryMutex);
  gLibraryPath = std::move(path);
}

// Replaces the message box or stderr line of reportError.
void TuiHook::SetErrorReporter(std::function<void(const std::string&, const std::string&)> reporter) {
  gErrorReporter = std::move(reporter);
}

// Looks up any further symbol, such as SetMouseWheelRoad, in the library that is held; nullptr
// when none is. The pointer is valid only while a reference keeps the library loaded.
void* TuiHook::LibrarySymbol(const char* name) {
  std::lock_guard g(gLibraryMutex);
  if (gLibrary.references <= 0 || !gLibrary.handle) return nullptr;
  return ::dlsym(gLibrary.handle, name);
}

// Runs HookProc on the calling thread; from the GUI thread that means a direct Dispatch.
bool TuiHook::DeliverForTesting(bool keyboard, uint32_t message, const void* record) {
  int32_t blocked = 0;
  HookProc(&channel(keyboard), 0, message, record, &blocked);
  return blocked != 0;
}

// ---- Dispatch, on the GUI thread ----

bool TuiHook::Dispatch(bool keyboard, int32_t code, uint32_t message, const void* record) {
  // The key table is updated before the mode handler runs, so ComboKeyHookProc already sees
  // modifiers held with the key; e.g. a press of 0xA2 writes 1 at index 0xA2 and its release
  // writes 0.
  if (keyboard) {
    TKBDLLHOOKSTRUCT r;
    std::memcpy(&r, record, sizeof r);
    if (r.vkCode > 255) return false;  // no virtual key; our tables stop at 255
    keyDownTable()[r.vkCode] = (r.flags & kFlagUp) ? 0 : 1;
    switch (FKeyboardMode) {
      case KeyboardMode::SingleKey: return SingleKeyHookProc(r);
      case KeyboardMode::Combo: return ComboKeyHookProc(r);
      case KeyboardMode::Macro: return MacroKeyHookProc(r);
      case KeyboardMode::MacroEx: return MacroKeyExHookProc(r);
      case KeyboardMode::Intercept: return KeyboardHookProc(code, r);
      case KeyboardMode::Idle: return false;
    }
    return false;
  }
  TMSLLHOOKSTRUCT r;
  std::memcpy(&r, record, sizeof r);
  switch (FMouseMode) {
    case MouseMode::MouseMacro: return MouseMacroHookProc(message, r);
    case MouseMode::Intercept: return MouseHookProc(message, r);
    case MouseMode::Idle: return false;
  }
  return false;
}

// The callback decides alone whether the key is swallowed.
bool TuiHook::SingleKeyHookProc(const TKBDLLHOOKSTRUCT& r) {
  if (!OnRecordKeyboardSingleKey) return false;
  const int state = (r.flags & kFlagUp) ? 0 : 1;
  const int extended = (r.flags & kFlagExtended) ? 1 : 0;
  bool blocked = false;
  OnRecordKeyboardSingleKey(static_cast<int>(r.vkCode), r.scanCode, state, extended,
                            VKToKeyDescription(r.vkCode, extended), blocked);
  return blocked;
}

// The second callback is used only when the first is empty. Releases and modifiers pass; every
// other press is swallowed. Two keys pressed within 100 ms form a pair: A at 1000 and B at 1080
// give A+B, or "Ctrl+A+B" with Ctrl held, while C at 1300 starts over with C alone.
bool TuiHook::ComboKeyHookProc(const TKBDLLHOOKSTRUCT& r) {
  const bool variant2 = !OnRecordKeyboardComboKey && static_cast<bool>(OnRecordKeyboardComboKey2);
  if (!OnRecordKeyboardComboKey && !variant2) return false;
  if (r.flags & kFlagUp) return false;
  if (isModifierKey(r.vkCode)) return false;  // modifiers go on to the desktop
  const uint16_t vk = static_cast<uint16_t>(r.vkCode);
  const uint16_t ext = (r.flags & kFlagExtended) ? 1 : 0;

  FComboKeyString.clear();
  uint16_t modifier = 0;
  TCOMBOKEY& c = FComboKeyInfo;
  // A completed pair is cleared, so the next key starts a new pair.
  if (c.nKeyValue1 != 0 && c.nKeyValue2 != 0) {
    c.nKeyValue1 = c.nKeyValue1Extended = c.nKeyValue2 = c.nKeyValue2Extended = 0;
    c.nScanKey1 = c.nScanKey2 = 0;
  }
  auto down = [](uint32_t a, uint32_t b) { return GetKeyState(a) || GetKeyState(b); };
  if (down(0xA2, 0xA3)) { modifier |= 2; FComboKeyString += "Ctrl+"; }
  if (down(0xA4, 0xA5)) { modifier |= 1; FComboKeyString += "Alt+"; }
  if (down(0x5B, 0x5C)) { modifier |= 8; FComboKeyString += "Win+"; }
  if (down(0xA0, 0xA1)) { modifier |= 4; FComboKeyString += "Shift+"; }
  c.nModifier = modifier;

  // Inclusive window: a gap of exactly 100 ms still pairs the keys.
  const bool within = FHaveLastKeyboardCombo && static_cast<uint32_t>(r.time - FLastTimeKeyboardCombo) <= 100;
  if (!within) {
    c.nKeyValue1 = vk;
    c.nKeyValue1Extended = ext;
    c.nScanKey1 = r.scanCode;
    c.nKeyValue2 = c.nKeyValue2Extended = 0;
    c.nScanKey2 = 0;
  } else if (c.nKeyValue1 == 0) {
    c.nKeyValue1 = vk;
    c.nKeyValue1Extended = ext;
    c.nScanKey1 = r.scanCode;
  } else if (c.nKeyValue2 == 0) {
    // The same key again, as from auto-repeat, restarts with it as the first key instead of
    // pairing it with itself.
    if (vk != c.nKeyValue1 || ext != c.nKeyValue1Extended) {
      c.nKeyValue2 = vk;
      c.nKeyValue2Extended = ext;
      c.nScanKey2 = r.scanCode;
    } else {
      c.nKeyValue1 = vk;
      c.nKeyValue1Extended = ext;
      c.nScanKey1 = r.scanCode;
      c.nKeyValue2 = c.nKeyValue2Extended = 0;
      c.nScanKey2 = 0;
    }
  }
  FLastTimeKeyboardCombo = r.time;
  FHaveLastKeyboardCombo = true;

  // The callback runs only when there is a first key with a non-empty description.
  if (c.nKeyValue1 != 0) {
    std::string text = VKToKeyDescription(c.nKeyValue1, c.nKeyValue1Extended);
    if (c.nKeyValue2 != 0) {
      text += '+';
      text += VKToKeyDescription(c.nKeyValue2, c.nKeyValue2Extended);
    }
    if (!text.empty()) {
      FComboKeyString += text;
      if (!variant2)
        OnRecordKeyboardComboKey(c.nKeyValue1, c.nKeyValue1Extended, c.nKeyValue2, c.nKeyValue2Extended,
                                 c.nModifier, FComboKeyString);
      else
        OnRecordKeyboardComboKey2(c.nKeyValue1, static_cast<int>(c.nScanKey1), c.nKeyValue1Extended, c.nKeyValue2,
                                  static_cast<int>(c.nScanKey2), c.nKeyValue2Extended, c.nModifier,
                                  FComboKeyString);
    }
  }
  return true;
}

// Every key event is appended, repeats included, and swallowed. The gap since the previous event
// becomes a delay item only when it is over 10 and under 2000 ms: 50 ms gives a delay of 50, while
// 5 or 3000 ms give none but still move the last time on. The first event only sets that time.
bool TuiHook::MacroKeyHookProc(const TKBDLLHOOKSTRUCT& r) {
  if (!OnRecordKeyboardMacroKey) return false;
  const int state = (r.flags & kFlagUp) ? 0 : 1;
  const int extended = (r.flags & kFlagExtended) ? 1 : 0;
  if (!FHaveLastKeyboardMacro) {
    FLastTimeKeyboardMacro = r.time;
    FHaveLastKeyboardMacro = true;
  } else {
    const uint32_t gap = r.time - FLastTimeKeyboardMacro;
    if (gap > 10 && gap < 2000) {
      TMACROKEYHOOK d;
      d.nKeyType = 0;
      d.nKeyValue = static_cast<uint16_t>(gap);
      FMacroKeyList.push_back(d);
      OnRecordKeyboardMacroKey(0, static_cast<int>(gap), 0, 0, r.time, std::to_string(gap), "ms", FMacroKeyList);
    }
    FLastTimeKeyboardMacro = r.time;
  }
  TMACROKEYHOOK k;
  k.nKeyType = 1;
  k.nKeyState = static_cast<uint16_t>(state);
  k.nKeyValue = static_cast<uint16_t>(r.vkCode);
  k.nKeyValueExtended = static_cast<uint16_t>(extended);
  FMacroKeyList.push_back(k);
  OnRecordKeyboardMacroKey(1, static_cast<int>(r.vkCode), state, extended, r.time,
                           VKToKeyDescription(r.vkCode, extended), state ? "Down" : "Up", FMacroKeyList);
  return true;
}

bool TuiHook::MacroKeyExHookProc(const TKBDLLHOOKSTRUCT& r) {
  // Once the list has grown past kMacroExLimit, events pass unrecorded and the callback is no
  // longer called.
  if (!OnRecordKeyboardMacroKeyEx || FMacroKeyList.size() > kMacroExLimit) return false;
  const int state = (r.flags & kFlagUp) ? 0 : 1;
  const int extended = (r.flags & kFlagExtended) ? 1 : 0;
  const uint32_t vk = r.vkCode;
  bool delayDue = false;
  constexpr uint32_t kSameBits = kFlagExtended | kFlagUp;
  // The first key has nothing before it, so it gets no delay.
  if (FLastMacroKey.vkCode == 0) {
    FLastMacroKey = r;
    FTotalMacroTime = 0;
  } else {
    const uint32_t gap = r.time - FLastMacroKey.time;
    const bool same = FLastMacroKey.vkCode == vk && (FLastMacroKey.flags & kSameBits) == (r.flags & kSameBits);
    if (same && state == 1) {
      // An auto-repeat: the hold keeps counting from the first press.
      FTotalMacroTime = gap;
    } else {
      FTotalMacroTime = gap;
      FLastMacroKey = r;
      delayDue = true;
      // A release clears the held mark, so the release itself is recorded below.
      if (state == 0) FAllKeyState[extended][vk] = 0;
    }
  }
  // The delay is capped to fit the 16-bit value: a gap of 70000 ms is stored as 65535.
  if (delayDue && FTotalMacroTime > 0) {
    if (FTotalMacroTime > 65535) FTotalMacroTime = 65535;
    TMACROKEYHOOK d;
    d.nKeyType = 0;
    d.nKeyValue = static_cast<uint16_t>(FTotalMacroTime);
    FMacroKeyList.push_back(d);
  }
  // A key already marked down is not recorded again, so auto-repeats add no items; its release is
  // recorded because it cleared the mark above.
  if (FAllKeyState[extended][vk] != 1) {
    if (state == 1) FAllKeyState[extended][vk] = 1;
    TMACROKEYHOOK k;
    k.nKeyType = 1;
    k.nKeyState = static_cast<uint16_t>(state);
    k.nKeyValue = static_cast<uint16_t>(vk);
    k.nKeyValueExtended = static_cast<uint16_t>(extended);
    FMacroKeyList.push_back(k);
    OnRecordKeyboardMacroKeyEx(1, static_cast<int>(vk), state, extended, r.time, FTotalMacroTime,
                               VKToKeyDescription(vk, extended), state ? "Down" : "Up", FMacroKeyList);
  }
  return true;
}

// Hook codes other than 0 pass. OnHookKeyboardAllKey may set blocked first; the list is then
// searched in order, an entry with KeyboardVKKey -1 ends the search, and the first entry matching
// by virtual key or by scan code with the same extended bit forces blocking when its block is 1
// before OnHookKeyboardKey is called, which can still change it.
bool TuiHook::KeyboardHookProc(int32_t code, const TKBDLLHOOKSTRUCT& r) {
  if (code != 0) return false;
  const int state = (r.flags & kFlagUp) ? 0 : 1;
  const int extended = (r.flags & kFlagExtended) ? 1 : 0;
  bool blocked = false;
  if (OnHookKeyboardAllKey) OnHookKeyboardAllKey(static_cast<int>(r.vkCode), state, extended, blocked, r.scanCode);
  if (OnHookKeyboardKey) {
    for (const auto& obj : FKeyboardHookObjectList) {
      const TKeyBoardHookDetail& d = obj->FKeyBoardHookDetail;
      if (d.KeyboardVKKey == -1) break;
      const bool byVk = d.KeyboardVKKey != 0 && static_cast<uint32_t>(d.KeyboardVKKey) == r.vkCode &&
                        d.KeyExtended == extended;
      const bool byScan = d.KeyboardSCANKey != 0 && static_cast<uint32_t>(d.KeyboardSCANKey) == r.scanCode &&
                          d.KeyExtended == extended;
      if (byVk || byScan) {
        if (d.block == 1) blocked = true;
        OnHookKeyboardKey(static_cast<int>(r.vkCode), state, extended, blocked, r.scanCode);
        break;
      }
    }
  }
  return blocked;
}

// Never swallows; injected events are ignored. Coordinates are cut to 16 bits, so x = -5 is stored
// as 65531. After the first event, each event adds a timing item with its gap capped at 65535, and
// a button item carries the same gap.
bool TuiHook::MouseMacroHookProc(uint32_t message, const TMSLLHOOKSTRUCT& r) {
  if (!OnRecordMouseMacroKey || (r.flags & kMouseInjected)) return false;
  TMouseButtons button = BUTTON_NONE;
  int state = 1;
  MouseMessageToButton(message, r.mouseData, button, state);
  const uint16_t x = static_cast<uint16_t>(r.x);
  const uint16_t y = static_cast<uint16_t>(r.y);
  uint32_t gap = 0;
  if (!FHaveLastMouseMacro) {
    FLastTimeMouseMacro = r.time;
    FHaveLastMouseMacro = true;
  } else if (static_cast<int32_t>(r.time - FLastTimeMouseMacro) < 0) {
    // Earlier than the previous event (modular, so a wrap is not "earlier").
    FLastTimeMouseMacro = r.time;
    return false;
  } else {
    gap = r.time - FLastTimeMouseMacro;
    FLastTimeMouseMacro = r.time;
    TMOUSEMACROKEY d;
    d.X = x;
    d.Y = y;
    d.TimeValue = static_cast<uint16_t>(gap > 65535 ? 65535 : gap);
    FMouseMacroKeyList.push_back(d);
    OnRecordMouseMacroKey(0, BUTTON_NONE, 0, x, y, r.time, std::to_string(gap), "ms", FMouseMacroKeyList);
  }
  if (button != BUTTON_NONE) {
    TMOUSEMACROKEY b;
    b.nKeyType = 1;
    b.nKeyState = static_cast<uint16_t>(state);
    b.MouseButton = button;
    b.X = x;
    b.Y = y;
    b.TimeValue = static_cast<uint16_t>(gap > 65535 ? 65535 : gap);
    FMouseMacroKeyList.push_back(b);
    OnRecordMouseMacroKey(1, button, state, x, y, r.time, GetMouseButtonDescription(button), state ? "Down" : "Up",
                          FMouseMacroKeyList);
  }
  return false;
}

// Moves are reported but never swallowed, and injected events pass without being seen. exValue is
// the signed high word: +120 or -120 for a wheel notch, 1 or 2 for an X button.
bool TuiHook::MouseHookProc(uint32_t message, const TMSLLHOOKSTRUCT& r) {
  const bool injected = (r.flags & kMouseInjected) != 0;
  if (message == 0x200) {
    if (OnHookMouseMove && !injected) OnHookMouseMove(r.x, r.y, r.time);
    return false;
  }
  if (injected) return false;  // our own replacement events among them
  TMouseButtons button = BUTTON_NONE;
  int state = 1;
  MouseMessageToButton(message, r.mouseData, button, state);
  const uint16_t high = static_cast<uint16_t>(r.mouseData >> 16);
  int16_t exValue = 0;
  if (message == 0x20A) exValue = static_cast<int16_t>(high);
  else if (message == 0x20B || message == 0x20C) exValue = static_cast<int16_t>(high);
  bool blocked = false;
  if (OnHookMouseAllButton) OnHookMouseAllButton(button, state, exValue, blocked);
  // Messages 0x200..0x20F map to one bit each, 1 << (message - 0x200): 0x204, the right press,
  // gives 1 << 4.
  if (OnHookMouseButton && message >= 0x200 && message - 0x200 <= 15) {
    const auto bit = static_cast<TMouseButtonStateSet>(1u << (message - 0x200));
    for (const auto& obj : FMouseHookObjectList) {
      const TMouseHookDetail& d = obj->FMouseHookDetail;
      // The first entry with this message's bit and a MouseButton not below this button ends the
      // search; OnHookMouseButton runs only when the entry's ModifiedFunction differs from the
      // button.
      if ((d.MouseStateSet & bit) && d.MouseButton >= button) {
        if (d.ModifiedFunction != button) OnHookMouseButton(button, state, blocked);
        break;
      }
    }
  }
  return blocked;
}
