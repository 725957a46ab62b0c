#include "platform/UinputKeyboard.h"

#include "platform/KeyMap.h"
#include "platform/StderrLine.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// The virtual keys the monitor sends (the wheel functions Volume +, Volume -,
// Backward, Forward); only their positions are declared, so the device is
// no full keyboard to anyone and sends nothing else.
constexpr uint8_t kSentVirtualKeys[] = {0xAF, 0xAE, 0xA6, 0xA7};

// A wheel as well, for the inverted wheel that gives back a notch of the
// other direction. What the desktops need to take a wheel from it: udev's
// input_id tags a device with any key below BTN_MISC ID_INPUT_KEY, and
// libinput gives a keyboard that has REL_WHEEL the pointer capability and
// scrolls by it. No mouse button or REL_X/REL_Y is needed, so none is
// declared: with them udev would tag the device a mouse too. The
// high-resolution wheel goes with every notch, as from a real mouse
// (libinput reads it in place of REL_WHEEL where the device has it).
constexpr uint16_t kWheelAxes[] = {REL_WHEEL, REL_WHEEL_HI_RES};

constexpr int kHiResPerNotch = 120;

uint16_t evdevCodeOf(uint8_t vk) {
  const auto pos = keymap::positionOfVirtualKey(vk, false);
  return pos ? pos->evdev : 0;
}

std::string errnoText(int error) { return std::strerror(error); }

class SystemUinputCalls final : public UinputCalls {
 public:
  int open(const char* path) override {
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  int ioctl(int fd, unsigned long request, int value) override {
    return ::ioctl(fd, request, value) == 0 ? 0 : -errno;
  }
  int setup(int fd, const uinput_setup& s) override { return ::ioctl(fd, UI_DEV_SETUP, &s) == 0 ? 0 : -errno; }
  long write(int fd, const void* data, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::write(fd, data, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -errno;
    }
  }
  void close(int fd) override { ::close(fd); }
};

class UinputSynthesis final : public InputSynthesis {
 public:
  UinputSynthesis(std::shared_ptr<UinputCalls> calls, int fd) : calls_(std::move(calls)), fd_(fd) {}
  ~UinputSynthesis() override {
    // The kernel would remove the device on the close alone; destroying it
    // first says so in order, before the descriptor goes.
    calls_->ioctl(fd_, UI_DEV_DESTROY, 0);
    calls_->close(fd_);
  }

  bool key(uint32_t vk, bool extended, bool down) override {
    const auto pos = vk <= 0xFF ? keymap::positionOfVirtualKey(vk, extended) : std::nullopt;
    if (!pos || !declared(pos->evdev)) {
      platform::stderrLine("synthesis: virtual key 0x%02X is not one the keyboard \"%s\" sends", vk,
                   kKeysDeviceName);
      return false;
    }
    input_event frame[2] = {event(EV_KEY, pos->evdev, down ? 1 : 0), event(EV_SYN, SYN_REPORT, 0)};
    std::lock_guard g(mutex_);
    return send(frame, 2);
  }

  bool wheel(int delta) override {
    const int notches = wheelNotches(delta);
    if (notches == 0) return false;
    const int step = notches > 0 ? 1 : -1;
    input_event frame[3] = {event(EV_REL, REL_WHEEL, step), event(EV_REL, REL_WHEEL_HI_RES, step * kHiResPerNotch),
                            event(EV_SYN, SYN_REPORT, 0)};
    std::lock_guard g(mutex_);
    // One frame a notch, as a mouse reports them.
    for (int i = 0; i < notches * step; ++i)
      if (!send(frame, 3)) return false;
    return true;
  }

  // The monitor sends no button; the keyboard declares none.
  bool button(int, bool) override { return false; }

  std::string backendName() const override { return "uinput"; }

 private:
  static bool declared(uint16_t code) {
    for (const uint8_t vk : kSentVirtualKeys)
      if (code != 0 && evdevCodeOf(vk) == code) return true;
    return false;
  }

  static input_event event(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};  // the kernel stamps the time
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
  }

  // One frame in one write: a reader never sees half of it.
  bool send(const input_event* events, std::size_t count) {
    const std::size_t size = count * sizeof(input_event);
    const long n = calls_->write(fd_, events, size);
    if (n == static_cast<long>(size)) return true;
    if (n < 0)
      platform::stderrLine("synthesis: writing to %s failed: %s", kUinputPath, errnoText(static_cast<int>(-n)).c_str());
    else
      platform::stderrLine("synthesis: %s took %ld of %zu bytes", kUinputPath, n, size);
    return false;
  }

  std::mutex mutex_;
  std::shared_ptr<UinputCalls> calls_;
  int fd_;
};

}  // namespace

std::shared_ptr<UinputCalls> systemUinputCalls() {
  static const std::shared_ptr<UinputCalls> calls = std::make_shared<SystemUinputCalls>();
  return calls;
}

std::unique_ptr<InputSynthesis> createUinputSynthesis(std::shared_ptr<UinputCalls> calls, std::string& problem) {
  problem.clear();
  if (!calls) {
    problem = "no uinput layer";
    return nullptr;
  }
  const int fd = calls->open(kUinputPath);
  if (fd < 0) {
    problem = std::string("cannot open ") + kUinputPath + ": " + errnoText(-fd);
    return nullptr;
  }

  struct Bit {
    unsigned long request;
    int value;
  };
  std::vector<Bit> bits = {{UI_SET_EVBIT, EV_KEY}};
  for (const uint8_t vk : kSentVirtualKeys) bits.push_back({UI_SET_KEYBIT, evdevCodeOf(vk)});
  bits.push_back({UI_SET_EVBIT, EV_REL});
  for (const uint16_t axis : kWheelAxes) bits.push_back({UI_SET_RELBIT, axis});

  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = kKeysDeviceVendor;
  setup.id.product = kKeysDeviceProduct;
  setup.id.version = 1;
  static_assert(sizeof kKeysDeviceName <= UINPUT_MAX_NAME_SIZE);
  std::memcpy(setup.name, kKeysDeviceName, sizeof kKeysDeviceName);

  int rc = 0;
  for (const Bit& b : bits)
    if ((rc = calls->ioctl(fd, b.request, b.value)) < 0) break;
  if (rc == 0) rc = calls->setup(fd, setup);
  if (rc == 0) rc = calls->ioctl(fd, UI_DEV_CREATE, 0);
  if (rc < 0) {
    problem = std::string("cannot make a device with ") + kUinputPath + ": " + errnoText(-rc);
    calls->close(fd);
    return nullptr;
  }
  return std::make_unique<UinputSynthesis>(std::move(calls), fd);
}

}  // namespace platform
