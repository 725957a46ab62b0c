/*
 * Finds, by walking sysfs, the evdev event nodes that belong to given HID devices, and reads
 * HID_IDs from a hidraw node or from a device path alone. findWheelNodes goes from each hidraw
 * entry to its resolved HID device directory, reads HID_ID from that directory's uevent, and keeps
 * only devices whose ID is wanted. It then tests each input child's rel and key capability bitmaps
 * and names its event children under roots.dev. Every path is built from SysfsRoots. Each helper
 * returns an empty value on any failure rather than an error.
 */
#include "hooklib/EvdevNodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace hooklib {

namespace {

// Small sysfs files only; anything longer is not what we look for.
std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // The size test runs before the append, so the output can pass 65536 by one buffer. Sixteen
    // 4096-byte reads reach exactly 65536, which is not over the limit, so a seventeenth is
    // appended (69632) before the loop stops.
    if (n <= 0 || out.size() > 65536) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  // Empty when the link does not resolve; callers skip that entry.
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::vector<std::string> entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The name must be longer than the prefix, so with prefix "input" an entry "input9" is kept
      // and a bare "input" is not. Sorting gives a fixed order, since readdir promises none.
      if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size()) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hidIdOfHidDir(const std::string& hidDir) {
  std::istringstream lines(readFile(hidDir + "/uevent"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("HID_ID=", 0) == 0) return line.substr(7);
  return {};
}

// A capability bitmap as sysfs writes it: words of the kernel's long, most
// significant first, in hex, separated by blanks.
bool hasBit(const std::string& bitmap, unsigned bit) {
  std::vector<std::string> words;
  std::istringstream in(bitmap);
  std::string w;
  while (in >> w) words.push_back(w);
  constexpr unsigned kWordBits = sizeof(unsigned long) * 8;
  const std::size_t index = bit / kWordBits;
  // Words count from the end. With a 64-bit long, BTN_LEFT (272) is word 4 from the end, bit 16. A
  // bitmap with fewer words has the bit clear.
  if (index >= words.size()) return false;
  const std::string& word = words[words.size() - 1 - index];
  char* end = nullptr;
  const unsigned long value = std::strtoul(word.c_str(), &end, 16);
  // A word with no hex digits counts as a clear bit.
  if (end == word.c_str()) return false;
  return (value >> (bit % kWordBits)) & 1UL;
}

bool isWheelMouse(const std::string& inputDir) {
  const std::string rel = readFile(inputDir + "/capabilities/rel");
  const std::string key = readFile(inputDir + "/capabilities/key");
  return hasBit(rel, REL_WHEEL) && hasBit(rel, REL_X) && hasBit(rel, REL_Y) && hasBit(key, BTN_LEFT);
}

}  // namespace

std::string hidIdOfHidraw(const SysfsRoots& roots, const std::string& hidrawNode) {
  const std::string name = baseName(hidrawNode);
  if (name.rfind("hidraw", 0) != 0) return {};
  const std::string hidDir = realPath(roots.sys + "/class/hidraw/" + name + "/device");
  if (hidDir.empty()) return {};
  return hidIdOfHidDir(hidDir);
}

std::vector<std::string> findWheelNodes(const SysfsRoots& roots, const std::vector<std::string>& hidIds) {
  std::vector<std::string> nodes;
  if (hidIds.empty()) return nodes;
  std::vector<std::string> seenHidDirs;
  for (const std::string& hidraw : entries(roots.sys + "/class/hidraw", "hidraw")) {
    const std::string hidDir = realPath(roots.sys + "/class/hidraw/" + hidraw + "/device");
    if (hidDir.empty()) continue;
    // Several hidraw nodes can resolve to one HID device; it is scanned once.
    if (std::find(seenHidDirs.begin(), seenHidDirs.end(), hidDir) != seenHidDirs.end()) continue;
    seenHidDirs.push_back(hidDir);
    const std::string id = hidIdOfHidDir(hidDir);
    if (id.empty() || std::find(hidIds.begin(), hidIds.end(), id) == hidIds.end()) continue;
    // The HID device's input devices are its children "input/inputN", each
    // with its event node "eventM" as a child.
    for (const std::string& input : entries(hidDir + "/input", "input")) {
      const std::string inputDir = hidDir + "/input/" + input;
      if (!isWheelMouse(inputDir)) continue;
      for (const std::string& event : entries(inputDir, "event")) nodes.push_back(roots.dev + "/input/" + event);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  // unique needs the sort before it; one event node reached twice appears once.
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::string hidIdInDevpath(const std::string& devpath) {
  std::size_t start = 0;
  while (start < devpath.size()) {
    std::size_t end = devpath.find('/', start);
    if (end == std::string::npos) end = devpath.size();
    // The kernel names a HID device "%04X:%04X:%04X.%04X": bus, vendor,
    // product, instance.
    const std::string part = devpath.substr(start, end - start);
    // Nineteen characters is four groups of four hex digits plus their three separators.
    const bool shaped = part.size() == 19 && part[4] == ':' && part[9] == ':' && part[14] == '.' &&
                        std::all_of(part.begin(), part.end(), [](char c) {
                          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                        });
    unsigned bus = 0, vendor = 0, product = 0, instance = 0;
    if (shaped && std::sscanf(part.c_str(), "%4X:%4X:%4X.%4X", &bus, &vendor, &product, &instance) == 4) {
      char id[32];
      // Vendor and product are widened to eight digits to match the uevent's HID_ID form. The
      // instance is dropped, so all interfaces of one mouse give the same ID.
      std::snprintf(id, sizeof id, "%04X:%08X:%08X", bus, vendor, product);
      return id;
    }
    // After the last segment, end equals the size, so start passes it and the loop ends.
    start = end + 1;
  }
  return {};
}

bool sameHidId(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace hooklib
