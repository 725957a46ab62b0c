#pragma once
// The real libuiHook.so, loaded with dlopen as a host loads it (the tests'
// MOUSE_HOOK_LIBRARY), and its entry points.
#include "hooklib/uiHookApi.h"

#include <dlfcn.h>

#include <cstdint>

namespace hooktest {

// The test's look at the library's moments (UiHookTestSetProbe); each test
// says what its stages are.
using ProbeFn = void (*)(void*, int32_t);
using SetProbeFn = void (*)(ProbeFn, void*);

// Unloaded as it goes, with whatever hook is still on: the last dlclose
// joins the library's thread, as when a host unloads it. A test whose
// objects the library's calls may reach calls quiet() first.
struct LoadedLibrary {
  LoadedLibrary() : handle(::dlopen(MOUSE_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) return;
    enableKeyboard = symbol<UiEnableHookFn>("EnableKeyboardHook");
    disableKeyboard = symbol<UiDisableHookFn>("DisableKeyboardHook");
    enableMouse = symbol<UiEnableHookFn>("EnableMouseHook");
    disableMouse = symbol<UiDisableHookFn>("DisableMouseHook");
    setRoad = symbol<UiSetMouseWheelRoadFn>("SetMouseWheelRoad");
    takeDropped = symbol<UiTakeDroppedWheelNotchesFn>("TakeDroppedWheelNotches");
    setProbe = symbol<SetProbeFn>("UiHookTestSetProbe");
  }
  ~LoadedLibrary() {
    if (handle) ::dlclose(handle);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Every entry point there, the test probe's too.
  bool loaded() const {
    return handle && enableKeyboard && disableKeyboard && enableMouse && disableMouse && setRoad && takeDropped &&
           setProbe;
  }
  // No probe and no hook left on: nothing of the test is called any more.
  void quiet() const {
    if (setProbe) setProbe(nullptr, nullptr);
    if (disableKeyboard) disableKeyboard();
    if (disableMouse) disableMouse();
  }

  void* handle = nullptr;
  UiEnableHookFn enableKeyboard = nullptr;
  UiDisableHookFn disableKeyboard = nullptr;
  UiEnableHookFn enableMouse = nullptr;
  UiDisableHookFn disableMouse = nullptr;
  UiSetMouseWheelRoadFn setRoad = nullptr;
  UiTakeDroppedWheelNotchesFn takeDropped = nullptr;
  SetProbeFn setProbe = nullptr;

 private:
  template <typename Fn>
  Fn symbol(const char* name) const {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
  }
};

// Quiet before it is unloaded: for tests that never mean to unload it with
// a hook on.
struct QuietLibrary : LoadedLibrary {
  QuietLibrary() = default;
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;
  ~QuietLibrary() { quiet(); }
};

}  // namespace hooktest
