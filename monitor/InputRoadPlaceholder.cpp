// The keys' half of the start line until platform/InputSynthesis names its
// own road (keys through uinput): weak, so that definition replaces this one
// by itself; delete this file then.
#include <string>

#include "monitor/MonitorPlatform.h"
#include "platform/InputSynthesis.h"

namespace platform {

__attribute__((weak)) std::string inputSynthesisRoad(const InputSynthesis* synthesis) {
  const std::string name = synthesis ? synthesis->backendName() : "none";
  if (name == "emulator") return "emulator";
  if (name == "xtest") return "XTest (no uinput: keys through uinput are not part of this build)";
  return "nothing (no uinput: keys through uinput are not part of this build; no X display)";
}

}  // namespace platform
