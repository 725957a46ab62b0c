#pragma once
// The configurator's device sequences: Apply (store everything, set the
// desktop pointer, write both hardware modes into the mouse and have the
// monitor reload inside the open batch frame), the mode switch, the profile
// switch, the LED preview and the PRESET menu. Each is written against the
// rules of SequenceRunner.h: it runs as a TDeviceSequenceRunningScope, each
// transfer and each wait for the monitor goes through a worker while the
// window keeps painting, and a mouse that does not answer ends it at the
// first time-out with one message.
#include <QString>
#include <cstdint>
#include <functional>

#include "configurator/SequenceRunner.h"
#include "device/pubunit_quindle.h"

class TDM;
class TuiHIDData;
class TProfileFileChooser;
namespace platform {
class PointerSettings;
enum class SendOutcome;
}

// The desktop mouse parameters Apply sets (the window's SystemMouseParams);
// 12 bytes, handed to the worker as a copy.
struct TDesktopMouseParams {
  int32_t PointerSpeed = 0;
  int32_t ScrollLines = 0;
  int32_t AccelerationIndex = 0;
};
static_assert(sizeof(TDesktopMouseParams) == 12);

// A message to the monitor that waits for its answer (up to the send's
// time-out: the monitor may itself be waiting for a silent mouse) with the
// window kept painting.
platform::SendOutcome SendToMonitor(uint32_t message, int64_t wParam, int64_t lParam);

// Sets the pointer speed, the acceleration row (only 0..3; another index
// leaves acceleration alone) and the wheel lines. Runs on Apply's worker.
void ApplySystemMouseParams(platform::PointerSettings& pointer, const TDesktopMouseParams& params);

// What the sequences work with; the window fills it once.
struct TDeviceSequenceContext {
  TDM* DM = nullptr;                             // not owned
  TuiHIDData* Hid = nullptr;                     // the window's uiHIDData1, not owned
  platform::PointerSettings* Pointer = nullptr;  // not owned; null: the desktop is left alone
  // Pump, then pause ms (0: pump only). Default PumpMessagesAndWait.
  std::function<void(int ms)> Pause;
  // Message 7035 to the monitor, synchronous: returns after its handler ran
  // or the time-out, with how it ended. Runs on a worker while the window
  // keeps painting. Default: platform::sendWithOutcome to "TTessoldMain".
  std::function<platform::SendOutcome(int64_t wParam, int64_t lParam)> NotifyMonitor;
  // The message dialog (texts already translated). Default ShowMessageDialog.
  std::function<int(const QString&, const QString&, const QString&)> Message;
  // After a switch: rebuild the macro menu and refresh all views (which
  // sends the LED preview in its own frame when the colour is a swatch's).
  std::function<void()> RefreshViews;
  // The LED preview of the profile switch's step inside its frame.
  std::function<void()> LedPreview;
  // The window's busy indicator: shown from before the first transfer that
  // may wait until the sequence ends, however it ends. May be null.
  std::function<void(bool busy)> Busy;
};

class TDeviceSequences {
 public:
  explicit TDeviceSequences(TDeviceSequenceContext context);

  // Apply. Stores every profile and the mode settings, clears
  // settingsChanged, hands `params` to a worker, then writes both modes into
  // the mouse. False, with the "connect your mouse" warning, when the mouse
  // is absent or a transfer failed; false with a message when a save failed.
  // A transfer that times out ends the sequence there (nothing further is
  // sent, not even the frame's end) with a message that the mouse does not
  // answer. The window keeps painting while a transfer waits.
  // preSavedLed takes the edited profile's colour after a good Apply.
  bool ApplySettings(bool& settingsChanged, const TDesktopMouseParams& params, TLEDCONFIG& preSavedLed);

  // Writes one profile's images into slot 0 or 1 (on a copy: entries 3 and 4
  // exchanged, eight buttons, the eighth with function code 13). Returns the
  // first transport error, 0 when every write went through.
  uint32_t WriteProfileToDevice(const TMOUSEPROFILEINFO& profile, int slot);

  // "Mode 1" (0) / "Mode 2" (1). False for a bad index or while busy.
  bool SwitchMode(int g);
  // "PROFILE1".."PROFILE5" (0..4). Updates params and preSavedLed from the
  // new profile and sets settingsChanged. False for a bad index or while busy.
  bool SwitchProfile(int p, bool& settingsChanged, TDesktopMouseParams& params, TLEDCONFIG& preSavedLed);
  // "ProfileID" := p under "software\Orvelline", only when that key exists.
  bool WriteProfileIdToRegistry(int p);

  // The LED preview of the edited profile: command 6 (0,0), command 4 with
  // its LED block, the wheel byte, command 6 (1,0). Called by a switch (its
  // view refresh, its own preview step) the transfers are part of that
  // switch; otherwise it is a sequence of its own, refused while another
  // runs, that tells the user when the mouse does not answer. pauseAfter
  // >= 0: a pump, then a pump and a pause that long after it (the light
  // radios). False when refused or the mouse did not answer.
  bool LedPreview(int pauseAfter = -1);

  // PRESET: 1 "Default Profile", 2 "Load from file", 3 "Save to file".
  // Defaults and a load set settingsChanged and refresh the views. True when
  // something was done.
  bool PresetMenuClick(int64_t id, bool& settingsChanged, TProfileFileChooser& chooser, const QString& profilePath);

  // The second byte of command 1; the profile switch sets it, Apply sends it.
  uint8_t LastProfileArg = 0;

 private:
  void Pause(int ms);
  platform::SendOutcome Notify(int64_t w, int64_t l);
  // Runs a hook of the window whose LED previews belong to this sequence.
  void RunInside(const std::function<void()>& step);
  // The preview's four transfers; false after a time-out.
  bool SendPreview();
  // A switch's start: no error nor time-out yet, the indicator turning, the
  // views refreshed.
  void BeginSwitch(TBusyIndicatorScope& indicator);
  // A switch's end, once its frame is closed: the monitor told (w, l) and
  // the pauses after it, or, when the mouse went silent, the user told.
  // what names the switch in the lines on stderr.
  void EndSwitch(const char* what, TBusyIndicatorScope& indicator, int64_t w, int64_t l);
  void Track(uint32_t code);
  // Runs one transfer (or a few that belong together) off this thread and
  // waits for it with the event loop running. After a transfer timed out,
  // returns kTimeout at once without trying.
  uint32_t Transfer(const std::function<uint32_t()>& transfer);

  TDeviceSequenceContext C;
  uint32_t FFirstError = 0;
  bool FTimedOut = false;  // a transfer of the running sequence found the mouse silent
  bool FInside = false;    // a switch runs a hook whose previews are its own
  bool FPreviewing = false;
};
