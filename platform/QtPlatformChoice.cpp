#include "platform/QtPlatformChoice.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ProgramOptions.h"

namespace platform {

namespace {
bool waylandSession(const std::function<std::string(const char* name)>& env) {
  return env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").empty();
}

std::string processEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether Qt's own plugin folder holds the Wayland platform (Debian's
// qt6-wayland); asking for a missing plugin costs a warning on stderr.
bool haveWaylandPlugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

bool xDisplayOpens(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}
}  // namespace

std::string qtPlatformFor(const std::function<std::string(const char* name)>& env) {
  // Qt, too, takes an empty QT_QPA_PLATFORM for an unset one.
  if (!env("QT_QPA_PLATFORM").empty()) return {};
  if (!waylandSession(env) || env("DISPLAY").empty()) return {};
  return "xcb";
}

std::string displayProblemFor(const std::function<std::string(const char* name)>& env,
                              const std::function<bool(const std::string& display)>& canOpenX) {
  const std::string chosen = env("QT_QPA_PLATFORM");
  // "xcb" or "xcb:<options>" is X; any other plugin the user named is theirs.
  if (!chosen.empty() && chosen != "xcb" && chosen.rfind("xcb:", 0) != 0) return {};
  const std::string display = env("DISPLAY");
  if (display.empty()) {
    if (waylandSession(env))
      return "no X display: this Wayland session has no XWayland (DISPLAY is not set); "
             "the programs need XWayland or an X session";
    return "no X display (DISPLAY is not set); the programs need an X session, or XWayland under Wayland";
  }
  if (!canOpenX(display)) return "cannot open the X display \"" + display + "\"";
  return {};
}

PlatformWithoutX qtPlatformAllowingNoX(const std::function<std::string(const char* name)>& env,
                                       const std::function<bool(const std::string& display)>& canOpenX,
                                       bool waylandPlugin) {
  PlatformWithoutX result;
  const std::string display = env("DISPLAY");
  result.x = !display.empty() && canOpenX(display);
  if (!env("QT_QPA_PLATFORM").empty()) return result;  // the user's choice
  if (result.x) {
    result.plugin = qtPlatformFor(env);
    return result;
  }
  // Qt tries the plugins of the list in turn.
  result.plugin = waylandSession(env) && waylandPlugin ? "wayland;offscreen" : "offscreen";
  return result;
}

QtArguments::QtArguments(int argc, char** argv, const std::string& platform, bool xDisplay) : xDisplay_(xDisplay) {
  for (int i = 0; i < argc; ++i) strings_.emplace_back(argv[i]);
  if (!platform.empty()) {
    // After the program's name, before its own arguments.
    const auto at = strings_.begin() + (strings_.empty() ? 0 : 1);
    strings_.insert(at, {"-platform", platform});
  }
  for (auto& s : strings_) pointers_.push_back(s.data());
  argc_ = int(pointers_.size());
  pointers_.push_back(nullptr);
}

std::optional<QtArguments> prepareQtPlatform(const char* program, int argc, char** argv, XDisplayNeed need) {
  // Qt's -platform and -display on the command line win over the
  // environment, for Qt and so for the choice and the check here.
  const CommandLine given = readCommandLine(argc, argv);
  const auto env = [&given](const char* name) {
    if (!given.platform.empty() && std::strcmp(name, "QT_QPA_PLATFORM") == 0) return given.platform;
    if (!given.display.empty() && std::strcmp(name, "DISPLAY") == 0) return given.display;
    return processEnv(name);
  };
  if (need == XDisplayNeed::Optional) {
    const PlatformWithoutX choice = qtPlatformAllowingNoX(env, xDisplayOpens, haveWaylandPlugin());
    // An X platform the user named still needs its display.
    if (!choice.x && !env("QT_QPA_PLATFORM").empty()) {
      const std::string problem = displayProblemFor(env, [](const std::string&) { return false; });
      if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
        return std::nullopt;
      }
    }
    return std::optional<QtArguments>(std::in_place, argc, argv, choice.plugin, choice.x);
  }
  const std::string problem = displayProblemFor(env, xDisplayOpens);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return std::nullopt;
  }
  return std::optional<QtArguments>(std::in_place, argc, argv, qtPlatformFor(env), true);
}

}  // namespace platform
