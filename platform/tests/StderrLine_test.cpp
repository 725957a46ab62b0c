/*
 * Checks two things: that prefixedLines puts the program's name and ": " before each line of a
 * text, ending each line with one newline, and that the handler installQtMessageLines sets up
 * sends both stderrLine output and Qt's messages through that prefix. The second test captures
 * what reaches descriptor 2 by pointing it at a temporary file while a callback runs, then
 * restoring it. Trace-category messages appear only while a filter rule turns mouse.trace on.
 */
#include "platform/StderrLine.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "platform/QtMessageLines.h"

namespace {

// An empty text still gives one prefixed empty line, a trailing newline adds no extra line, and an
// empty line inside the text keeps its own prefix.
TEST(StderrLine, EveryLineOfATextGetsTheProgramsName) {
  struct Row {
    const char* text;
    const char* lines;
  } rows[] = {
      {"no udev daemon running", "tessold: no udev daemon running\n"},
      {"", "tessold: \n"},
      {"first\nsecond", "tessold: first\ntessold: second\n"},
      {"ends in a newline\n", "tessold: ends in a newline\n"},
      {"an empty line\n\nbetween", "tessold: an empty line\ntessold: \ntessold: between\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::prefixedLines("tessold", row.text), row.lines) << row.text;
}

// What reaches file descriptor 2 while `write` runs.
template <class F>
std::string Stderr(F write) {
  std::FILE* file = std::tmpfile();
  if (!file) return "no temporary file";
  // Flushing before the swap keeps text already buffered by stdio out of the captured file.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(file), 2);
  write();
  // Flushing again moves what the callback buffered into the file before descriptor 2 is restored.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // After the writes the position sits at the end, so reading needs a rewind.
  std::rewind(file);
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
  std::fclose(file);
  return out;
}

// Our lines and Qt's, through the handler the programs install; the traces
// only once the user turns them on.
TEST(StderrLine, QtsMessagesAndOursStartWithTheProgramsName) {
  platform::installQtMessageLines("Marvane");
  const std::string said = Stderr([] {
    platform::stderrLine("profiles: profile %d: %s", 1, "ConfigInfo.CPILevel brought to what the window shows");
    // One warning with an inner newline comes out as two prefixed lines.
    qWarning("QObject::connect: No such signal\nsecond line");
    // Absent from the expected text: lcTrace is off until the rule below turns it on.
    qCDebug(platform::lcTrace, "TuiHidDeviceReadThread start ++++++++++++++++");
    QLoggingCategory::setFilterRules(QStringLiteral("mouse.trace=true"));
    qCDebug(platform::lcTrace, "KeyIndex = %d postmessage record!", 3);
    QLoggingCategory::setFilterRules(QString());
  });
  // Later tests in the process then get Qt's default handler and no program name.
  qInstallMessageHandler(nullptr);
  platform::setProgramName(nullptr);
  EXPECT_EQ(said,
            "Marvane: profiles: profile 1: ConfigInfo.CPILevel brought to what the window shows\n"
            "Marvane: QObject::connect: No such signal\n"
            "Marvane: second line\n"
            "Marvane: mouse.trace: KeyIndex = 3 postmessage record!\n");
}

}  // namespace
