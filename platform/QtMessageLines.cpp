#include "platform/QtMessageLines.h"

#include <QString>

#include "platform/StderrLine.h"

namespace platform {

Q_LOGGING_CATEGORY(lcTrace, "mouse.trace", QtInfoMsg)

namespace {
void writeLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString text = qFormatLogMessage(type, context, message);
  stderrLine("%s", text.toLocal8Bit().constData());
  // A fatal message: Qt ends the program once this returns.
}
}  // namespace

void installQtMessageLines(const char* program) {
  setProgramName(program);
  qInstallMessageHandler(writeLines);
}

}  // namespace platform
