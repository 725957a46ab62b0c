#include "platform/SessionState.h"

#include <QCoreApplication>

#include "platform/testing/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace
