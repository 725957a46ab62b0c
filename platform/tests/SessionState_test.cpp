#include "platform/SessionState.h"

#include <QCoreApplication>

#include "platform/testing/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

MOUSE_QT_TEST_ENVIRONMENT(QCoreApplication);

// What sd-login itself says of this process's session, or of the user's
// graphical one when the process has none: empty for no session.
std::string SessionSdLoginNames() {
  char* s = nullptr;
  std::string id;
  if (sd_pid_get_session(0, &s) >= 0 && s) id = s;
  std::free(s);
  if (!id.empty()) return id;
  s = nullptr;
  if (sd_uid_get_display(::getuid(), &s) >= 0 && s) id = s;
  std::free(s);
  return id;
}

// Where no logind keeps sessions (a container, a system without systemd,
// the CI machine's test run) or the process belongs to none, the session
// counts as active and nothing is followed; where one does, the state is
// logind's own.
TEST(SessionState, LogindsStateOrActiveWithoutASession) {
  platform::LogindSessionState state;
  const std::string expected = SessionSdLoginNames();
  EXPECT_EQ(state.sessionId(), expected);
  if (expected.empty()) {
    EXPECT_TRUE(state.active());
  } else {
    EXPECT_EQ(state.active(), sd_session_is_active(expected.c_str()) != 0) << "session " << expected;
  }
}

TEST(SessionState, TheStandInRaisesOnlyAChange) {
  platform::FakeSessionState state;
  std::vector<bool> raised;
  state.changed = [&](bool active) { raised.push_back(active); };
  EXPECT_TRUE(state.active());
  state.setActive(true);
  state.setActive(false);
  state.setActive(false);
  state.setActive(true);
  EXPECT_EQ(raised, (std::vector<bool>{false, true}));
  EXPECT_TRUE(state.active());
}

// logind's record of a session or a user, written as logind does: a
// temporary file renamed into place, which is what its monitor watches for.
bool WriteLogindFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return false;
  const bool written = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The real state over sd-login and its monitor descriptor in the event
// loop, against logind's files laid out by hand on a /run of the test's
// own (a mount namespace: root only, skipped elsewhere). The session
// followed is the process's own where it has one, else the user's
// graphical one. Last in this file: the namespace stays with the process
// until its end.
TEST(SessionState, FollowsTheSessionAsLogindsFilesChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a /run of its own";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  // A container may refuse these even to root.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/run", "tmpfs", 0, "mode=0755") != 0)
    GTEST_SKIP() << "no /run of its own: " << std::strerror(errno);
  struct Unmount {
    ~Unmount() { ::umount2("/run", MNT_DETACH); }
  } unmount;
  for (const char* d : {"/run/systemd", "/run/systemd/sessions", "/run/systemd/users"})
    ASSERT_EQ(::mkdir(d, 0755), 0) << d << ": " << std::strerror(errno);
  char* own = nullptr;
  const bool inASession = sd_pid_get_session(0, &own) >= 0;
  const std::string id = inASession && own ? own : "c7";
  std::free(own);
  const std::string session = "/run/systemd/sessions/" + id;
  const auto record = [](bool active) {
    return std::string("# This is private data. Do not parse.\nUID=") + std::to_string(::getuid()) +
           "\nACTIVE=" + (active ? "1" : "0") + "\nSTATE=" + (active ? "active" : "online") + "\n";
  };
  ASSERT_TRUE(WriteLogindFile(session, record(true)));
  ASSERT_TRUE(WriteLogindFile("/run/systemd/users/" + std::to_string(::getuid()),
                              "# This is private data. Do not parse.\nSTATE=active\nDISPLAY=" + id + "\n"));

  platform::LogindSessionState state;
  EXPECT_EQ(state.sessionId(), id);
  EXPECT_TRUE(state.active());
  std::vector<bool> raised;
  state.changed = [&](bool active) { raised.push_back(active); };
  // Another session's record changing wakes the monitor but raises nothing.
  ASSERT_TRUE(WriteLogindFile("/run/systemd/sessions/c8", record(true)));
  ASSERT_TRUE(WriteLogindFile(session, record(false)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !raised.empty(); }, 5000));
  EXPECT_FALSE(state.active());
  ASSERT_TRUE(WriteLogindFile(session, record(true)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return raised.size() == 2; }, 5000));
  EXPECT_TRUE(state.active());
  EXPECT_EQ(raised, (std::vector<bool>{false, true}));
}

}  // namespace
