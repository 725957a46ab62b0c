#!/usr/bin/env bash
# ktest-check-timeout: 400
# The hook library's wheel road on a real kernel: a uhid mouse's event node
# grabbed and passed on through the uinput clone, a swallowed notch on no
# node, the node let go and the clone gone when the hook ends, an unplug
# and a replug followed; one clone across a change of directions and a hook
# set up again; a let-go that waits for a held button and passes queued
# frames on; a node another program holds (no device made, no storm); a
# press between the read of the held buttons and the grab; a notch
# procedure that does not return holding up no frame; the clone is the
# mouse save its phys; attempts at a held node grow apart; a node closed to
# the user waits for udev without a wake-up; a refused deferred grab is
# tried again; no frame lost at a take; an end lets go with care, bounded;
# the monitor's let-go of the mouse for another session, and its take-up.
set -uo pipefail
source "$MOUSE_SRC/tests/kernel/lib.sh"
source "$MOUSE_SRC/tests/kernel/gtest.sh"

ktest_modprobe evdev || true
ktest_modprobe uinput || true
ktest_gtest "hook library's event-node road" "$MOUSE_BUILD/tests/hooklib_EvdevRoad_test" \
  --gtest_filter='EvdevRoad.TheGrabbedNodeGoesThroughTheCloneAndASwallowedNotchReachesNoOne:EvdevRoad.AReplugIsTakenUpAndAnUnplugRemovesTheClone:EvdevRoad.AButtonHeldWhenTheRemapBeginsIsReleasedOnItsOwnNode:EvdevRoad.ANodeAnotherProgramHoldsMakesNoDeviceAndIsTakenUpOnceFree:EvdevRoad.ADirectionsChangeAndAHookSetUpAgainKeepTheSameClone:EvdevRoad.AButtonHeldThroughALetGoIsReleasedOnTheClone:EvdevRoad.FramesQueuedAtALetGoArePassedOn:EvdevRoad.APressBetweenTheReadAndTheGrabIsReleasedOnTheNode:EvdevRoad.ANotchWhileTheNotchProcedureIsBusyIsTakenAndFramesFlow:EvdevRoad.TheCloneIsTheMouseSaveItsPhys:EvdevRoad.AttemptsAtANodeAnotherProgramHoldsGrowApart:EvdevRoad.ANodeClosedToTheUserWaitsForUdevWithoutAWakeUp:EvdevRoad.ADeferredGrabThatIsRefusedIsTriedAgain:EvdevRoad.EveryFrameOfATakeReachesTheNodesReaderOrTheAnnouncedClone:EvdevRoad.AnEndWithAButtonHeldReleasesItOnTheClone:EvdevRoad.AnEndWithAButtonHeldPastItsDeadlineLetsGoAndSaysSo'
ktest_gtest "the monitor's wheel hook on the event node" "$MOUSE_BUILD/tests/monitor_MonitorPlatform_test" \
  --gtest_filter='MonitorPlatform.ARemapBeginsOnTheMousesOwnEventNode:MonitorPlatform.ALetGoOfTheMouseFreesItsNodeAndAStartTakesItAgain'
ktest_status
