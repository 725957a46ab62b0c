#pragma once
// /dev/uinput for tests: every request and every event the keyboard sends
// is kept, and any call can be made to fail with a given errno.
#include <linux/uinput.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/UinputKeyboard.h"

namespace platform_test {

struct InputEventSeen {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  bool operator==(const InputEventSeen&) const = default;
};

class FakeUinput : public platform::UinputCalls {
 public:
  static constexpr int kFd = 42;

  // errno for each kind of call; 0 lets it succeed.
  int openError = 0;
  int createError = 0;   // UI_DEV_CREATE
  int setupError = 0;    // UI_DEV_SETUP
  int writeError = 0;

  // What happened, in order: "open /dev/uinput", "UI_SET_EVBIT 1",
  // "UI_DEV_SETUP", "UI_DEV_CREATE", "write 2", "UI_DEV_DESTROY", "close".
  std::vector<std::string> calls;
  // (request, value) of the UI_SET_*BIT requests.
  std::vector<std::pair<unsigned long, int>> bits;
  uinput_setup lastSetup{};
  std::vector<InputEventSeen> events;
  int writes = 0;
  bool open_ = false;

  int open(const char* path) override {
    calls.push_back(std::string("open ") + path);
    if (openError) return -openError;
    open_ = true;
    return kFd;
  }

  int ioctl(int fd, unsigned long request, int value) override {
    if (fd != kFd || !open_) return -EBADF;
    if (request == UI_DEV_CREATE) {
      calls.push_back("UI_DEV_CREATE");
      return createError ? -createError : 0;
    }
    if (request == UI_DEV_DESTROY) {
      calls.push_back("UI_DEV_DESTROY");
      return 0;
    }
    const char* name = request == UI_SET_EVBIT    ? "UI_SET_EVBIT"
                       : request == UI_SET_KEYBIT ? "UI_SET_KEYBIT"
                       : request == UI_SET_RELBIT ? "UI_SET_RELBIT"
                                                  : nullptr;
    if (!name) {
      calls.push_back("unknown request");
      return -ENOTTY;
    }
    calls.push_back(std::string(name) + " " + std::to_string(value));
    bits.emplace_back(request, value);
    return 0;
  }

  int setup(int fd, const uinput_setup& s) override {
    if (fd != kFd || !open_) return -EBADF;
    calls.push_back("UI_DEV_SETUP");
    lastSetup = s;
    return setupError ? -setupError : 0;
  }

  long write(int fd, const void* data, std::size_t size) override {
    if (fd != kFd || !open_) return -EBADF;
    if (writeError) return -writeError;
    // uinput takes whole events only.
    if (size % sizeof(input_event) != 0) return -EINVAL;
    ++writes;
    calls.push_back("write " + std::to_string(size / sizeof(input_event)));
    for (std::size_t off = 0; off < size; off += sizeof(input_event)) {
      input_event e;
      std::memcpy(&e, static_cast<const char*>(data) + off, sizeof e);
      events.push_back({e.type, e.code, e.value});
    }
    return static_cast<long>(size);
  }

  void close(int fd) override {
    if (fd == kFd) open_ = false;
    calls.push_back("close");
  }
};

}  // namespace platform_test
