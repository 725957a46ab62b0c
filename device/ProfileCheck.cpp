/*
 * Checks a mouse profile image field by field and brings values that earlier versions accepted to
 * what the window shows. FirstProfileFault runs the fields through a TChecker in image order:
 * version, buttons, wheel, report rate, DPI levels and their hardware copies, LED, button count,
 * then the macro list. TChecker keeps only the first failed condition, so the order of the Need
 * calls decides which field is named. The button checks share one small array of distinct macro
 * indices across all buttons. FitProfileToWindow changes only values that pass EarlierLevel and
 * returns the paths of the fields it changed.
 */
#include "device/ProfileCheck.h"

#include "device/ProfileEncoders.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace {

// Menu IDs of the profile's macros as the button menu numbers them.
constexpr int32_t kFirstMacroMenuId = 1102;
// Wheel entries are indexed 0 to 5, so a FunctionIndex of 6 is refused.
constexpr int kWheelFunctions = 6;  // "Wheel Up" .. "Forward"
constexpr int32_t kWheelMenuIdMax = 6;

// Linear search. The lists passed here hold at most eight values.
bool OneOf(int64_t v, std::initializer_list<int64_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

bool IsTableClass(int64_t c) {
  return std::any_of(DeviceFunctionTable.begin(), DeviceFunctionTable.end(),
                     [c](const TDeviceFunction& row) { return row.FunctionClass == c; });
}

// Accepts 0, a macro menu ID from kFirstMacroMenuId up to kFirstMacroMenuId + kProfileMacroSlots -
// 1, or any MenuId that appears in DeviceFunctionTable.
bool IsButtonMenuId(int64_t id) {
  if (id == 0) return true;  // entries the defaults leave unassigned
  if (id >= kFirstMacroMenuId && id < kFirstMacroMenuId + kProfileMacroSlots) return true;
  return std::any_of(DeviceFunctionTable.begin(), DeviceFunctionTable.end(),
                     [id](const TDeviceFunction& row) { return row.MenuId == id; });
}

// Buttons whose function the window shows (the rest are not sent).
constexpr int kShownButtons = 7;

// The device function of the menu entry a shown button's caption names.
std::optional<int32_t> ClassOfMenuEntry(const TBUTTONFUNCINFO& e) {
  // Macro IDs map straight to the macro class. Otherwise a nonzero MenuId is matched on the
  // table's MenuId, and a zero one is matched on FunctionIndex. With no match the result is
  // nullopt, and the caption check is skipped.
  if (e.MenuId >= kFirstMacroMenuId && e.MenuId < kFirstMacroMenuId + kProfileMacroSlots) return kFunctionClassMacro;
  for (const TDeviceFunction& row : DeviceFunctionTable)
    if (e.MenuId != 0 ? row.MenuId == e.MenuId : row.FunctionIndex == e.FunctionIndex) return row.FunctionClass;
  return std::nullopt;
}

// Walks the fields in image order and keeps the first fault.
class TChecker {
 public:
  // Every condition is still evaluated, but once a fault is recorded, later failures do not
  // replace it.
  void Need(bool ok, const QString& field, int64_t value) {
    if (!ok && !Fault) Fault = TProfileFault{field, value};
  }
  std::optional<TProfileFault> Fault;
};

// Builds a path such as "ConfigInfo.CPIState[2].X".
QString At(const char* array, int i, const char* field) {
  return QStringLiteral("%1[%2].%3").arg(QLatin1String(array)).arg(i).arg(QLatin1String(field));
}

// `macros[0..macroCount)` holds the distinct nMacroIndex values seen on earlier buttons. Example:
// macros 0 to 4 on buttons 0 to 4 fill all five blocks, and macro 2 again on button 5 is found, so
// it takes no block. Macro 9 on button 6 then finds no free block and is refused.
void CheckButton(TChecker& c, const TBUTTONFUNCINFO& e, int j, std::array<int, kDeviceMacroBlocks>& macros,
                 int& macroCount) {
  const QString base = QStringLiteral("ConfigInfo.ButtonFuncInfo[%1].").arg(j);
  // The macro fields are judged before FunctionIndex, so for a macro button a bad step count is
  // named first.
  if (e.FunctionType == kFunctionTypeMacro) {
    c.Need(e.MacroInfo.MacroListCount >= 0 && e.MacroInfo.MacroListCount <= kMacroMaxSteps,
           base + QStringLiteral("MacroInfo.MacroListCount"), e.MacroInfo.MacroListCount);
    c.Need(e.MacroInfo.nMacroIndex < kProfileMacroSlots, base + QStringLiteral("MacroInfo.nMacroIndex"),
           e.MacroInfo.nMacroIndex);
    // The mouse keeps five macros; a sixth distinct one has no block.
    const int n = e.MacroInfo.nMacroIndex;
    if (std::find(macros.begin(), macros.begin() + macroCount, n) == macros.begin() + macroCount) {
      c.Need(macroCount < kDeviceMacroBlocks, base + QStringLiteral("MacroInfo.nMacroIndex"), n);
      // The guard keeps a sixth distinct index from being written past the array once the fault
      // has been recorded.
      if (macroCount < kDeviceMacroBlocks) macros[size_t(macroCount++)] = n;
    }
  }
  c.Need(e.FunctionIndex < kDeviceFunctionCount, base + QStringLiteral("FunctionIndex"), e.FunctionIndex);
  c.Need(OneOf(e.FunctionType, {kFunctionTypeDpi, kFunctionTypeMouse, kFunctionTypeCombo, kFunctionTypeMacro,
                                kFunctionTypeFireKey, kFunctionTypeSingleKey, kFunctionTypeMedia,
                                kFunctionTypeMicMute}),
         base + QStringLiteral("FunctionType"), e.FunctionType);
  c.Need(e.FunctionClass == 0 || IsTableClass(e.FunctionClass), base + QStringLiteral("FunctionClass"),
         e.FunctionClass);
  c.Need(IsButtonMenuId(e.MenuId), base + QStringLiteral("MenuId"), e.MenuId);
  // Only the first kShownButtons entries must agree with the menu entry their caption names.
  if (j < kShownButtons) {
    // The mouse does what the button's caption says.
    const std::optional<int32_t> shown = ClassOfMenuEntry(e);
    // An unmatched menu entry gives nullopt and passes here. A bad MenuId has already been
    // reported above.
    c.Need(!shown || e.FunctionClass == *shown, base + QStringLiteral("FunctionClass"), e.FunctionClass);
    // The mouse's macro blocks are made for macro assignments only.
    c.Need(e.FunctionClass != kFunctionClassMacro || e.FunctionType == kFunctionTypeMacro,
           base + QStringLiteral("FunctionType"), e.FunctionType);
  }
}

void CheckWheel(TChecker& c, const TBUTTONFUNCINFO& e, int w) {
  const QString base = QStringLiteral("ConfigInfo.VWheelButtonFuncInfo[%1].").arg(w);
  c.Need(e.FunctionIndex < kWheelFunctions, base + QStringLiteral("FunctionIndex"), e.FunctionIndex);
  c.Need(e.FunctionType == kFunctionTypeMouse, base + QStringLiteral("FunctionType"), e.FunctionType);
  c.Need(OneOf(e.FunctionClass, {kFunctionClassWheelUp, kFunctionClassWheelDown}),
         base + QStringLiteral("FunctionClass"), e.FunctionClass);
  // The wheel's MenuId must lie in 0 to 6.
  c.Need(e.MenuId >= 0 && e.MenuId <= kWheelMenuIdMax, base + QStringLiteral("MenuId"), e.MenuId);
}

// State must be 0 or 1. A value of 0 passes only while the level is off; otherwise it must lie in
// lo to hi. Example: {100,100,0} passes, an on level with X 0 fails, and X 99 fails.
void CheckLevel(TChecker& c, const TCPISTATE& s, const char* array, int k, int lo, int hi) {
  c.Need(s.State <= 1, At(array, k, "State"), s.State);
  // A level that is off may hold nothing; one that is on needs both values.
  auto value = [&](uint16_t v) { return (v == 0 && s.State == 0) || (v >= lo && v <= hi); };
  c.Need(value(s.X), At(array, k, "X"), s.X);
  c.Need(value(s.Y), At(array, k, "Y"), s.Y);
}

// The hardware step the window stores beside a level it shows.
uint16_t WindowStep(const TCPISTATE& s) {
  // Both values must be set for a level to have a step. Otherwise the result is 0, which also
  // matches an off level that holds nothing.
  if (s.X == 0 || s.Y == 0) return 0;
  // The step is taken from the larger of the two values. Example: {800,800} gives 750.
  return static_cast<uint16_t>(NearestCPIStep(std::max(s.X, s.Y)));
}

// A level the window shows: the hardware copy is the one the window makes of
// it, as the monitor hands it to the driver.
void CheckHardwareLevel(TChecker& c, const TCPISTATE& user, const TCPISTATE& hw, int k) {
  const char* array = "ConfigInfo.HWCPIState";
  CheckLevel(c, hw, array, k, kProfileHwCpiMin, kProfileHwCpiMax);
  c.Need(hw.State == user.State, At(array, k, "State"), hw.State);
  if (user.State == 1) {
    c.Need(hw.X == WindowStep(user), At(array, k, "X"), hw.X);
    c.Need(hw.Y == WindowStep(user), At(array, k, "Y"), hw.Y);
  }
}

// A level past the ones the window shows holds nothing.
void CheckEmptyLevel(TChecker& c, const TCPISTATE& s, const char* array, int k) {
  c.Need(s.State == 0, At(array, k, "State"), s.State);
  c.Need(s.X == 0, At(array, k, "X"), s.X);
  c.Need(s.Y == 0, At(array, k, "Y"), s.Y);
}

// What the check of earlier versions took.
constexpr int kEarlierCpiMax = 4000;
constexpr int kEarlierCpiLevels = 10;
// FitProfileToWindow only touches levels that pass this test. Anything above 4000, such as 12000,
// is left for FirstProfileFault to refuse.
bool EarlierLevel(const TCPISTATE& s) {
  return s.State <= 1 && s.X <= kEarlierCpiMax && s.Y <= kEarlierCpiMax;
}

}  // namespace

// Produces the form "ConfigInfo.ReportRate holds 3".
QString TProfileFault::Text() const { return QStringLiteral("%1 holds %2").arg(Field).arg(Value); }

std::optional<TProfileFault> FirstProfileFault(const TMOUSEPROFILEINFO& p) {
  TChecker c;
  c.Need(p.ProfileHeader.FFileVersion == kProfileFileVersion, QStringLiteral("ProfileHeader.FFileVersion"),
         p.ProfileHeader.FFileVersion);
  const TMOUSECONFIGINFO& k = p.ConfigInfo;
  // The fill count starts at zero and is shared across all buttons checked below.
  std::array<int, kDeviceMacroBlocks> macros{};
  int macroCount = 0;
  for (int j = 0; j < kButtonCount; ++j) CheckButton(c, k.ButtonFuncInfo[j], j, macros, macroCount);
  // Two wheel entries are checked.
  for (int w = 0; w < 2; ++w) CheckWheel(c, k.VWheelButtonFuncInfo[w], w);
  c.Need(k.HWVWheelValue >= 0, QStringLiteral("ConfigInfo.HWVWheelValue"), k.HWVWheelValue);
  c.Need(k.WheelLedOnOff == 0 || k.WheelLedOnOff == 1, QStringLiteral("ConfigInfo.WheelLedOnOff"), k.WheelLedOnOff);
  c.Need(OneOf(k.ReportRate, {125, 250, 500, 1000}), QStringLiteral("ConfigInfo.ReportRate"), k.ReportRate);
  // The window shows four levels and stores the count 4 with every edit.
  c.Need(k.CPILevel == kProfileShownCpiLevels, QStringLiteral("ConfigInfo.CPILevel"), k.CPILevel);
  for (int l = 0; l < kProfileShownCpiLevels; ++l)
    CheckLevel(c, k.CPIState[l], "ConfigInfo.CPIState", l, kProfileCpiMin, kProfileCpiMax);
  // The level in use is one of them, and switched on.
  const int32_t current = k.CurrentCPIIndex;
  // The range test short-circuits before CPIState is indexed, so an index of -1 or 4 never reads
  // outside the shown levels.
  c.Need(current >= 0 && current < kProfileShownCpiLevels && k.CPIState[current].State == 1,
         QStringLiteral("ConfigInfo.CurrentCPIIndex"), current);
  // Slots 4 to 9 must be empty. The eleventh slot is not looked at.
  for (int l = kProfileShownCpiLevels; l < kProfileCpiLevelSlots; ++l)
    CheckEmptyLevel(c, k.CPIState[l], "ConfigInfo.CPIState", l);
  // Hardware copies are checked after all user levels, so a fault in CPIState is named before one
  // in HWCPIState.
  for (int l = 0; l < kProfileShownCpiLevels; ++l) CheckHardwareLevel(c, k.CPIState[l], k.HWCPIState[l], l);
  for (int l = kProfileShownCpiLevels; l < kProfileCpiLevelSlots; ++l)
    CheckEmptyLevel(c, k.HWCPIState[l], "ConfigInfo.HWCPIState", l);
  c.Need(k.LEDConfig.BRIGHT_LEVEL <= kProfileMaxLedLevel, QStringLiteral("ConfigInfo.LEDConfig.BRIGHT_LEVEL"),
         k.LEDConfig.BRIGHT_LEVEL);
  c.Need(k.LEDConfig.BREATH_SPEED <= kProfileMaxLedLevel, QStringLiteral("ConfigInfo.LEDConfig.BREATH_SPEED"),
         k.LEDConfig.BREATH_SPEED);
  // With the light on the window shows one of its three speeds; it never
  // stores the speed 0 then.
  c.Need(k.LEDConfig.BRIGHT_LEVEL == 0 || k.LEDConfig.BREATH_SPEED != 0,
         QStringLiteral("ConfigInfo.LEDConfig.BREATH_SPEED"), k.LEDConfig.BREATH_SPEED);
  c.Need(k.ButtonCount >= 0 && k.ButtonCount <= kButtonCount, QStringLiteral("ConfigInfo.ButtonCount"),
         k.ButtonCount);
  const TMACROKEYINFOLIST& list = p.MacroKeyInfoList;
  c.Need(list.nMacroInfoCount <= kProfileMacroSlots, QStringLiteral("MacroKeyInfoList.nMacroInfoCount"),
         list.nMacroInfoCount);
  // Only slots below UsableMacroCount are judged. A slot past the count may hold any step count.
  for (int i = 0; i < UsableMacroCount(list); ++i) {
    const int32_t steps = list.MacroInfos[i].MacroListCount;
    c.Need(steps >= 0 && steps <= kMacroMaxSteps,
           QStringLiteral("MacroKeyInfoList.MacroInfos[%1].MacroListCount").arg(i), steps);
  }
  return c.Fault;
}

QStringList FitProfileToWindow(TMOUSEPROFILEINFO& p) {
  QStringList changed;
  TMOUSECONFIGINFO& k = p.ConfigInfo;
  // A field is written only when its value differs, and each path is recorded once, so a profile
  // the window made yields an empty list.
  auto set = [&changed](auto& field, auto value, const QString& name) {
    if (field == value) return;
    field = value;
    if (!changed.contains(name)) changed << name;
  };
  // A count of 0 or above ten is left for the check to refuse.
  if (k.CPILevel >= 1 && k.CPILevel <= kEarlierCpiLevels)
    set(k.CPILevel, uint16_t(kProfileShownCpiLevels), QStringLiteral("ConfigInfo.CPILevel"));
  for (int l = 0; l < kProfileShownCpiLevels; ++l) {
    TCPISTATE& s = k.CPIState[l];
    // A level is skipped whenever either copy holds something earlier versions did not take.
    if (!EarlierLevel(s) || !EarlierLevel(k.HWCPIState[l])) continue;
    for (auto [v, name] : {std::pair{&s.X, "X"}, std::pair{&s.Y, "Y"}})
      if (*v > kProfileCpiMax) set(*v, uint16_t(kProfileCpiMax), At("ConfigInfo.CPIState", l, name));
    // The hardware copy as the window makes it beside the level.
    const uint16_t step = WindowStep(s);
    TCPISTATE& h = k.HWCPIState[l];
    // For an off level, the hardware values are rewritten only when they exceed the hardware
    // maximum. Example: {800,800,0} with hardware {4000,4000,0} gets 750 in both.
    if (s.State == 1 || h.X > kProfileHwCpiMax) set(h.X, step, At("ConfigInfo.HWCPIState", l, "X"));
    if (s.State == 1 || h.Y > kProfileHwCpiMax) set(h.Y, step, At("ConfigInfo.HWCPIState", l, "Y"));
    set(h.State, s.State, At("ConfigInfo.HWCPIState", l, "State"));
  }
  // The unshown levels are cleared in both copies, but only when both passed EarlierLevel.
  for (int l = kProfileShownCpiLevels; l < kProfileCpiLevelSlots; ++l) {
    if (!EarlierLevel(k.CPIState[l]) || !EarlierLevel(k.HWCPIState[l])) continue;
    for (auto [array, s] : {std::pair{"ConfigInfo.CPIState", &k.CPIState[l]},
                            std::pair{"ConfigInfo.HWCPIState", &k.HWCPIState[l]}}) {
      set(s->X, uint16_t(0), At(array, l, "X"));
      set(s->Y, uint16_t(0), At(array, l, "Y"));
      set(s->State, uint16_t(0), At(array, l, "State"));
    }
  }
  const int32_t current = k.CurrentCPIIndex;
  const bool shownAndOn = current >= 0 && current < kProfileShownCpiLevels && k.CPIState[current].State == 1;
  // The index is moved to the first shown level that is on. Example: index 7 with level 0 on
  // becomes 0. If no shown level is on, or the index is negative or 10 or more, it stays as it is
  // for the check.
  if (!shownAndOn && current >= 0 && current < kEarlierCpiLevels) {
    for (int l = 0; l < kProfileShownCpiLevels; ++l)
      if (k.CPIState[l].State == 1) {
        set(k.CurrentCPIIndex, int32_t(l), QStringLiteral("ConfigInfo.CurrentCPIIndex"));
        break;
      }
  }
  TLEDCONFIG& led = k.LEDConfig;
  // Brightness 1 to 3 with speed 0 gets speed 2. Brightness above 3 is left for the check.
  if (led.BRIGHT_LEVEL >= 1 && led.BRIGHT_LEVEL <= kProfileMaxLedLevel && led.BREATH_SPEED == 0)
    set(led.BREATH_SPEED, uint8_t(2), QStringLiteral("ConfigInfo.LEDConfig.BREATH_SPEED"));  // "Medium Speed"
  return changed;
}
