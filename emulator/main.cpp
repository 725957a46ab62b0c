// mouse-emulator: the emulated gaming mouse and its remote control.
//
//   mouse-emulator serve [--mice N] [--blank] [--uhid] [--driver-dir DIR] [--driver-name NAME]
//   mouse-emulator [--device N] peek ADDR LEN | poke ADDR HEX | press N | dpi LEVEL |
//                  mode SLOT | unplug | plug | log | clear-log | led | fail-next N |
//                  raw HEX | reset [--blank] | driver-log |
//                  key VK down|up | wheel up|down | button N down|up | input-log |
//                  pointer [--dx N] [--dy N] [--wheel N] [--buttons MASK]
//
// The socket is --socket PATH, else $MOUSE_EMULATOR, else
// $XDG_RUNTIME_DIR/mouse-emulator.sock. Numbers are decimal or 0x-hex.

#include "emulator/ControlClient.h"
#include "emulator/EmulatorServer.h"
#include "emulator/UhidBridge.h"
#include "platform/FilterDriverProtocol.h"
#include "platform/ProgramOptions.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using emulator::ControlClient;

// Printed whole only for --help or -h. Errors print a single line through usage() instead.
const char* kUsage =
    "usage: mouse-emulator [--socket PATH] [--device N] COMMAND [ARGS]\n"
    "  --version                    print the version\n"
    "  serve [--mice N] [--blank] [--uhid] [--driver-dir DIR] [--driver-name NAME]\n"
    "                               serve the emulated mouse (N = 1..8 mice) and its\n"
    "                               filter driver (DIR defaults to $MOUSE_DRIVER_DIR,\n"
    "                               else the runtime folder; NAME to zovadrv00001);\n"
    "                               --uhid: each mouse also a kernel HID device\n"
    "                               through /dev/uhid (needs access to it)\n"
    "  peek ADDR LEN                print LEN bytes of memory at ADDR in hex\n"
    "  poke ADDR HEX                write bytes (hex, e.g. 0104ff) at ADDR\n"
    "  press N                      button N (1..24): report 7, then the zero report\n"
    "  dpi LEVEL                    DPI level 0..3, the configurator's \"DPI1\" to\n"
    "                               \"DPI4\" (dpi 2 is \"DPI3\"): report 8 kind 2\n"
    "  mode SLOT                    hardware mode 0 or 1, the configurator's \"Mode 1\"\n"
    "                               or \"Mode 2\" (mode 1 is \"Mode 2\"): report 8 kind 1\n"
    "  raw HEX                      send one input report as given\n"
    "  pointer [--dx N] [--dy N] [--wheel N] [--buttons MASK]\n"
    "                               the mouse collection's report 1: a move, wheel\n"
    "                               notches (N = -127..127, default 0; wheel up is\n"
    "                               positive) and the buttons held (MASK = 0..31: 1 left,\n"
    "                               2 right, 4 middle, 8 back, 16 forward); through\n"
    "                               --uhid it reaches the kernel's input devices\n"
    "  unplug | plug                remove or attach the mouse\n"
    "  fail-next N                  make the next N feature transfers fail\n"
    "  reset [--blank]              memory back to the factory image (or zeros)\n"
    "  log | clear-log              print or clear the wire log (and the driver log);\n"
    "                               each line starts with t=MS since the emulator started\n"
    "  driver-log                   requests the filter driver received: code, bytes\n"
    "  led                          the LED bytes latched by command 4 and the\n"
    "                               colour they show (R G B, decimal)\n"
  "  key VK down|up [--extended]  a key (virtual key 1..254) of the emulated desk,\n"
  "  wheel up|down [--delta N]    a wheel notch (N = 1..32767, default 120) or\n"
  "  button N down|up             a button (1 left, 2 right, 3 middle, 4 back, 5 forward),\n"
  "                               offered to the hooks; prints passed or swallowed.\n"
  "                               Each takes [--time MS] (else the emulator's clock)\n"
  "                               and [--injected] (flagged as synthesised)\n"
  "  input-log                    the key, button and wheel events that reached\n"
  "                               applications, one a line (clear-log clears them too)\n"
    "The socket defaults to $MOUSE_EMULATOR, else $XDG_RUNTIME_DIR/mouse-emulator.sock.\n";

// A command line that cannot be meant: one line, not the whole usage, which
// would bury what was wrong.
int usage(const std::string& why) {
  // Exit status 2 marks a command line that was rejected before any connection was made.
  std::fprintf(stderr, "mouse-emulator: %s (mouse-emulator --help lists the commands)\n", why.c_str());
  return 2;
}

// Exit status 1 marks a command that was well-formed but failed, either on the client's range
// checks or on the emulator's side.
int fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "mouse-emulator: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// Accepts only plain decimal digits or 0x/0X followed by hex digits. Signs, blanks and a bare "0x"
// all fail, because a bare "0x" is read as decimal and stops at 'x'. The bound is checked after
// every digit, so v stays at most max (never above 0xFFFFFFFF here) and v * 16 cannot overflow.
// For example, "0x1F" with max 31 gives 31, and "32" with max 31 gives nullopt.
std::optional<uint64_t> parseNumber(const std::string& s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  std::size_t start = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t v = 0;
  for (std::size_t i = start; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * uint64_t(base) + uint64_t(d);
    if (v > max) return std::nullopt;
  }
  return v;
}

// Hex digits, optionally separated by blanks or colons, an even count.
std::optional<std::vector<uint8_t>> parseHex(const std::vector<std::string>& parts) {
  // All arguments are joined with blanks and colons dropped. For example, {"01:04", "ff"} becomes
  // "0104ff", which is three bytes.
  std::string digits;
  for (const auto& p : parts)
    for (char c : p)
      if (c != ' ' && c != ':') digits += c;
  // One leading 0x is stripped from the joined digits, not from each argument.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.erase(0, 2);
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Each pair is forced to base 16 through parseNumber, so a character that is not a hex digit
    // rejects the whole input.
    const auto v = parseNumber("0x" + digits.substr(i, 2), 0xFF);
    if (!v) return std::nullopt;
    out.push_back(uint8_t(*v));
  }
  return out;
}

// pointer: the report's contents, or a reason in why.
std::optional<emulator::PointerMotion> parsePointer(const std::vector<std::string>& rest, std::string& why);

// key/wheel/button: the event and its options, or a reason in why.
std::optional<platform::emu::InputEvent> parseInputEvent(const std::string& cmd,
                                                         const std::vector<std::string>& rest,
                                                         bool& timeGiven, std::string& why);

// Parses the serve options, starts the server and the optional UHID bridge, prints the socket
// line, and then blocks until SIGINT, SIGTERM or SIGHUP.
int serve(const std::string& socketPath, const std::vector<std::string>& args) {
  emulator::HubOptions options;
  bool uhid = false;
  std::string driverDir;
  std::string driverName(platform::kDefaultDriverDeviceName);
  // A value option that is the last argument has nothing to take, so it falls through to the
  // unknown-option error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--driver-dir" && i + 1 < args.size()) {
      driverDir = args[++i];
    } else if (args[i] == "--driver-name" && i + 1 < args.size()) {
      driverName = args[++i];
    } else if (args[i] == "--blank") {
      options.blank = true;
    } else if (args[i] == "--uhid") {
      uhid = true;
    } else if (args[i] == "--mice" && i + 1 < args.size()) {
      // The upper bound comes from platform::emu::kMaxDevices, and zero mice is refused just
      // below.
      const auto n = parseNumber(args[++i], platform::emu::kMaxDevices);
      if (!n || *n < 1) return usage("--mice takes 1..8");
      options.mice = int(*n);
    } else {
      return usage("unknown serve option " + args[i]);
    }
  }
  // Signals are taken synchronously below; block them before the server
  // thread exists so it inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone away fails with an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  emulator::EmulatorServer server(options);
  // The driver folder comes from --driver-dir, else from platform::driverSocketDir(). If both are
  // empty, serving stops here.
  if (driverDir.empty()) driverDir = platform::driverSocketDir();
  if (driverDir.empty()) return fail("serve", "no folder for the filter driver's socket");
  server.setDriverSocket(platform::driverSocketPath(driverName, driverDir));
  std::string error;
  if (!server.start(socketPath, error)) return fail("serve", error);
  // The kernel devices come once the socket serves, so a plug or unplug
  // from the control endpoint already reaches them.
  emulator::UhidBridge bridge(server.hub());
  if (uhid && !bridge.start(error)) {
    // A bridge that fails to start stops the already running server before the process exits with
    // status 1.
    server.stop();
    return fail("serve --uhid", error);
  }
  // The line to export; also the sign that the socket accepts connections.
  std::printf("MOUSE_EMULATOR=%s\n", socketPath.c_str());
  // The line is flushed immediately so that a process reading stdout through a pipe sees it
  // without waiting for more output.
  std::fflush(stdout);
  std::fprintf(stderr,
               "mouse-emulator: serving %d %s on %s, its filter driver on %s (stop with Ctrl+C)\n",
               options.mice, options.mice > 1 ? "mice" : "mouse", socketPath.c_str(),
               server.driverSocketPath().c_str());
  if (uhid) std::fprintf(stderr, "mouse-emulator: the mice are kernel HID devices too (%s)\n",
                         emulator::UhidBridge::kDevicePath);
  int sig = 0;
  // The three signals were blocked above, so sigwait receives them here in this thread instead of
  // through a handler.
  sigwait(&set, &sig);
  // The bridge, built from server.hub(), is stopped first, while the server is still running.
  bridge.stop();
  server.stop();
  return 0;
}

}  // namespace

// Global options come before the command. Everything after the command is passed to it unparsed,
// so `--device` placed after the command is an error for that command.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socketPath;
  int device = 0;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--socket" && i + 1 < args.size()) {
      socketPath = args[++i];
    } else if (args[i] == "--device" && i + 1 < args.size()) {
      // The device index is zero-based and must be below platform::emu::kMaxDevices.
      const auto n = parseNumber(args[++i], platform::emu::kMaxDevices - 1);
      if (!n) return usage("--device takes 0..7");
      device = int(*n);
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--version") {
      std::printf("mouse-emulator %s\n", platform::programVersion().c_str());
      return 0;
    } else if (args[i] == "--socket" || args[i] == "--device") {
      return usage(args[i] + " needs a value");
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage("unknown option " + args[i]);
    } else {
      break;
    }
  }
  if (i >= args.size()) return usage("no command");
  const std::string cmd = args[i];
  const std::vector<std::string> rest(args.begin() + std::ptrdiff_t(i) + 1, args.end());
  // An explicit --socket overrides the default path from platform::emu::defaultSocketPath(). The
  // resolved path is also used by serve.
  if (socketPath.empty()) socketPath = platform::emu::defaultSocketPath();
  if (socketPath.empty()) return fail(cmd, "no socket path (set MOUSE_EMULATOR)");

  // serve is dispatched before the known-command check, so it never appears in kKnown.
  if (cmd == "serve") return serve(socketPath, rest);

  // An unknown command is reported here without opening a connection.
  static const char* kKnown[] = {"peek", "poke", "press", "dpi", "mode", "raw", "unplug",
                                 "plug", "fail-next", "reset", "log", "clear-log", "led",
                                 "driver-log", "key", "wheel", "button", "input-log", "pointer"};
  bool known = false;
  for (const char* k : kKnown) known = known || cmd == k;
  if (!known) return usage("unknown command " + cmd);

  // expect(n) holds when the command received exactly n arguments.
  auto expect = [&](std::size_t n) { return rest.size() == n; };
  std::string error;
  // The command line is checked whole before the mouse is asked anything.
  if (cmd == "press" || cmd == "dpi" || cmd == "mode" || cmd == "fail-next") {
    if (!expect(1)) return usage(cmd + " takes one number");
    const std::string range = cmd == "press" ? "button must be 1..24"
                              : cmd == "dpi" ? "DPI level must be 0..3 (\"DPI1\" .. \"DPI4\")"
                              : cmd == "mode" ? "slot must be 0 or 1 (\"Mode 1\" or \"Mode 2\")"
                                              : "N must be 0..4294967295";
    // A negative number is a number out of range, not a mistyped word.
    const bool negative = rest[0].size() > 1 && rest[0][0] == '-' &&
                          rest[0].find_first_not_of("0123456789", 1) == std::string::npos;
    const auto v = parseNumber(rest[0], 0xFFFFFFFF);
    if (!v && !negative) return usage(cmd + ": not a number: " + rest[0]);
    // fail-next accepts any value that parses; parseNumber has already limited it to 32 bits.
    const bool inRange = v && (cmd == "press"  ? *v >= 1 && *v <= 24
                               : cmd == "dpi"  ? *v <= 3
                               : cmd == "mode" ? *v <= 1
                                               : true);
    if (!inRange) return fail(cmd, range + ", not " + rest[0]);
  }
  // The pointer options are parsed before connecting, so a bad option never reaches the mouse.
  std::optional<emulator::PointerMotion> motion;
  if (cmd == "pointer") {
    std::string why;
    motion = parsePointer(rest, why);
    if (!motion) return usage(why);
  }
  ControlClient client;
  if (!client.connect(socketPath, error)) return fail(cmd, error);

  if (cmd == "peek") {
    if (!expect(2)) return usage("peek ADDR LEN");
    const auto addr = parseNumber(rest[0], 0xFFFF);
    // LEN may be 65536 so that one peek at address 0 can return the whole memory.
    const auto len = parseNumber(rest[1], 65536);
    if (!addr || !len) return usage("peek: ADDR is 0..65535, LEN 0..65536");
    std::vector<uint8_t> bytes;
    if (!client.peek(device, uint16_t(*addr), uint32_t(*len), bytes, error))
      return fail("peek", error);
    std::printf("%s\n", emulator::hexBytes(bytes).c_str());
    return 0;
  }
  if (cmd == "poke" || cmd == "raw") {
    if (rest.empty() || (cmd == "poke" && rest.size() < 2)) return usage(cmd + " needs bytes");
    // raw carries no address, so addr stays at 0 and passes the check below.
    std::optional<uint64_t> addr = 0;
    if (cmd == "poke") addr = parseNumber(rest[0], 0xFFFF);
    const auto bytes =
        parseHex(std::vector<std::string>(rest.begin() + (cmd == "poke" ? 1 : 0), rest.end()));
    if (!addr || !bytes) return usage(cmd + ": bad address or hex bytes");
    const bool ok = cmd == "poke" ? client.poke(device, uint16_t(*addr), *bytes, error)
                                  : client.rawInput(device, *bytes, error);
    return ok ? 0 : fail(cmd, error);
  }
  if (cmd == "press" || cmd == "dpi" || cmd == "mode" || cmd == "fail-next") {
    // In range: checked above.
    const uint64_t v = *parseNumber(rest[0], 0xFFFFFFFF);
    bool ok = false;
    if (cmd == "press") ok = client.press(device, int(v), error);
    if (cmd == "dpi") ok = client.dpi(device, int(v), error);
    if (cmd == "mode") ok = client.mode(device, int(v), error);
    if (cmd == "fail-next") ok = client.failNext(device, uint32_t(v), error);
    return ok ? 0 : fail(cmd, error);
  }
  if (cmd == "pointer") {
    // Checked above.
    return client.rawInput(device, emulator::pointerReport(*motion), error) ? 0 : fail(cmd, error);
  }
  if (cmd == "unplug" || cmd == "plug") {
    if (!expect(0)) return usage(cmd + " takes no arguments");
    const bool ok = cmd == "unplug" ? client.unplug(device, error) : client.plug(device, error);
    return ok ? 0 : fail(cmd, error);
  }
  if (cmd == "reset") {
    // The only accepted argument is exactly "--blank".
    const bool blank = rest.size() == 1 && rest[0] == "--blank";
    if (!rest.empty() && !blank) return usage("reset [--blank]");
    return client.reset(device, blank, error) ? 0 : fail(cmd, error);
  }
  if (cmd == "log") {
    if (!expect(0)) return usage("log takes no arguments");
    std::vector<platform::emu::LogEntry> entries;
    if (!client.log(entries, error)) return fail(cmd, error);
    // Each entry is printed on its own line, oldest first, as formatLogEntry shapes it.
    for (const auto& e : entries) std::printf("%s\n", emulator::formatLogEntry(e).c_str());
    return 0;
  }
  if (cmd == "driver-log") {
    if (!expect(0)) return usage("driver-log takes no arguments");
    std::vector<emulator::DriverRequest> entries;
    if (!client.driverLog(entries, error)) return fail(cmd, error);
    for (const auto& e : entries) std::printf("%s\n", emulator::formatDriverRequest(e).c_str());
    return 0;
  }
  if (cmd == "key" || cmd == "wheel" || cmd == "button") {
    bool timeGiven = false;
    std::string why;
    const auto event = parseInputEvent(cmd, rest, timeGiven, why);
    if (!event) return usage(why);
    bool swallowed = false;
    // Prints whether the subscribed hooks swallowed the event or let it pass.
    if (!client.inputEvent(*event, timeGiven, swallowed, error)) return fail(cmd, error);
    std::printf("%s\n", swallowed ? "swallowed" : "passed");
    return 0;
  }
  if (cmd == "input-log") {
    if (!expect(0)) return usage("input-log takes no arguments");
    std::vector<platform::emu::InputEvent> events;
    if (!client.inputLog(events, error)) return fail(cmd, error);
    // Each event is printed through platform::emu::formatInputEvent, one per line.
    for (const auto& e : events) std::printf("%s\n", platform::emu::formatInputEvent(e).c_str());
    return 0;
  }
  if (cmd == "clear-log") {
    if (!expect(0)) return usage("clear-log takes no arguments");
    return client.clearLog(error) ? 0 : fail(cmd, error);
  }
  // led
  if (!expect(0)) return usage("led takes no arguments");
  std::optional<std::array<uint8_t, 5>> led;
  if (!client.led(device, led, error)) return fail(cmd, error);
  // An empty optional means no command 4 has been latched since the last reset, which is printed
  // as "none".
  std::printf("%s\n", led ? emulator::formatLed(*led).c_str() : "none");
  return 0;
}

namespace {

// Options come in name-value pairs and may repeat, with the last value winning. Options that are
// not given keep PointerMotion's zero defaults.
std::optional<emulator::PointerMotion> parsePointer(const std::vector<std::string>& rest, std::string& why) {
  emulator::PointerMotion m;
  for (std::size_t i = 0; i < rest.size(); i += 2) {
    const std::string& opt = rest[i];
    int* axis = opt == "--dx" ? &m.dx : opt == "--dy" ? &m.dy : opt == "--wheel" ? &m.wheel : nullptr;
    if (!axis && opt != "--buttons") {
      why = "pointer: unknown option " + opt + " (pointer [--dx N] [--dy N] [--wheel N] [--buttons MASK])";
      return std::nullopt;
    }
    if (i + 1 >= rest.size()) {
      why = "pointer: " + opt + " needs a value";
      return std::nullopt;
    }
    const std::string& value = rest[i + 1];
    if (axis) {
      // -128 fits the byte but not the mouse's range: the report never carries it.
      const bool negative = value.size() > 1 && value[0] == '-';
      const auto v = parseNumber(negative ? value.substr(1) : value, 127);
      if (!v) {
        why = "pointer: " + opt + " takes -127..127, not " + value;
        return std::nullopt;
      }
      *axis = negative ? -int(*v) : int(*v);
    } else {
      // The mask must be 0..31 and may be given in hex, for example 0x1F for all five buttons.
      const auto v = parseNumber(value, 31);
      if (!v) {
        why = "pointer: --buttons takes a mask 0..31 (1 left, 2 right, 4 middle, 8 back, 16 forward), not " + value;
        return std::nullopt;
      }
      m.buttons = uint8_t(*v);
    }
  }
  return m;
}

// Positional words come first (the direction for wheel, or the code and state for key and button),
// followed by options in any order.
std::optional<platform::emu::InputEvent> parseInputEvent(const std::string& cmd,
                                                         const std::vector<std::string>& rest,
                                                         bool& timeGiven, std::string& why) {
  using platform::emu::InputKind;
  platform::emu::InputEvent e;
  const char* form = cmd == "key"     ? "key VK down|up [--extended] [--time MS] [--injected]"
                     : cmd == "wheel" ? "wheel up|down [--delta N] [--time MS] [--injected]"
                                      : "button N down|up [--time MS] [--injected]";
  // why is set to the usage form in advance, so any early return without its own reason reports
  // that form.
  why = std::string("usage: ") + form;
  std::size_t i = 0;
  // Each call to next() hands out the following argument and advances i, or returns null once the
  // arguments run out.
  auto next = [&]() -> const std::string* { return i < rest.size() ? &rest[i++] : nullptr; };
  if (cmd == "wheel") {
    e.kind = InputKind::Wheel;
    const auto* dir = next();
    if (!dir || (*dir != "up" && *dir != "down")) return std::nullopt;
    // A notch without --delta is 120, positive for up and negative for down.
    e.delta = int16_t(*dir == "up" ? 120 : -120);
  } else {
    e.kind = cmd == "key" ? InputKind::Key : InputKind::Button;
    const auto* code = next();
    const auto* state = next();
    if (!code || !state || (*state != "down" && *state != "up")) return std::nullopt;
    const auto v = parseNumber(*code, 0xFFFF);
    // The code is parsed up to 0xFFFF and then range-checked: keys must be 1..254, buttons 1..5.
    const bool inRange = v && (cmd == "key" ? (*v >= 1 && *v <= 254) : (*v >= 1 && *v <= 5));
    if (!inRange) {
      why = cmd == "key" ? "key: VK must be 1..254" : "button: N must be 1..5";
      return std::nullopt;
    }
    e.code = uint16_t(*v);
    e.down = *state == "down";
  }
  // timeGiven is set only when --time is given. Otherwise the emulator's clock stamps the event.
  timeGiven = false;
  while (const auto* opt = next()) {
    if (*opt == "--injected") {
      e.injected = true;
    } else if (*opt == "--extended" && cmd == "key") {
      e.extended = true;
    } else if (*opt == "--time") {
      const auto* v = next();
      const auto t = v ? parseNumber(*v, 0xFFFFFFFF) : std::nullopt;
      if (!t) {
        why = cmd + ": --time takes 0..4294967295";
        return std::nullopt;
      }
      e.time = uint32_t(*t);
      timeGiven = true;
    } else if (*opt == "--delta" && cmd == "wheel") {
      const auto* v = next();
      const auto d = v ? parseNumber(*v, 32767) : std::nullopt;
      if (!d || *d == 0) {
        why = "wheel: --delta takes 1..32767";
        return std::nullopt;
      }
      // --delta replaces the magnitude but keeps the sign of the direction. For example, "wheel
      // down --delta 240" gives -240.
      e.delta = int16_t(e.delta > 0 ? int(*d) : -int(*d));
    } else {
      // The unknown option is named first, followed by the usage form prepared above, on its own
      // line.
      why = cmd + ": unknown option " + *opt + "\n" + why;
      return std::nullopt;
    }
  }
  return e;
}

}  // namespace
