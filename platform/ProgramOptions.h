#pragma once
// The command line of Marvane and tessold. Each program takes two options of
// its own, -h/--help and --version, answered on stdout before anything
// starts (no lock, no display, no other program); the rest is Qt's (the
// application object's options, such as -platform, -display, -style), passed
// on unchanged. Anything else is refused in one line with status 2, before
// anything starts either: a mistyped option must not start a second
// configurator or a monitor.

#include <optional>
#include <string>

namespace platform {

// The version every program of the package reports.
std::string programVersion();

struct CommandLine {
  enum class Request { Run, Help, Version, Refused };
  Request request = Request::Run;
  std::string refusal;   // Refused: what is wrong, one sentence
  std::string platform;  // the value of Qt's -platform, empty when not given
  std::string display;   // the value of -display, empty when not given
};

// Reads argv as Qt would: one or two leading dashes alike, an option's
// value in the next argument ("-style=NAME" too, where Qt takes it).
CommandLine readCommandLine(int argc, const char* const* argv);

// Answers the command line of `program`: prints the help (the program's
// one-paragraph `about`, then the options) or the version on stdout, or the
// refusal on stderr, and gives the status to end with; nullopt when the
// program is to run.
std::optional<int> answerCommandLine(const char* program, const char* about, int argc, const char* const* argv);

}  // namespace platform
