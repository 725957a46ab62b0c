// kernel_event_reader: what the kernel's input layer delivers, for the
// kernel checks, so that they wait on events and never on the clock.
//
//   kernel_event_reader watch
//       Opens every /dev/input/event* and each new one as it appears (and one
//       that could not be opened again when its mode changes), and prints,
//       one a line and in the order read:
//         ready                                   the first look is done
//         + eventN "NAME"                         a node opened
//         ! eventN REASON                         a node that cannot be opened
//         - eventN "NAME"                         a node gone
//         E MICROSECONDS eventN "NAME" TYPE CODE VALUE
//       (the kernel's time stamp, CLOCK_MONOTONIC; TYPE and CODE by their
//       names in linux/input-event-codes.h, else #NUMBER). Never grabs.
//       The monitor's pass-through device carries its mouse's name: its NAME
//       here is that name and " pass-through" (a uinput device, under
//       /devices/virtual, whose phys ends in "gaming-mouse-pass-through"),
//       in every mode.
//   kernel_event_reader wait FILE AFTER SECONDS REGEX
//       Until a line of FILE after its line AFTER matches REGEX (POSIX
//       extended), at most SECONDS: prints "LINE:TEXT" and ends 0, or ends 1
//       with the reason. Woken by inotify as FILE grows.
//   kernel_event_reader grab NAME
//       Tries EVIOCGRAB on each node named NAME and lets go again: prints
//       "grabbed eventN" or "busy eventN: REASON" for each; ends 0 when every
//       one was grabbed, 1 when one was busy, 2 when there is none.
//   kernel_event_reader bench --socket PATH --hidraw NODE --samples N
//                             --report HEX --expect NAME:TYPE:CODE:VALUE
//                             [--settle NAME:TYPE:CODE:VALUE] [--label TEXT]
//       N times: sends the input report HEX through the emulated mouse's
//       control socket and waits (5 s at most) for the first event of that
//       NAME, TYPE, CODE and VALUE. The time counted runs from the report's
//       arrival on the mouse's hidraw NODE, which no grab holds back, to the
//       read of the event: what the input layer and whoever stands between
//       it and the event add, without the emulator's socket. Prints
//       "TEXT: N samples, p50 X us, p90 X us, p99 X us, max X us" and
//       "p99_us=X". --settle NAME:TYPE:CODE:VALUE: an event that must come
//       after it before the next report goes (a key's release).
//   kernel_event_reader loss --socket PATH --name NAME --count N --rate HZ --report HEX
//       Sends the input report HEX N times at HZ a second (paced by the
//       clock, not by answers) and counts the EV_REL REL_X events the node
//       NAME delivers meanwhile and up to 2 s after the last; prints
//       "NAME: N sent at HZ/s, K delivered, L lost". A benchmark: what a
//       reader of that node misses when the machine is busy.
#include "emulator/ControlClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <regex.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

constexpr const char* kInputDir = "/dev/input";

std::string typeName(unsigned type) {
  switch (type) {
    case EV_SYN: return "EV_SYN";
    case EV_KEY: return "EV_KEY";
    case EV_REL: return "EV_REL";
    case EV_ABS: return "EV_ABS";
    case EV_MSC: return "EV_MSC";
    case EV_LED: return "EV_LED";
    case EV_REP: return "EV_REP";
    default: return "#" + std::to_string(type);
  }
}

std::string codeName(unsigned type, unsigned code) {
  static const std::map<std::pair<unsigned, unsigned>, const char*> names = {
      {{EV_SYN, SYN_REPORT}, "SYN_REPORT"},
      {{EV_SYN, SYN_DROPPED}, "SYN_DROPPED"},
      {{EV_KEY, BTN_LEFT}, "BTN_LEFT"},
      {{EV_KEY, BTN_RIGHT}, "BTN_RIGHT"},
      {{EV_KEY, BTN_MIDDLE}, "BTN_MIDDLE"},
      {{EV_KEY, BTN_SIDE}, "BTN_SIDE"},
      {{EV_KEY, BTN_EXTRA}, "BTN_EXTRA"},
      {{EV_KEY, BTN_FORWARD}, "BTN_FORWARD"},
      {{EV_KEY, BTN_BACK}, "BTN_BACK"},
      {{EV_KEY, KEY_VOLUMEUP}, "KEY_VOLUMEUP"},
      {{EV_KEY, KEY_VOLUMEDOWN}, "KEY_VOLUMEDOWN"},
      {{EV_KEY, KEY_MUTE}, "KEY_MUTE"},
      {{EV_KEY, KEY_BACK}, "KEY_BACK"},
      {{EV_KEY, KEY_FORWARD}, "KEY_FORWARD"},
      {{EV_REL, REL_X}, "REL_X"},
      {{EV_REL, REL_Y}, "REL_Y"},
      {{EV_REL, REL_HWHEEL}, "REL_HWHEEL"},
      {{EV_REL, REL_WHEEL}, "REL_WHEEL"},
      {{EV_REL, REL_WHEEL_HI_RES}, "REL_WHEEL_HI_RES"},
      {{EV_REL, REL_HWHEEL_HI_RES}, "REL_HWHEEL_HI_RES"},
      {{EV_MSC, MSC_SCAN}, "MSC_SCAN"},
  };
  const auto it = names.find({type, code});
  return it != names.end() ? it->second : "#" + std::to_string(code);
}

bool isEventNode(const char* name) {
  return std::strncmp(name, "event", 5) == 0 && name[5] != '\0' &&
         std::strspn(name + 5, "0123456789") == std::strlen(name + 5);
}

std::vector<std::string> eventNodes() {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(kInputDir)) {
    while (const dirent* e = ::readdir(d))
      if (isEventNode(e->d_name)) out.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Node {
  int fd = -1;
  std::string name;
};

// Opens a node for reading, its events stamped with CLOCK_MONOTONIC; the
// device's name in `name`, or -1 with errno.
int openNode(const std::string& node, std::string& name) {
  const std::string path = std::string(kInputDir) + "/" + node;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int clock = CLOCK_MONOTONIC;
  ::ioctl(fd, EVIOCSCLOCKID, &clock);
  char buf[256] = {};
  if (::ioctl(fd, EVIOCGNAME(sizeof buf - 1), buf) < 0) buf[0] = '\0';
  name = buf;
  char phys[256] = {};
  if (::ioctl(fd, EVIOCGPHYS(sizeof phys - 1), phys) < 0) phys[0] = '\0';
  const std::string ours = "gaming-mouse-pass-through";
  const std::string p = phys;
  char real[4096];
  const bool virtualDevice = ::realpath(("/sys/class/input/" + node + "/device").c_str(), real) &&
                             std::string(real).rfind("/sys/devices/virtual/", 0) == 0;
  if (virtualDevice && p.size() >= ours.size() && p.compare(p.size() - ours.size(), ours.size(), ours) == 0)
    name += " pass-through";
  return fd;
}

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// --- watch --------------------------------------------------------------------

int watch() {
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "kernel_event_reader: inotify: %s\n", std::strerror(errno));
    return 1;
  }
  // /dev/input itself comes with the first input device when nothing made it.
  ::inotify_add_watch(in, "/dev", IN_CREATE | IN_ONLYDIR);
  int inputWatch = -1;
  std::map<std::string, Node> open;
  std::map<std::string, std::string> refused;  // node -> the last reason told
  auto scan = [&] {
    if (inputWatch < 0) inputWatch = ::inotify_add_watch(in, kInputDir, IN_CREATE | IN_ATTRIB | IN_ONLYDIR);
    for (const auto& node : eventNodes()) {
      if (open.count(node)) continue;
      std::string name;
      const int fd = openNode(node, name);
      if (fd < 0) {
        const std::string why = std::strerror(errno);
        if (refused[node] != why) line("! " + node + " " + why);
        refused[node] = why;
        continue;
      }
      refused.erase(node);
      open[node] = Node{fd, name};
      line("+ " + node + " \"" + name + "\"");
    }
  };
  scan();
  line("ready");
  std::vector<pollfd> fds;
  std::vector<std::string> order;
  for (;;) {
    fds.assign(1, pollfd{in, POLLIN, 0});
    order.clear();
    for (const auto& [node, n] : open) {
      fds.push_back({n.fd, POLLIN, 0});
      order.push_back(node);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "kernel_event_reader: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[0].revents) {
      alignas(inotify_event) char buf[4096];
      while (::read(in, buf, sizeof buf) > 0) {
      }
      scan();
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const std::string& node = order[i - 1];
      Node& n = open[node];
      bool gone = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      input_event ev[64];
      for (;;) {
        const ssize_t got = ::read(n.fd, ev, sizeof ev);
        if (got < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN) gone = true;
          break;
        }
        if (got == 0) {
          gone = true;
          break;
        }
        for (std::size_t k = 0; k < std::size_t(got) / sizeof ev[0]; ++k) {
          const input_event& e = ev[k];
          const int64_t us = int64_t(e.input_event_sec) * 1000000 + int64_t(e.input_event_usec);
          line("E " + std::to_string(us) + " " + node + " \"" + n.name + "\" " + typeName(e.type) + " " +
               codeName(e.type, e.code) + " " + std::to_string(e.value));
        }
      }
      if (gone) {
        line("- " + node + " \"" + n.name + "\"");
        ::close(n.fd);
        open.erase(node);
      }
    }
  }
}

// --- wait ---------------------------------------------------------------------

int waitFor(const std::string& file, long after, int seconds, const std::string& pattern) {
  regex_t re;
  if (::regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    std::fprintf(stderr, "kernel_event_reader: not a regular expression: %s\n", pattern.c_str());
    return 2;
  }
  const int in = ::inotify_init1(IN_CLOEXEC);
  // Watched before the first read: a line written in between wakes us.
  if (in < 0 || ::inotify_add_watch(in, file.c_str(), IN_MODIFY) < 0) {
    std::fprintf(stderr, "kernel_event_reader: cannot watch %s: %s\n", file.c_str(), std::strerror(errno));
    return 2;
  }
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "kernel_event_reader: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
    return 2;
  }
  const int64_t deadline = nowUs() + int64_t(seconds) * 1000000;
  long number = 0;
  std::string partial;
  int rc = 1;
  for (;;) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      partial += buf;
      if (partial.back() != '\n') continue;  // the rest is not written yet
      partial.pop_back();
      ++number;
      if (number > after && ::regexec(&re, partial.c_str(), 0, nullptr, 0) == 0) {
        std::printf("%ld:%s\n", number, partial.c_str());
        rc = 0;
        break;
      }
      partial.clear();
    }
    if (rc == 0) break;
    std::clearerr(f);
    const int64_t left = deadline - nowUs();
    if (left <= 0) break;
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, int(std::min<int64_t>(left / 1000 + 1, 60000))) > 0) {
      alignas(inotify_event) char ev[1024];
      [[maybe_unused]] const ssize_t n = ::read(in, ev, sizeof ev);
    }
  }
  std::fclose(f);
  ::close(in);
  ::regfree(&re);
  if (rc != 0)
    std::fprintf(stderr, "kernel_event_reader: no line after line %ld of %s matched /%s/ within %d s\n", after,
                 file.c_str(), pattern.c_str(), seconds);
  return rc;
}

// --- grab ---------------------------------------------------------------------

int grab(const std::string& wanted) {
  int found = 0, busy = 0;
  for (const auto& node : eventNodes()) {
    std::string name;
    const int fd = openNode(node, name);
    if (fd < 0 || name != wanted) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    ++found;
    if (::ioctl(fd, EVIOCGRAB, 1) == 0) {
      ::ioctl(fd, EVIOCGRAB, 0);
      line("grabbed " + node);
    } else {
      line("busy " + node + ": " + std::strerror(errno));
      ++busy;
    }
    ::close(fd);
  }
  if (!found) line("no node named \"" + wanted + "\"");
  return !found ? 2 : busy ? 1 : 0;
}

// --- bench --------------------------------------------------------------------

std::optional<std::vector<uint8_t>> hexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  if (digits.empty() || digits.size() % 2) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string two = digits.substr(i, 2);
    const long v = std::strtol(two.c_str(), &end, 16);
    if (*end) return std::nullopt;
    out.push_back(uint8_t(v));
  }
  return out;
}

// An event by the name of its device, its type, code and value.
struct EventSpec {
  std::string name, type, code;
  int value = 0;
  bool matches(const std::string& device, const input_event& e) const {
    return device == name && int(e.value) == value && typeName(e.type) == type && codeName(e.type, e.code) == code;
  }
};

// NAME:TYPE:CODE:VALUE, split from the right: a name may hold colons.
std::optional<EventSpec> parseEvent(const std::string& text) {
  std::vector<std::string> parts;
  std::string rest = text;
  for (int k = 0; k < 3; ++k) {
    const auto at = rest.rfind(':');
    if (at == std::string::npos) return std::nullopt;
    parts.insert(parts.begin(), rest.substr(at + 1));
    rest.erase(at);
  }
  char* end = nullptr;
  const long value = std::strtol(parts[2].c_str(), &end, 10);
  if (rest.empty() || parts[2].empty() || *end) return std::nullopt;
  return EventSpec{rest, parts[0], parts[1], int(value)};
}

int bench(const std::vector<std::string>& args) {
  std::string socket, hidraw, report, expect, settle, label = "bench";
  long samples = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--socket") socket = args[i + 1];
    else if (args[i] == "--hidraw") hidraw = args[i + 1];
    else if (args[i] == "--samples") samples = std::strtol(args[i + 1].c_str(), nullptr, 10);
    else if (args[i] == "--report") report = args[i + 1];
    else if (args[i] == "--expect") expect = args[i + 1];
    else if (args[i] == "--settle") settle = args[i + 1];
    else if (args[i] == "--label") label = args[i + 1];
    else return std::fprintf(stderr, "kernel_event_reader: bench: unknown option %s\n", args[i].c_str()), 2;
  }
  const auto bytes = hexBytes(report);
  const auto wanted = parseEvent(expect);
  const auto after = settle.empty() ? std::nullopt : parseEvent(settle);
  if (socket.empty() || hidraw.empty() || samples < 1 || samples > 100000 || !bytes || !wanted ||
      (!settle.empty() && !after)) {
    std::fprintf(stderr, "kernel_event_reader: bench --socket PATH --hidraw NODE --samples N --report HEX "
                         "--expect NAME:TYPE:CODE:VALUE [--label TEXT]\n");
    return 2;
  }
  std::vector<Node> nodes;
  for (const auto& node : eventNodes()) {
    std::string n;
    const int fd = openNode(node, n);
    if (fd < 0) continue;
    if (n == wanted->name || (after && n == after->name)) nodes.push_back(Node{fd, n});
    else ::close(fd);
  }
  for (const auto* e : {&*wanted, after ? &*after : nullptr}) {
    if (e && std::none_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.name == e->name; })) {
      std::fprintf(stderr, "kernel_event_reader: bench: no node named \"%s\"\n", e->name.c_str());
      return 1;
    }
  }
  const int raw = ::open(hidraw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    std::fprintf(stderr, "kernel_event_reader: bench: cannot open %s: %s\n", hidraw.c_str(), std::strerror(errno));
    return 1;
  }
  emulator::ControlClient client;
  std::string error;
  if (!client.connect(socket, error)) {
    std::fprintf(stderr, "kernel_event_reader: bench: %s\n", error.c_str());
    return 1;
  }
  uint8_t rawReport[4096];
  auto drain = [&] {
    input_event ev[64];
    for (const auto& n : nodes)
      while (::read(n.fd, ev, sizeof ev) > 0) {
      }
    while (::read(raw, rawReport, sizeof rawReport) > 0) {
    }
  };
  std::vector<int64_t> times;
  for (long s = 0; s < samples; ++s) {
    drain();
    const int64_t sent = nowUs();
    if (!client.rawInput(0, *bytes, error)) {
      std::fprintf(stderr, "kernel_event_reader: bench: sample %ld: %s\n", s + 1, error.c_str());
      return 1;
    }
    bool seen = false, settled = !after;
    std::optional<int64_t> arrived;
    while (!seen || !settled) {
      std::vector<pollfd> fds;
      fds.push_back({raw, POLLIN, 0});
      for (const auto& n : nodes) fds.push_back({n.fd, POLLIN, 0});
      const int64_t left = sent + 5000000 - nowUs();
      if (left <= 0 || ::poll(fds.data(), fds.size(), int(left / 1000 + 1)) <= 0) {
        const EventSpec& missing = seen ? *after : *wanted;
        std::fprintf(stderr, "kernel_event_reader: bench: sample %ld: no %s %s %d on \"%s\" within 5 s\n", s + 1,
                     missing.type.c_str(), missing.code.c_str(), missing.value, missing.name.c_str());
        return 1;
      }
      // The report first: in one wake-up it is the earlier of the two.
      for (ssize_t got; (got = ::read(raw, rawReport, sizeof rawReport)) > 0;)
        if (!arrived && std::size_t(got) == bytes->size() && std::equal(bytes->begin(), bytes->end(), rawReport))
          arrived = nowUs();
      for (const auto& n : nodes) {
        input_event ev[64];
        ssize_t got;
        while ((got = ::read(n.fd, ev, sizeof ev)) > 0) {
          const int64_t at = nowUs();
          for (std::size_t k = 0; k < std::size_t(got) / sizeof ev[0]; ++k) {
            if (!seen && wanted->matches(n.name, ev[k])) {
              if (!arrived) {
                std::fprintf(stderr, "kernel_event_reader: bench: sample %ld: the event came, the report never "
                                     "reached %s\n", s + 1, hidraw.c_str());
                return 1;
              }
              times.push_back(at - *arrived);
              seen = true;
            } else if (seen && !settled && after->matches(n.name, ev[k])) {
              settled = true;
            }
          }
        }
      }
    }
  }
  std::sort(times.begin(), times.end());
  auto pct = [&](double p) { return times[std::min(times.size() - 1, std::size_t(p * double(times.size())))]; };
  std::printf("%s: %zu samples, p50 %lld us, p90 %lld us, p99 %lld us, max %lld us\n", label.c_str(), times.size(),
              (long long)pct(0.50), (long long)pct(0.90), (long long)pct(0.99), (long long)times.back());
  std::printf("p99_us=%lld\n", (long long)pct(0.99));
  for (const auto& n : nodes) ::close(n.fd);
  ::close(raw);
  return 0;
}

int loss(const std::vector<std::string>& args) {
  std::string socket, name, report;
  long count = 0, rate = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--socket") socket = args[i + 1];
    else if (args[i] == "--name") name = args[i + 1];
    else if (args[i] == "--report") report = args[i + 1];
    else if (args[i] == "--count") count = std::strtol(args[i + 1].c_str(), nullptr, 10);
    else if (args[i] == "--rate") rate = std::strtol(args[i + 1].c_str(), nullptr, 10);
    else return std::fprintf(stderr, "kernel_event_reader: loss: unknown option %s\n", args[i].c_str()), 2;
  }
  const auto bytes = hexBytes(report);
  if (socket.empty() || name.empty() || !bytes || count < 1 || count > 1000000 || rate < 1 || rate > 100000) {
    std::fprintf(stderr, "kernel_event_reader: loss --socket PATH --name NAME --count N --rate HZ --report HEX\n");
    return 2;
  }
  std::vector<int> fds;
  for (const auto& node : eventNodes()) {
    std::string n;
    const int fd = openNode(node, n);
    if (fd < 0) continue;
    if (n == name) fds.push_back(fd);
    else ::close(fd);
  }
  if (fds.empty()) return std::fprintf(stderr, "kernel_event_reader: loss: no node named \"%s\"\n", name.c_str()), 1;
  emulator::ControlClient client;
  std::string error;
  if (!client.connect(socket, error)) return std::fprintf(stderr, "kernel_event_reader: loss: %s\n", error.c_str()), 1;
  std::atomic<bool> sent{false};
  std::atomic<long> delivered{0};
  std::thread reader([&] {
    int64_t quietSince = 0;
    for (;;) {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      (void)::poll(p.data(), p.size(), 100);
      bool any = false;
      for (int fd : fds) {
        input_event ev[64];
        ssize_t got;
        while ((got = ::read(fd, ev, sizeof ev)) > 0)
          for (std::size_t k = 0; k < std::size_t(got) / sizeof ev[0]; ++k)
            if (ev[k].type == EV_REL && ev[k].code == REL_X) {
              ++delivered;
              any = true;
            }
      }
      if (!sent) continue;
      if (any || quietSince == 0) quietSince = nowUs();
      if (nowUs() - quietSince > 2000000) return;
    }
  });
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  const long stepNs = 1000000000L / rate;
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (!client.rawInput(0, *bytes, error)) ++failed;
  }
  sent = true;
  reader.join();
  for (int fd : fds) ::close(fd);
  std::printf("%s: %ld sent at %ld/s, %ld delivered, %ld lost%s\n", name.c_str(), count - failed, rate,
              delivered.load(), count - failed - delivered.load(),
              failed ? (" (" + std::to_string(failed) + " not sent)").c_str() : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "watch" && args.size() == 1) return watch();
  if (!args.empty() && args[0] == "wait" && args.size() == 5)
    return waitFor(args[1], std::strtol(args[2].c_str(), nullptr, 10), int(std::strtol(args[3].c_str(), nullptr, 10)),
                   args[4]);
  if (!args.empty() && args[0] == "grab" && args.size() == 2) return grab(args[1]);
  if (!args.empty() && args[0] == "bench") return bench(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "loss") return loss(std::vector<std::string>(args.begin() + 1, args.end()));
  std::fprintf(stderr,
               "usage: kernel_event_reader watch | wait FILE AFTER SECONDS REGEX | grab NAME |\n"
               "       bench --socket PATH --hidraw NODE --samples N --report HEX --expect NAME:TYPE:CODE:VALUE\n"
               "             [--settle NAME:TYPE:CODE:VALUE] [--label TEXT] |\n"
               "       loss --socket PATH --name NAME --count N --rate HZ --report HEX\n");
  return 2;
}
