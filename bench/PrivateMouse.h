#pragma once
// The reader benchmarks' mouse: an emulated mouse of their own with a
// private runtime folder, and a HID backend on its socket, the way the
// programs reach it.
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "emulator/testing/EmulatorProcess.h"
#include "platform/HidBackend.h"

namespace bench {

struct PrivateMouse {
  QTemporaryDir dir;
  emulator::testing::EmulatorProcess mouse;
  std::shared_ptr<platform::HidBackend> backend;

  // False when the mouse does not start, having said why on stderr after
  // `program`'s name.
  bool start(const char* program) {
    qputenv("MOUSE_RUNTIME_DIR", dir.filePath("run").toUtf8());
    if (!mouse.start()) {
      std::fprintf(stderr, "%s: %s\n", program, mouse.lastError().c_str());
      return false;
    }
    backend = std::shared_ptr<platform::HidBackend>(platform::makeEmulatorHidBackend(mouse.socketPath()));
    return true;
  }
};

}  // namespace bench
