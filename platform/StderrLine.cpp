#include "platform/StderrLine.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex gNameMutex;
std::string gName;  // empty: the name the process was started by
}  // namespace

void setProgramName(const char* name) {
  std::lock_guard g(gNameMutex);
  gName = name ? name : "";
}

std::string programName() {
  {
    std::lock_guard g(gNameMutex);
    if (!gName.empty()) return gName;
  }
  return program_invocation_short_name;
}

std::string prefixedLines(const std::string& program, const std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    out += program;
    out += ": ";
    out.append(text, from, end == std::string::npos ? std::string::npos : end - from);
    out += '\n';
    // A text that ends in a newline has no further line.
    if (end == std::string::npos || end + 1 == text.size()) break;
    from = end + 1;
  }
  return out;
}

void stderrLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(std::size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(std::size_t(n));
  }
  va_end(again);
  const std::string lines = prefixedLines(programName(), text);
  // stderr is unbuffered: one fwrite is one write, under the stream's lock.
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

}  // namespace platform
