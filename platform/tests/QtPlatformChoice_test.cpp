/*
 * Tests three choices in `platform` that depend on the environment: which Qt platform plugin to
 * force, what display problem to report, and how a choice is put into the application's arguments.
 * Each table test turns a map of variables into a lookup lambda and passes that lambda to the
 * function under test, so the process's real environment is never read. Whether a display opens is
 * a lambda too, so no X server is needed. Through the lookup, a variable that is unset and one set
 * to "" look the same.
 */
#include "platform/QtPlatformChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// By the table, "xcb" is forced only when some sign of Wayland (a wayland session type or
// WAYLAND_DISPLAY) appears together with DISPLAY, and QT_QPA_PLATFORM is unset or empty.
TEST(QtPlatformChoice, XcbUnderWaylandWithXWaylandUnlessTheUserChose) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    const char* chosen;  // "" leaves Qt's own choice
  };
  const Case cases[] = {
      {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, ""},
      {"plain X server, no session type", {{"DISPLAY", ":0"}}, ""},
      {"Wayland session with XWayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       "xcb"},
      {"Wayland compositor started without a session type",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
       "xcb"},
      {"Wayland session type, socket not yet named", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "xcb"},
      {"Wayland without XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},
      {"the user asked for Wayland",
       {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"}},
       ""},
      {"the user asked for offscreen",
       {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       ""},
      {"an empty QT_QPA_PLATFORM is no choice",
       {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
       "xcb"},
      {"no display at all", {}, ""},
      {"text console", {{"XDG_SESSION_TYPE", "tty"}}, ""},
  };
  for (const Case& c : cases) {
    // Absent names give an empty string, which is why an empty QT_QPA_PLATFORM counts the same as
    // no choice.
    const auto lookup = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    // The case name goes into the failure message, so a failing row is named rather than just
    // numbered.
    EXPECT_EQ(platform::qtPlatformFor(lookup), c.chosen) << c.name;
  }
}

}  // namespace

namespace {

// Whether the programs can show a window: only an X platform is checked.
TEST(QtPlatformChoice, DisplayProblemNamesWhatIsMissing) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    // A substring is enough for a match, so the full sentence can grow without breaking the test.
    const char* problem;  // "" none; otherwise a part of the sentence
  };
  const Case cases[] = {
      {"X display that opens", {{"DISPLAY", ":0"}}, ""},
      {"X display that does not open", {{"DISPLAY", ":9"}}, "cannot open the X display \":9\""},
      {"nothing at all", {}, "no X display (DISPLAY is not set)"},
      {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, "has no XWayland"},
      {"the user asked for xcb without a display", {{"QT_QPA_PLATFORM", "xcb"}}, "no X display"},
      {"the user asked for offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
      {"the user asked for Wayland", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, ""},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    // The probe opens only ":0", so the ":9" case must report a display that does not open, and it
    // must quote the display's name.
    const std::string problem = platform::displayProblemFor(lookup, [](const std::string& d) { return d == ":0"; });
    // An empty expectation demands an exactly empty result; any other expectation only needs to
    // appear somewhere in the result.
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "") << c.name;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

// The choice reaches the application object as its argument, after the
// program's name and before its own arguments.
TEST(QtPlatformChoice, ArgumentsCarryTheChoice) {
  char a0[] = "Marvane", a1[] = "--x";
  char* argv[] = {a0, a1, nullptr};
  // Two words are inserted after argv[0]: an argc of 2 becomes 4, and the old argv[1] moves to
  // index 3.
  platform::QtArguments chosen(2, argv, "xcb");
  ASSERT_EQ(chosen.argc(), 4);
  EXPECT_STREQ(chosen.argv()[0], "Marvane");
  EXPECT_STREQ(chosen.argv()[1], "-platform");
  EXPECT_STREQ(chosen.argv()[2], "xcb");
  EXPECT_STREQ(chosen.argv()[3], "--x");
  // The new array keeps the argv convention of a null pointer at index argc.
  EXPECT_EQ(chosen.argv()[4], nullptr);
  // With an empty choice nothing is inserted, and the count stays at 2.
  platform::QtArguments left(2, argv, "");
  EXPECT_EQ(left.argc(), 2);
  EXPECT_STREQ(left.argv()[1], "--x");
}

}  // namespace

namespace {

// The monitor goes on without X: XWayland first under Wayland, else the
// Wayland plugin or offscreen; a platform the user named stays theirs.
TEST(QtPlatformChoice, WithoutXTheMonitorTakesWaylandOrOffscreen) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    // This is what the probe answers for any display in this case.
    bool xAnswers;
    // This is the expected plugin list, with ';' between fallbacks; "" leaves Qt's own choice.
    const char* plugin;
    // This is whether X is expected to be usable. In the last two rows it follows the probe even
    // though the user's plugin is kept.
    bool x;
  };
  // DISPLAY alone is not enough: an X display whose probe fails falls to offscreen, and under
  // Wayland it falls to "wayland;offscreen".
  const Case cases[] = {
      {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, true, "", true},
      {"Wayland with XWayland: XWayland first",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, "xcb", true},
      {"Wayland without XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false,
       "wayland;offscreen", false},
      {"Wayland whose XWayland does not answer",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":5"}}, false, "wayland;offscreen", false},
      {"no display at all", {}, false, "offscreen", false},
      {"an X display that does not answer", {{"DISPLAY", ":7"}}, false, "offscreen", false},
      {"the user's platform stays", {{"QT_QPA_PLATFORM", "offscreen"}}, false, "", false},
      {"the user's platform stays, X there too", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, true, "",
       true},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    const platform::PlatformWithoutX got =
        platform::qtPlatformAllowingNoX(lookup, [&](const std::string&) { return c.xAnswers; });
    EXPECT_EQ(got.plugin, c.plugin) << c.name;
    EXPECT_EQ(got.x, c.x) << c.name;
  }
  // Where Qt lacks the Wayland plugin, offscreen at once.
  const auto wayland = [](const char* name) {
    // Only WAYLAND_DISPLAY is set, and the probe below rejects every display.
    return std::string(name) == "WAYLAND_DISPLAY" ? std::string("wayland-0") : std::string();
  };
  // The third argument is false here.
  EXPECT_EQ(platform::qtPlatformAllowingNoX(wayland, [](const std::string&) { return false; }, false).plugin,
            "offscreen");
}

}  // namespace
