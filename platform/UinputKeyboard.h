#pragma once
// The monitor's virtual keyboard: one device made through /dev/uinput that
// sends every key the monitor synthesises (and the wheel notch an inverted
// wheel gives back), below the display server, so X11 and Wayland programs
// and the desktop's own volume control take it alike. The kernel removes
// the device when its descriptor closes, also on a crash or kill -9.
//
// Hand-written requests rather than libevdev's uinput helper: that helper
// issues its requests on a descriptor only the kernel's uinput node
// answers, whereas here every request and every event goes through
// UinputCalls, where a test stands in for the kernel and reads back the
// exact bytes. For four keys and a wheel the requests are a handful.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/InputSynthesis.h"

struct uinput_setup;

namespace platform {

inline constexpr char kUinputPath[] = "/dev/uinput";

// The system calls under the keyboard, one to one.
class UinputCalls {
 public:
  virtual ~UinputCalls() = default;
  // A descriptor of path opened for writing (close-on-exec), or -errno.
  virtual int open(const char* path) = 0;
  // A request that takes an int or nothing (UI_SET_*BIT, UI_DEV_CREATE,
  // UI_DEV_DESTROY); 0 or -errno.
  virtual int ioctl(int fd, unsigned long request, int value) = 0;
  // UI_DEV_SETUP; 0 or -errno.
  virtual int setup(int fd, const uinput_setup& setup) = 0;
  // Bytes written, or -errno.
  virtual long write(int fd, const void* data, std::size_t size) = 0;
  virtual void close(int fd) = 0;
};

// The real system calls.
std::shared_ptr<UinputCalls> systemUinputCalls();

// The keyboard made through calls. nullptr when it cannot be made; problem
// then says why in a few words with the node and the error
// ("cannot open /dev/uinput: Permission denied"), and nothing was written.
std::unique_ptr<InputSynthesis> createUinputSynthesis(std::shared_ptr<UinputCalls> calls, std::string& problem);

}  // namespace platform
