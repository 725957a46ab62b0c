#pragma once
// Qt's messages and the programs' own Qt log lines on stderr, each line with
// the program's name in front (see StderrLine.h), as Qt would otherwise
// write them (QT_MESSAGE_PATTERN still applies).
#include <QLoggingCategory>

namespace platform {

// The traces the original wrote to the debugger's output ("TuiHidDeviceReadThread
// start ++++++++++++++++") and our own debug lines: off unless the user turns
// them on, e.g. QT_LOGGING_RULES="mouse.trace=true".
Q_DECLARE_LOGGING_CATEGORY(lcTrace)

// Sets the program's name and sends Qt's messages through it; main calls it
// first, before the application object exists, so Qt's own start-up
// messages get the name too.
void installQtMessageLines(const char* program);

}  // namespace platform
