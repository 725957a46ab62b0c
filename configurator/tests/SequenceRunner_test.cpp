// The machinery device sequences run in, on its own: what is held during a
// sequence runs after it in the order it came, the end last and held while
// that work runs; held work that begins a sequence of its own holds the rest.
#include "configurator/SequenceRunner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "platform/testing/QtTestEnvironment.h"
#include "toolkit/dialogmessage.h"

namespace {

MOUSE_QT_TEST_ENVIRONMENT(QApplication);

class SequenceRunnerTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_FALSE(DeviceSequenceRunning()); }
  // Waits until the end ran (or a generous bound passed) with the event loop running.
  bool ended() {
    return QTest::qWaitFor([&] { return !DeviceSequenceEndHeld() && !steps.empty() && steps.back() == "end"; },
                           10000);
  }
  std::vector<std::string> steps;
};

TEST_F(SequenceRunnerTest, HeldWorkRunsInOrderAfterTheSequenceWithTheEndHeldThenTheEnd) {
  std::vector<bool> endHeldDuring;
  {
    TDeviceSequenceRunningScope running;
    RunAfterDeviceSequences([&] {
      steps.push_back("first");
      endHeldDuring.push_back(DeviceSequenceEndHeld());
    });
    EndAfterDeviceSequences([&] { steps.push_back("end"); });
    EndAfterDeviceSequences([&] { steps.push_back("second end"); });  // dropped: one is held
    RunAfterDeviceSequences([&] {
      steps.push_back("second");
      endHeldDuring.push_back(DeviceSequenceEndHeld());
    });
    EXPECT_TRUE(steps.empty()) << "nothing runs inside the sequence";
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "end"}));
  EXPECT_EQ(endHeldDuring, (std::vector<bool>{true, true}));
}

TEST_F(SequenceRunnerTest, HeldWorkThatBeginsASequenceHoldsTheRestAndTheEndAgain) {
  {
    TDeviceSequenceRunningScope running;
    RunAfterDeviceSequences([&] {
      steps.push_back("first");
      TDeviceSequenceRunningScope own;
      // Comes during the held work's own sequence: after what was held before it.
      RunAfterDeviceSequences([&] { steps.push_back("came meanwhile"); });
      PumpMessagesAndWait(0);
      steps.push_back("first's sequence ends");
    });
    RunAfterDeviceSequences([&] { steps.push_back("second"); });
    EndAfterDeviceSequences([&] { steps.push_back("end"); });
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(steps,
            (std::vector<std::string>{"first", "first's sequence ends", "second", "came meanwhile", "end"}));
}

TEST_F(SequenceRunnerTest, OnceAnEndIsHeldASequencesMessageIsNotShown) {
  int shown = 0;
  const TSequenceMessage message = MessageUnlessEnding([&](const QString&, const QString&, const QString&) {
    ++shown;
    return int(kMessageDialogOK);
  });
  {
    TDeviceSequenceRunningScope running;
    EXPECT_EQ(message("Warning", "before the end", QString()), int(kMessageDialogOK));
    EndAfterDeviceSequences([&] { steps.push_back("end"); });
    EXPECT_EQ(message("Warning", "after the end", QString()), int(kMessageDialogCancel));
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(shown, 1);
}

}  // namespace
