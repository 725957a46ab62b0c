// The machinery device sequences run in, on its own: what is held during a
// sequence runs after it in the order it came, the end last and held while
// that work runs; held work that begins a sequence of its own holds the rest.
#include "configurator/SequenceRunner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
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

// Work and an end that come after the sequence ended, while what it held
// has not all run: they wait behind that work, the end still last.
TEST_F(SequenceRunnerTest, WorkAndAnEndThatComeWhileHeldWorkIsPendingWaitBehindIt) {
  struct Case {
    const char* name;
    // Hands "came after" and the end in: at once after the sequence (its held
    // run posted, not yet run), or from the held work as it runs.
    bool fromHeldWork;
  };
  for (const Case c : {Case{"while the held run is posted", false}, Case{"while held work runs", true}}) {
    SCOPED_TRACE(c.name);
    steps.clear();
    const auto comeAfter = [&] {
      RunAfterDeviceSequences([&] { steps.push_back("came after"); });
      EndAfterDeviceSequences([&] { steps.push_back("end"); });
    };
    {
      TDeviceSequenceRunningScope running;
      RunAfterDeviceSequences([&] {
        steps.push_back("held");
        if (c.fromHeldWork) comeAfter();
        steps.push_back("held ends");
      });
      RunAfterDeviceSequences([&] { steps.push_back("held second"); });
    }
    if (!c.fromHeldWork) comeAfter();
    const std::vector<std::string> expected{"held", "held ends", "held second", "came after", "end"};
    // Waits for all five, so that nothing of this case runs after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() >= expected.size() && !DeviceSequenceEndHeld(); }, 10000))
        << steps.size() << " steps";
    EXPECT_EQ(steps, expected);
  }
}

// Held work that shows a dialog (the start's notice, say): an end that comes
// meanwhile closes it, nobody is left to answer it, and runs once that work
// is over.
TEST_F(SequenceRunnerTest, AnEndWhileHeldWorkShowsADialogClosesItAndWaitsForTheWork) {
  {
    TDeviceSequenceRunningScope running;
    RunAfterDeviceSequences([&] {
      QDialog notice;
      QTimer::singleShot(0, &notice, [&] {
        EndAfterDeviceSequences([&] {
          steps.push_back("end");
          // Run too early, from inside the dialog: closed here, so that the
          // case fails rather than hangs.
          if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
      });
      notice.exec();
      steps.push_back("notice closed");
    });
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() >= 2 && !DeviceSequenceEndHeld(); }, 10000));
  EXPECT_EQ(steps, (std::vector<std::string>{"notice closed", "end"}));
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
