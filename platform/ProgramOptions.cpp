/*
 * Reads the command line and answers it. readCommandLine walks the arguments once: it accepts
 * -h/--help and --version anywhere, passes Qt's own options by name, and stops at the first
 * argument it cannot place with a Refused request and a one-sentence reason. answerCommandLine
 * turns the request into output and a status. Run gives nullopt, Refused writes one stderr line
 * and gives 2, and Version or Help print on stdout and give 0, or 1 when flushing stdout fails. Of
 * Qt's values, only -platform and -display are kept.
 */
#include "platform/ProgramOptions.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef MOUSE_VERSION
#error "MOUSE_VERSION is set by the build"
#endif

namespace platform {

namespace {

// The options Qt's application object and its xcb platform take from the
// command line (Qt 6), with or without a value in the next argument.
constexpr std::string_view kQtWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "style", "stylesheet", "display",
    "name", "visual"};
constexpr std::string_view kQtFlags[] = {"reverse", "testability", "widgetcount", "nograb", "dograb"};
// Those Qt also takes as "-NAME=VALUE".
constexpr std::string_view kQtJoined[] = {"style", "stylesheet", "qmljsdebugger"};

// A linear scan whose array length N is deduced from the list passed, so every list above works
// without a count.
template <std::size_t N>
bool among(std::string_view name, const std::string_view (&list)[N]) {
  for (std::string_view n : list)
    if (n == name) return true;
  return false;
}

}  // namespace

std::string programVersion() { return MOUSE_VERSION; }

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  bool help = false;
  bool version = false;
  // Returns a copy of c marked Refused, so each refusal below ends the loop at once.
  const auto refuse = [&c](std::string why) {
    c.request = CommandLine::Request::Refused;
    c.refusal = std::move(why);
    return c;
  };
  for (int i = 1; i < argc; ++i) {
    // A null entry reads as empty and is then refused as an unexpected argument.
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      help = true;
      continue;
    }
    if (arg == "--version") {
      version = true;
      continue;
    }
    // A lone "-" or any word without a leading dash, such as "file.txt", ends the reading here.
    if (arg.size() < 2 || arg[0] != '-') return refuse("unexpected argument \"" + std::string(arg) + "\"");
    // Qt reads "--name" as "-name".
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    // "-style=Fusion" gives name "style=Fusion", with eq at 5 and the prefix "style" in kQtJoined,
    // so it is passed on; "-platform=xcb" is refused, because platform is not taken joined.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      if (among(name.substr(0, eq), kQtJoined)) continue;
      return refuse("unknown option " + std::string(arg));
    }
    if (among(name, kQtFlags)) continue;
    if (!among(name, kQtWithValue)) return refuse("unknown option " + std::string(arg));
    // The value is consumed by ++i, so "-title -x" takes "-x" as the title rather than as an
    // option.
    if (i + 1 >= argc || !argv[i + 1]) return refuse("option " + std::string(arg) + " needs a value");
    const std::string value = argv[++i];
    if (name == "platform") c.platform = value;
    if (name == "display") c.display = value;
  }
  // Help wins over version, but only when no refusal returned earlier.
  if (help)
    c.request = CommandLine::Request::Help;
  else if (version)
    c.request = CommandLine::Request::Version;
  return c;
}

std::optional<int> answerCommandLine(const char* program, const char* about, int argc, const char* const* argv) {
  const CommandLine c = readCommandLine(argc, argv);
  switch (c.request) {
    case CommandLine::Request::Run:
      return std::nullopt;
    case CommandLine::Request::Refused:
      std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", program, c.refusal.c_str(), program);
      return 2;
    case CommandLine::Request::Version:
      std::printf("%s %s\n", program, programVersion().c_str());
      // A failed flush, such as a closed stdout or a full disk, turns success into status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Request::Help:
      break;
  }
  std::printf(
      "usage: %s [OPTION]...\n"
      "%s\n"
      "\n"
      "  -h, --help              print this help and end\n"
      "      --version           print the version and end\n"
      "\n"
      "Qt's own options are passed on to Qt, among them:\n"
      "  -platform NAME          the platform plugin (xcb, offscreen, ...), as QT_QPA_PLATFORM\n"
      "  -display DISPLAY        the X display, as DISPLAY\n"
      "  -style NAME, -stylesheet FILE, -reverse, -qwindowgeometry GEOMETRY,\n"
      "  -qwindowtitle TITLE, -platformtheme NAME, -plugin NAME, -session ID\n"
      "\n"
      "With MOUSE_EMULATOR naming the socket of mouse-emulator, the program talks\n"
      "to the emulated mouse instead of the mice listed in config.ini. With\n"
      "QT_LOGGING_RULES=mouse.trace=true it also writes its traces to standard error:\n"
      "the mouse's readers starting and ending, and each button report.\n",
      program, about);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace platform
