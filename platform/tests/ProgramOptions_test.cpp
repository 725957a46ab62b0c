/*
 * Tests readCommandLine, which sorts the arguments into a request (Run, Help, Version or Refused),
 * a refusal text, and the values given to -platform and -display. The cases pin the order rules:
 * the first unknown option refuses even before a later --help, --help wins over a later --version,
 * and a Qt option that takes a value refuses when the value is missing.
 */
#include "platform/ProgramOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::CommandLine;

CommandLine Read(std::vector<const char*> args) {
  // readCommandLine gets arguments as main does, so a program name goes first and the real options
  // start at index 1.
  args.insert(args.begin(), "Marvane");
  return platform::readCommandLine(int(args.size()), args.data());
}

// Qt's own options pass, with their values, as Qt reads them (one dash or
// two); what neither the program nor Qt knows is refused, whatever follows.
TEST(ProgramOptions, QtsOptionsPassAndTheRestIsRefused) {
  using R = CommandLine::Request;
  struct Case {
    std::vector<const char*> args;
    R request;
    const char* refusal;   // part of it
    const char* platform;  // the -platform value seen
    const char* display;   // the -display value seen
  };
  const Case cases[] = {
      {{}, R::Run, "", "", ""},
      {{"-platform", "offscreen"}, R::Run, "", "offscreen", ""},
      {{"--platform", "xcb:nograb"}, R::Run, "", "xcb:nograb", ""},
      {{"-display", ":3", "-name", "x", "-visual", "0x21"}, R::Run, "", "", ":3"},
      {{"-style=Fusion", "-stylesheet", "a.qss", "-reverse", "--qwindowgeometry", "100x100+0+0"}, R::Run, "", "", ""},
      {{"-session", "1234_5", "-qmljsdebugger=port:1", "-nograb", "-platformtheme", "gtk3"}, R::Run, "", "", ""},
      {{"-h"}, R::Help, "", "", ""},
      {{"-platform", "offscreen", "--help"}, R::Help, "", "offscreen", ""},
      {{"--version"}, R::Version, "", "", ""},
      {{"--help", "--version"}, R::Help, "", "", ""},
      {{"-help"}, R::Refused, "unknown option -help", "", ""},
      {{"--frobnicate", "--help"}, R::Refused, "unknown option --frobnicate", "", ""},
      {{"-platform=xcb"}, R::Refused, "unknown option -platform=xcb", "", ""},
      {{"-display"}, R::Refused, "option -display needs a value", "", ""},
      {{"Profile1.pfd"}, R::Refused, "unexpected argument \"Profile1.pfd\"", "", ""},
      {{"-"}, R::Refused, "unexpected argument \"-\"", "", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(" ") + a;
    SCOPED_TRACE(name);
    const CommandLine got = Read(c.args);
    EXPECT_EQ(got.request, c.request);
    // An empty expected refusal is found in any string, so Run cases depend on the next check for
    // their empty refusal.
    EXPECT_NE(got.refusal.find(c.refusal), std::string::npos) << got.refusal;
    // The refusal text is non-empty exactly when the request is Refused.
    EXPECT_EQ(got.request == R::Refused, !got.refusal.empty());
    // The -platform and -display values are checked only for accepted command lines.
    if (c.request != R::Refused) {
      EXPECT_EQ(got.platform, c.platform);
      EXPECT_EQ(got.display, c.display);
    }
  }
}

}  // namespace
