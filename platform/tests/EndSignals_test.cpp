#include "platform/EndSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

// The handlers of the program, for one test; the defaults back after it.
class EndSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = platform::watchEndSignals();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
    platform::unblockAllSignals();
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads the pipe empty, as the event loop does.
  void Drain() {
    char bytes[64];
    while (::read(fd_, bytes, sizeof bytes) > 0) {
    }
  }
  int fd_ = -1;
};

TEST_F(EndSignals, NothingPendingBeforeASignal) {
  EXPECT_FALSE(platform::endSignalPending(fd_));
  EXPECT_FALSE(platform::endSignalPending(-1));
}

// A signal whose handler ran is pending until the pipe is read, and looking
// reads nothing: the event loop still gets it.
TEST_F(EndSignals, HandledSignalIsPendingUntilThePipeIsRead) {
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(s);
    ASSERT_EQ(::raise(s), 0);
    EXPECT_TRUE(platform::endSignalPending(fd_));
    EXPECT_TRUE(platform::endSignalPending(fd_));
    Drain();
    EXPECT_FALSE(platform::endSignalPending(fd_));
  }
}

// A signal not delivered yet (here held back by this thread's mask) counts
// too, with or without the pipe; once delivered, its byte is in the pipe.
TEST_F(EndSignals, SignalNotYetDeliveredIsPending) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(platform::endSignalPending(-1));
  EXPECT_TRUE(platform::endSignalPending(fd_));
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &term, nullptr), 0);
  EXPECT_FALSE(platform::endSignalPending(-1));
  EXPECT_TRUE(platform::endSignalPending(fd_));
  Drain();
  EXPECT_FALSE(platform::endSignalPending(fd_));
}

// Another signal is no end.
TEST_F(EndSignals, OtherSignalsAreNoEnd) {
  sigset_t usr;
  sigemptyset(&usr);
  sigaddset(&usr, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr, nullptr), 0);
  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_FALSE(platform::endSignalPending(fd_));
  // Taken back without being delivered.
  int taken = 0;
  ASSERT_EQ(sigwait(&usr, &taken), 0);
  EXPECT_EQ(taken, SIGUSR1);
}

}  // namespace
