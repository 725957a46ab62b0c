#pragma once
// The check of a profile image that comes in from outside the running
// program (an imported file, a stored profile): every field that the window
// shows or the encoders send must hold a value the window and the encoders
// could have produced. A profile that fails is not taken at all, so nothing
// of it is shown, stored or written into the mouse.
//
// Reserved fields and fields that only pass through (names, key codes,
// speeds the desktop takes as they are) are not judged here.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "device/pubunit_quindle.h"

// DPI values a level may hold: what the window's number boxes show and take.
// 0 is taken only for a level that is switched off.
inline constexpr int kProfileCpiMin = 100;
inline constexpr int kProfileCpiMax = 3500;
// The mouse's hardware steps nearest to those values, as HWCPIState holds them.
inline constexpr int kProfileHwCpiMin = 250;
inline constexpr int kProfileHwCpiMax = 3500;
// The window shows and edits four levels, and every edit of them stores the
// count 4; the levels past them stay empty, so the mouse's table holds what
// the window shows and nothing more.
inline constexpr int kProfileShownCpiLevels = 4;
// Levels the profile has room for (the eleventh is reserved).
inline constexpr int kProfileCpiLevelSlots = 10;
// Brightness and breathing speed: 0 (light closed) to 3.
inline constexpr int kProfileMaxLedLevel = 3;

// The first field found with a value it may not hold.
struct TProfileFault {
  QString Field;  // path inside the profile, e.g. "ConfigInfo.CPIState[2].X"
  int64_t Value = 0;
  // "ConfigInfo.CPIState[2].X holds 5000"
  QString Text() const;
};

// nullopt when the image is usable. Checks the version first, then the
// fields in image order.
std::optional<TProfileFault> FirstProfileFault(const TMOUSEPROFILEINFO& profile);

// Earlier versions of the program took DPI values up to 4000, up to ten
// levels and a breathing speed of 0 with the light on, which the window
// cannot show. Brings such values of a stored profile to the nearest the
// window shows (3500, the four levels it shows with the current one among
// them, "Medium Speed") and the hardware steps in line with the levels.
// Answers the fields it changed; values no version took are left for
// FirstProfileFault to refuse.
QStringList FitProfileToWindow(TMOUSEPROFILEINFO& profile);
