#pragma once
// What the programs tell on stderr, as a user reads it in the session's log:
// every line starts with the program's name ("tessold: ...", "Marvane: ..."),
// also the lines of the shared code and of the hook library, which do not
// know which program runs them. Plain C++: the hook library compiles it in.
#include <string>

namespace platform {

// The name the lines start with. main sets it before anything else runs;
// until then, and in the hook library, which has a copy of its own, it is
// the name the process was started by.
void setProgramName(const char* name);
std::string programName();

// One line on stderr: "<program>: ", the printf-formatted text, a newline.
// Each line of a text that holds several gets the name; the whole goes out
// in one write, so the lines of two threads never run into each other.
void stderrLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// text with "<program>: " before each of its lines and a newline after the last.
std::string prefixedLines(const std::string& program, const std::string& text);

}  // namespace platform
