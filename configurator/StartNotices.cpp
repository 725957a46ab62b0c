/*
 * Builds the start notice from what the data module recorded while loading profiles, in translated
 * words. ProfileStartNotices goes through every profile slot: one that did not load gets a
 * paragraph saying why and where it is kept, and one that loaded but was fitted gets a list of
 * what changed between the stored and the fitted image. StartFailuresNotice covers only the store
 * failures not already told with a profile, and JoinNoticeParagraphs puts the pieces together. The
 * anonymous helpers turn levels, speeds and refused field paths into the window's wording.
 */
#include "configurator/StartNotices.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "device/DMUnit.h"
#include "device/ProfileCheck.h"
#include "device/pubunit_quindle.h"
#include "toolkit/uiLanguage.h"

namespace {

// A fixed text field of a record, up to its first null (or its end).
template <size_t N>
QString fixedString(const char16_t (&field)[N]) {
  // The length stops at the first null, or at N when the field has none, so a full field is not
  // read past its end.
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return QString::fromUtf16(field, static_cast<qsizetype>(n));
}

// "ten", as the notice counts levels; digits past the words it has.
QString countInWords(int n) {
  static const char* const kWords[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  // Only 1 to 10 have words: 4 gives "four", while 0, negative counts and 12 come out as digits
  // ("12").
  if (n >= 1 && n <= 10) return Translate(QString::fromLatin1(kWords[n - 1]));
  return QString::number(n);
}

QString levelCount(int n) {
  // One level takes the singular sentence; 3 gives "three DPI levels".
  return n == 1 ? Translate(QStringLiteral("one DPI level"))
                : Translate(QStringLiteral("%1 DPI levels")).arg(countInWords(n));
}

// The breathing radio a speed selects with the light on.
QString breathingInWords(int speed) {
  switch (speed) {
    case 1:
      return Translate(QStringLiteral("Low Speed"));
    case 2:
      return Translate(QStringLiteral("Medium Speed"));
    case 3:
      return Translate(QStringLiteral("High Speed"));
    default:
      // Speeds 1 to 3 name the window's radios; any other value, such as 0 or 7, is shown as its
      // number.
      return Translate(QStringLiteral("speed %1")).arg(speed);
  }
}

// The levels a profile holds, as the mouse would cycle them: its count, or
// more when levels past it hold something.
int levelsHeld(const TMOUSECONFIGINFO& c) {
  // The count can only go up: with CPILevel 4 and slot 6 holding a non-zero X, the result is 7.
  // Slots past the shown ones that are all zero leave it unchanged.
  int n = c.CPILevel;
  for (int l = kProfileShownCpiLevels; l < kProfileCpiLevelSlots; ++l) {
    const TCPISTATE& s = c.CPIState[l];
    if (s.X != 0 || s.Y != 0 || s.State != 0) n = std::max(n, l + 1);
  }
  return n;
}

// What the window shows of a fitted profile that differs from what was
// stored, one line a thing. Hardware copies of the levels are not shown.
QStringList fittedChanges(const TMOUSECONFIGINFO& was, const TMOUSECONFIGINFO& now) {
  QStringList lines;
  const QString arrow = QStringLiteral("%1 -> %2");
  // Only the shown levels are compared, and a level whose X and Y both match gives no line.
  for (int l = 0; l < kProfileShownCpiLevels; ++l) {
    const TCPISTATE& a = was.CPIState[l];
    const TCPISTATE& b = now.CPIState[l];
    if (a.X == b.X && a.Y == b.Y) continue;
    // When both the old and the new level have X equal to Y, one line covers both axes: 400/400
    // fitted to 500/500 gives "DPI level 1: 400 -> 500". Otherwise each axis that changed gets its
    // own line.
    if (a.X == a.Y && b.X == b.Y) {
      lines << Translate(QStringLiteral("DPI level %1: %2")).arg(l + 1).arg(arrow.arg(a.X).arg(b.X));
      continue;
    }
    if (a.X != b.X) lines << Translate(QStringLiteral("DPI level %1 X: %2")).arg(l + 1).arg(arrow.arg(a.X).arg(b.X));
    if (a.Y != b.Y) lines << Translate(QStringLiteral("DPI level %1 Y: %2")).arg(l + 1).arg(arrow.arg(a.Y).arg(b.Y));
  }
  if (const int held = levelsHeld(was), shown = levelsHeld(now); held != shown)
    lines << arrow.arg(levelCount(held), countInWords(shown));
  if (was.CurrentCPIIndex != now.CurrentCPIIndex)
    lines << Translate(QStringLiteral("DPI level in use: %1"))
                 .arg(arrow.arg(was.CurrentCPIIndex + 1).arg(now.CurrentCPIIndex + 1));
  if (was.LEDConfig.BREATH_SPEED != now.LEDConfig.BREATH_SPEED)
    lines << Translate(QStringLiteral("Breathing: %1"))
                 .arg(arrow.arg(breathingInWords(was.LEDConfig.BREATH_SPEED),
                                breathingInWords(now.LEDConfig.BREATH_SPEED)));
  return lines;
}

// The value a profile was refused for, as the window would say it; `stored`
// is the profile as it was stored (to tell a level's X from its Y).
QString refusalInWords(const TProfileFault& fault, const TMOUSECONFIGINFO* stored) {
  // The regexes are static, so each is compiled once. Capture 1 is set only for the HW copy,
  // capture 2 is the level index and capture 3 is the axis or State.
  static const QRegularExpression levelField(QStringLiteral(R"(^ConfigInfo\.(HW)?CPIState\[(\d+)\]\.(X|Y|State)$)"));
  static const QRegularExpression buttonField(QStringLiteral(R"(^ConfigInfo\.ButtonFuncInfo\[(\d+)\]\.)"));
  static const QRegularExpression wheelField(QStringLiteral(R"(^ConfigInfo\.VWheelButtonFuncInfo\[(\d+)\]\.)"));
  static const QRegularExpression stepsField(
      QStringLiteral(R"(^MacroKeyInfoList\.MacroInfos\[(\d+)\]\.MacroListCount$)"));
  const QString& f = fault.Field;
  const qint64 v = fault.Value;
  if (const QRegularExpressionMatch m = levelField.match(f); m.hasMatch()) {
    const bool hardware = !m.captured(1).isEmpty();
    const int l = m.captured(2).toInt();
    const QString part = m.captured(3);
    // A level past the shown ones is reported as set whatever its part, before State or range is
    // looked at.
    if (l >= kProfileShownCpiLevels)
      return Translate(QStringLiteral("DPI level %1 is set; the window shows four DPI levels")).arg(l + 1);
    if (part == QLatin1String("State"))
      return Translate(QStringLiteral("DPI level %1 is neither on nor off (%2)")).arg(l + 1).arg(v);
    if (hardware)
      return Translate(QStringLiteral("the mouse's step for DPI level %1 is %2, not the one the window makes for it"))
          .arg(l + 1)
          .arg(v);
    // Without the stored profile this is false, so the axis is named. "%3-%4" is the range the
    // window accepts.
    const bool sameOnBoth = stored && stored->CPIState[l].X == stored->CPIState[l].Y;
    const QString text = sameOnBoth                   ? QStringLiteral("DPI level %1 is %2; the window takes %3-%4")
                         : part == QLatin1String("X") ? QStringLiteral("DPI level %1 X is %2; the window takes %3-%4")
                                                      : QStringLiteral("DPI level %1 Y is %2; the window takes %3-%4");
    return Translate(text).arg(l + 1).arg(v).arg(kProfileCpiMin).arg(kProfileCpiMax);
  }
  if (const QRegularExpressionMatch m = buttonField.match(f); m.hasMatch())
    return Translate(QStringLiteral("button %1 has a function the window does not have"))
        .arg(m.captured(1).toInt() + 1);
  if (const QRegularExpressionMatch m = wheelField.match(f); m.hasMatch())
    return m.captured(1).toInt() == 0 ? Translate(QStringLiteral("wheel up has a function the window does not have"))
                                      : Translate(QStringLiteral("wheel down has a function the window does not have"));
  if (const QRegularExpressionMatch m = stepsField.match(f); m.hasMatch())
    return Translate(QStringLiteral("macro %1 holds %2 steps; the window takes up to %3"))
        .arg(m.captured(1).toInt() + 1)
        .arg(v)
        .arg(kMacroMaxSteps);
  if (f == QLatin1String("ConfigInfo.CPILevel"))
    return Translate(QStringLiteral("it holds %1 DPI levels; the window shows four")).arg(v);
  if (f == QLatin1String("ConfigInfo.CurrentCPIIndex"))
    return Translate(QStringLiteral("the DPI level in use is %1; the window takes one of its four levels that is on"))
        .arg(v + 1);
  if (f == QLatin1String("ConfigInfo.ReportRate"))
    return Translate(QStringLiteral("the report rate is %1 Hz; the window takes 125, 250, 500 or 1000 Hz")).arg(v);
  if (f == QLatin1String("ConfigInfo.LEDConfig.BRIGHT_LEVEL"))
    return Translate(QStringLiteral("the light's brightness is %1; the window takes 0-%2"))
        .arg(v)
        .arg(kProfileMaxLedLevel);
  if (f == QLatin1String("ConfigInfo.LEDConfig.BREATH_SPEED"))
    return Translate(QStringLiteral("the breathing speed is %1; the window takes Low, Medium or High Speed")).arg(v);
  if (f == QLatin1String("ConfigInfo.WheelLedOnOff"))
    return Translate(QStringLiteral("the wheel light is %1; the window takes on or off")).arg(v);
  if (f == QLatin1String("ConfigInfo.HWVWheelValue"))
    return Translate(QStringLiteral("the wheel setting is %1; the window takes 0 or more")).arg(v);
  if (f == QLatin1String("ConfigInfo.ButtonCount"))
    return Translate(QStringLiteral("it holds %1 buttons; the window takes up to %2")).arg(v).arg(kButtonCount);
  if (f == QLatin1String("ProfileHeader.FFileVersion"))
    return Translate(QStringLiteral("it is of version %1; the window takes version %2"))
        .arg(v)
        .arg(kProfileFileVersion);
  if (f == QLatin1String("MacroKeyInfoList.nMacroInfoCount"))
    return Translate(QStringLiteral("it holds %1 macros; the window takes up to %2")).arg(v).arg(kProfileMacroSlots);
  // A field matching none of the patterns or names above gets this general sentence.
  return Translate(QStringLiteral("it holds a value the window cannot show"));
}

// Where profile i is kept, for the user to find it.
QString keptIn(const TDM& dm, int i) {
  const TProfileSetting& e = dm.FProfileSettingGroup.ProfileSettingList[i];
  // Profiles not kept in a file have no path to show, and callers test for the empty string.
  if (e.Storage != kStorageFile) return QString();
  return QDir::toNativeSeparators(AddPathDelimiter(fixedString(e.FileFolder)) + fixedString(e.FileName));
}

// Why profile i could not be read; its file is named once, in the sentence
// after this.
QString unreadInWords(const TDM& dm, int i) {
  const QList<TStoreFailure> failures = dm.NotLoadedFailures(i);
  // A single failure that names what failed already has a full reason, which is returned as it
  // stands.
  if (failures.size() == 1 && !failures[0].What.isEmpty()) return failures[0].Why;
  const QString why = dm.NotLoadedWhy(i);
  const QString file = keptIn(dm, i);
  // The path is cut so it is named only once, in the sentence that follows: "/home/u/P1.pfd is too
  // short" becomes "its file is too short". The check needs a space after the path, so a longer
  // path that only starts the same way is left alone.
  if (!file.isEmpty() && why.startsWith(file + QLatin1Char(' ')))
    return Translate(QStringLiteral("its file")) + why.mid(file.size());
  return why;
}

}  // namespace

QString JoinNoticeParagraphs(const QStringList& paragraphs) {
  // Empty paragraphs are dropped so no extra blank lines appear; with nothing left the result is
  // empty.
  QStringList kept;
  for (const QString& p : paragraphs)
    if (!p.isEmpty()) kept << p;
  return kept.join(QStringLiteral("\n\n"));
}

QString StartFailuresNotice(const TDM& dm, const TStoreStatus& status) {
  QList<TStoreFailure> saidWithAProfile;
  // These failures were already told in a profile's own paragraph, so they are matched out here by
  // equality.
  for (int i = 0; i < kProfileCount; ++i) saidWithAProfile += dm.NotLoadedFailures(i);
  TStoreStatus rest;
  for (const TStoreFailure& failure : status.Failures)
    if (!saidWithAProfile.contains(failure)) rest.Fail(failure);
  if (rest.Failures.isEmpty()) return QString();
  return Translate(QStringLiteral("Start-up could not read every setting: %1.")).arg(rest.Error);
}

QStringList ProfileStartNotices(const TDM& dm) {
  QStringList paragraphs;
  for (int i = 0; i < kProfileCount; ++i) {
    if (!dm.IsProfileLoaded(i)) {
      QString why;
      // A profile that was refused for a field value gets "cannot be used"; any other unloaded
      // profile gets "could not be read".
      if (const std::optional<TProfileFault> fault = dm.RefusedAtLoad(i))
        why = Translate(QStringLiteral("PROFILE%1 cannot be used: %2."))
                  .arg(i + 1)
                  .arg(refusalInWords(*fault, dm.StoredAtLoad(i)));
      else
        why = Translate(QStringLiteral("PROFILE%1 could not be read: %2.")).arg(i + 1).arg(unreadInWords(dm, i));
      const QString file = keptIn(dm, i);
      const QString kept =
          file.isEmpty()
              ? Translate(QStringLiteral(
                    "The window shows the default settings in its place; what is stored stays as it is until you change this profile."))
              : Translate(
                    QStringLiteral(
                        "The window shows the default settings in its place; the file %1 stays as it is until you change this profile."))
                    .arg(file);
      // The reason and what the window shows instead form a single paragraph.
      paragraphs << why + QLatin1Char(' ') + kept;
      continue;
    }
    const TMOUSECONFIGINFO* was = dm.StoredAtLoad(i);
    // A profile with no stored image, or one that needed no fitting, says nothing.
    if (!was || dm.FittedAtLoad(i).isEmpty()) continue;
    // The image starts zeroed, and nothing is said when reading the profile back fails.
    auto now = NewZeroImage<TMOUSEPROFILEINFO>();
    if (!dm.ReadProfileInfo(*now, i)) continue;
    const QStringList changes = fittedChanges(*was, now->ConfigInfo);
    // A fitting that changed nothing the window shows also gets no paragraph.
    if (changes.isEmpty()) continue;
    paragraphs
        << Translate(
               QStringLiteral(
                   "PROFILE%1 was stored by an earlier version with values this window cannot show. It shows the nearest it has, and Apply stores them so:"))
                   .arg(i + 1) +
               QLatin1Char('\n') + changes.join(QLatin1Char('\n'));
  }
  return paragraphs;
}
