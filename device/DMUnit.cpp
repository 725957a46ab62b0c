/*
 * Manages a mouse's profile data: a setting-group record that binds each mode to a profile and
 * says where each profile is stored, an all-profile record, and five profile stores held as
 * TuiProfile byte images backed by the registry or by files. InitData reads the config files, then
 * loads the setting group, removes leftover save temporaries, and loads the all-profile record and
 * then the profiles, in that order, because the later steps need the bindings and folders the
 * group supplies. Every load validates the stored bytes, repairs them or falls back to defaults,
 * and reports through TStoreStatus. The working copy FCurrentProfileInfo is read from the current
 * store by SwitchToProfile and written back by SaveBackToCurrentProfileInfo. A profile flagged in
 * FNotLoaded fell back to defaults, and the save paths skip it until it is edited, so its stored
 * data is not overwritten.
 */
#include "device/DMUnit.h"

#include "device/ProfileCheck.h"

#include <QHash>

#include <QDir>
#include <QFileInfo>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "device/ConfigReaders.h"
#include "device/DeviceProtocol.h"
#include "device/ProfileEncoders.h"
#include "platform/StderrLine.h"

namespace {

constexpr int kProfileSize = sizeof(TMOUSEPROFILEINFO);
constexpr int kSettingGroupSize = sizeof(TProfileSettingGroup);
constexpr int kAllGamesSize = sizeof(TALLGAMESINFO);
constexpr size_t kFolderMaxUnits = 1023;  // 1,024 units with the null
// Counts the leading bytes of TBUTTONFUNCINFO that come before ButtonIndex. The game default
// clears just this part of each button.
constexpr size_t kButtonParamBytes = offsetof(TBUTTONFUNCINFO, ButtonIndex);

void Warn(const QString& text) { platform::stderrLine("profiles: %s", qPrintable(text)); }

// The QString takes the view's exact length, so it does not stop early at a null unit.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
template <size_t N>
QString QText(const char16_t (&units)[N]) {
  return QString::fromStdU16String(ReadText(units));
}
template <size_t N>
bool Terminated(const char16_t (&units)[N]) {
  // Used to reject a stored name or folder whose N units hold no null, since such text has no end
  // inside its buffer.
  return std::find(units, units + N, u'\0') != units + N;
}
template <size_t N>
bool PutText(char16_t (&units)[N], const QString& text, size_t limit) {
  // Callers treat a false result from WriteText as text too long for the buffer.
  return WriteText(units, text.toStdU16String(), limit);
}

// The stream as a record: extended with zeros to a whole record first, edited
// through an aligned copy, written back in place (bytes past the record kept).
template <class T, class F>
void EditImage(QByteArray& stream, F edit) {
  if (stream.size() < qsizetype(sizeof(T))) {
    const qsizetype old = stream.size();
    stream.resize(sizeof(T));
    // For example, a 10-byte stream with a 100-byte T becomes 100 bytes, and bytes 10 to 99 are
    // zero before the edit sees them.
    std::memset(stream.data() + old, 0, sizeof(T) - old);
  }
  auto rec = NewZeroImage<T>();
  std::memcpy(static_cast<void*>(rec.get()), stream.constData(), sizeof(T));
  edit(*rec);
  std::memcpy(stream.data(), static_cast<const void*>(rec.get()), sizeof(T));
}

// Replaces a store's whole image by exactly `size` bytes.
void ReplaceStream(TuiProfile& s, const void* data, int size) {
  s.SetSize(0);
  s.Write(data, size);
}

template <class T>
void ReplaceStream(TuiProfile& s, const T& rec) {
  ReplaceStream(s, &rec, sizeof(T));
}

void SetButton(TBUTTONFUNCINFO& b, uint16_t index, uint8_t type, uint16_t function, int32_t cls, int32_t menu) {
  b.ButtonIndex = index;
  b.FunctionType = type;
  b.FunctionIndex = function;
  b.FunctionClass = cls;
  b.MenuId = menu;
}

// The DPI levels of the default profile: levels 0..3 as the user sees them,
// and the hardware step the sensor takes for each.
void DefaultCpiLevels(TMOUSECONFIGINFO& c) {
  // All ten slots of both arrays are cleared first, so no level past the fourth survives from an
  // earlier image.
  static constexpr uint16_t kLevels[4] = {400, 800, 1600, 3500};
  for (int l = 0; l < 10; ++l) {
    c.CPIState[l] = TCPISTATE{0, 0, 0};
    c.HWCPIState[l] = TCPISTATE{0, 0, 0};
  }
  for (int l = 0; l < 4; ++l) {
    c.CPIState[l] = TCPISTATE{kLevels[l], kLevels[l], 1};
    // The hardware step comes from the larger of X and Y. Both are equal here, so for level 3 it
    // is the step NearestCPIStep gives for 3500.
    const auto step = static_cast<uint16_t>(NearestCPIStep(std::max(c.CPIState[l].X, c.CPIState[l].Y)));
    c.HWCPIState[l] = TCPISTATE{step, step, c.CPIState[l].State};
  }
  // Index 1 selects the second level, 800.
  c.CurrentCPIIndex = 1;
}

}  // namespace

// Errors build up in one string separated by "; ". For example, What "profile 2" with Why "cannot
// be used: x" adds "profile 2: cannot be used: x", and an empty What adds the Why alone.
void TStoreStatus::Fail(const TStoreFailure& failure) {
  Ok = false;
  if (!Error.isEmpty()) Error += QStringLiteral("; ");
  Error += failure.What.isEmpty() ? failure.Why : failure.What + QStringLiteral(": ") + failure.Why;
  Failures << failure;
}

// Only a failed status brings in its error text and failures. Skipped names are appended in every
// case, so a skip alone leaves Ok true.
void TStoreStatus::Merge(const TStoreStatus& other) {
  if (!other.Ok) {
    Ok = false;
    if (!Error.isEmpty() && !other.Error.isEmpty()) Error += QStringLiteral("; ");
    Error += other.Error;
    Failures += other.Failures;
  }
  Skipped += other.Skipped;
}

QString TStoreStatus::Summary() const {
  // With no failures, the skipped names are returned when there are any, and otherwise the Error
  // text, which may be empty.
  if (Failures.isEmpty()) return Skipped.isEmpty() ? Error : Skipped.join(QStringLiteral(", "));
  // One broken store fails every value the same way: the reason is said once.
  QStringList reasons;
  QHash<QString, QStringList> named;
  QStringList lines;
  for (const TStoreFailure& failure : Failures) {
    if (failure.What.isEmpty()) {
      if (!lines.contains(failure.Why)) lines << failure.Why;
      continue;
    }
    // A QHash keeps no order, so reasons records each reason when it first appears. For example,
    // failures (A, x), (B, x), (C, y) give "Not saved: A, B (x)" and then "Not saved: C (y)".
    if (!named.contains(failure.Why)) reasons << failure.Why;
    QStringList& names = named[failure.Why];
    if (!names.contains(failure.What)) names << failure.What;
  }
  QStringList grouped;
  for (const QString& why : reasons)
    grouped << QStringLiteral("Not saved: %1 (%2)").arg(named[why].join(QStringLiteral(", ")), why);
  // Failures without a name come after the grouped lines, and the skipped list comes last, one per
  // line.
  grouped += lines;
  if (!Skipped.isEmpty())
    grouped << QStringLiteral("Not saved, never loaded: %1").arg(Skipped.join(QStringLiteral(", ")));
  return grouped.join(u'\n');
}

void SetVendorCollection() {
  DeviceUsageAndPage.Usage = 1;
  DeviceUsageAndPage.UsagePage = 0xFFA0;
}

TDM::TDM(TDMEnvironment env)
    : uiProfileAllSettingInfo(env.Store),
      uiProfileGame1(env.Store),
      uiProfileGame2(env.Store),
      uiProfileGame3(env.Store),
      uiProfileGame4(env.Store),
      uiProfileGame5(env.Store),
      uiProfileSettingGroup(env.Store),
      uiProfileDefaultGame(env.Store),
      uiProfileTest(env.Store),
      FEnv(std::move(env)) {
  // Every image starts zeroed, so the default callbacks and the Read calls work on defined bytes.
  ZeroImage(FAllProfileSettingInfo);
  ZeroImage(FProfileSettingGroup);
  ZeroImage(FCurrentProfileInfo);
  ZeroImage(FDefaultProfileInfo);
  ZeroImage(FTestProfileInfo);
  // Indexed by profile index; a trailing nullptr follows the five game stores.
  FProfileGroup = {&uiProfileGame1, &uiProfileGame2, &uiProfileGame3, &uiProfileGame4, &uiProfileGame5, nullptr};
  uiProfileSettingGroup.OnRestoreToDefault = [this](QByteArray& s) { uiProfileSettingGroupRestoreToDefault(s); };
  uiProfileAllSettingInfo.OnRestoreToDefault = [this](QByteArray& s) { uiProfileAllSettingInfoRestoreToDefault(s); };
  for (TuiProfile* p : {&uiProfileGame1, &uiProfileGame2, &uiProfileGame3, &uiProfileGame4, &uiProfileGame5,
                        &uiProfileDefaultGame})
    p->OnRestoreToDefault = uiProfileGame1RestoreToDefault;
  uiProfileTest.OnRestoreToDefault = [this](QByteArray& s) { uiProfileTestRestoreToDefault(s); };
}

// ---------------------------------------------------------------------------
// Start-up

TStoreStatus TDM::InitData() {
  TStoreStatus status;
  // The options must come first, because ConfigureStore uses the key path and
  // DefaultProfileSetting uses the folder and prefix.
  ReadOptionsFromConfigFile(FOptionsFromConfigFile, FEnv.ProgramFolder);
  // Reset first, so any field ReadOtherConfig does not set starts from its default value.
  FOtherConfig = TOtherConfig{};
  ReadOtherConfig(FOtherConfig, FEnv.ProgramFolder);
  FProfileGroupIndex = 0;
  // Sets FProfileGroupIndex and FProfileIndex, and supplies the file bindings that LoadAllProfiles
  // and the temporary-file cleanup use.
  status.Merge(LoadProfileSettingGroup(/*atStartUp=*/true));
  // The folders are known once the setting group is loaded.
  RemoveStaleSaveTemporaryFiles();
  status.Merge(LoadAllProfileSettingInfo(/*atStartUp=*/true));
  // Ends by switching to the current mode, which fills the working copy.
  status.Merge(LoadAllProfiles());
  SetVendorCollection();
  return status;
}

// In the file folder, only temporaries whose target is the profile's file name are matched. In the
// macro folder, any target longer than the macro extension that ends with it is matched.
void TDM::RemoveStaleSaveTemporaryFiles() const {
  for (int i = 0; i < kProfileCount; ++i) {
    const TProfileSetting& e = FProfileSettingGroup.ProfileSettingList[i];
    const QString name = QText(e.FileName);
    if (!name.isEmpty())
      RemoveStaleSaveTemporaries(QText(e.FileFolder), [&name](const QString& target) { return target == name; });
    RemoveStaleSaveTemporaries(QText(e.MacroFolder), [](const QString& target) {
      return target.size() > qsizetype(std::strlen(kMacroFileExtension)) &&
             target.endsWith(QLatin1String(kMacroFileExtension));
    });
  }
}

// Each store uses HKEY_CURRENT_USER and the configured key path. The setting-group and all-profile
// stores get their value-name constants through name.
void TDM::ConfigureStore(TuiProfile& s, const QString& name) const {
  s.SetRootKey(platform::HKEY_CURRENT_USER);
  s.SetFileName(name);
  s.SetKeyPath(Q(FOptionsFromConfigFile.ProfileRegFolder));
}

// Needs FProfileSettingGroup to be loaded already, since store i takes the file name and folder of
// entry i.
void TDM::ConfigureProfileStores() {
  for (int i = 0; i < kProfileCount; ++i) {
    const TProfileSetting& e = FProfileSettingGroup.ProfileSettingList[i];
    TuiProfile& s = *FProfileGroup[i];
    ConfigureStore(s, QText(e.FileName));
    // The folder setter ignores a folder that does not exist; such a store
    // keeps no stale folder of a former binding.
    s.ResetFilePath();
    s.SetFilePath(QText(e.FileFolder));
  }
}

bool TDM::AdoptProfileSettingGroup(const QByteArray& stored, QStringList& repairs) {
  auto rec = NewZeroImage<TProfileSettingGroup>();
  // n is the count LoadImage returns from the stored bytes. A field is trusted only when n covers
  // it, so a 4-byte value can keep its mode while every binding and profile entry falls back to
  // the default.
  const size_t n = LoadImage(*rec, std::as_bytes(std::span(stored.constData(), size_t(stored.size()))));
  if (n < sizeof(int32_t) || rec->CurrentProfileGroup < 0 || rec->CurrentProfileGroup >= kProfileGroupCount) {
    // A value too short to hold the mode is logged as mode -1.
    repairs << QStringLiteral("mode %1 replaced by mode 1").arg(n < 4 ? -1 : rec->CurrentProfileGroup);
    rec->CurrentProfileGroup = 0;
  }
  for (int g = 0; g < kProfileGroupCount; ++g) {
    const size_t end = offsetof(TProfileSettingGroup, ProfileIndexOfProfileGroup) + (g + 1) * sizeof(int32_t);
    int32_t& p = rec->ProfileIndexOfProfileGroup[g];
    if (n < end || !IsProfileIndexInRange(p)) {
      repairs << QStringLiteral("binding of mode %1 replaced by the default").arg(g + 1);
      // Mode g falls back to profile g.
      p = g;
    }
  }
  for (int i = 0; i < kProfileCount; ++i) {
    TProfileSetting& e = rec->ProfileSettingList[i];
    const size_t end = offsetof(TProfileSettingGroup, ProfileSettingList) + (i + 1) * sizeof(TProfileSetting);
    const bool whole = n >= end;
    // Both the name and the folder must end inside their buffers and be non-empty.
    const bool nameOk = Terminated(e.FileName) && e.FileName[0] != u'\0';
    const bool folderOk = Terminated(e.FileFolder) && e.FileFolder[0] != u'\0';
    if (whole && nameOk && folderOk) continue;
    repairs << QStringLiteral("storage of profile %1 replaced by the default").arg(i + 1);
    ZeroImage(e);
    DefaultProfileSetting(e, i);
  }
  FProfileSettingGroup = *rec;
  // The store's image becomes the repaired record, so a later save writes the repaired form.
  ReplaceStream(uiProfileSettingGroup, FProfileSettingGroup);
  // Returns true when anything was repaired. Repairs are appended to the caller's list.
  return !repairs.isEmpty();
}

TStoreStatus TDM::LoadProfileSettingGroup(bool atStartUp) {
  TStoreStatus status;
  ConfigureStore(uiProfileSettingGroup, Q(kProfileSettingGroupValue));
  const TProfileIOResult r = uiProfileSettingGroup.LoadStreamFromRegistry();
  if (r) {
    QStringList repairs;
    // Repairs are written back only at start-up; on a reload they stay in memory.
    if (AdoptProfileSettingGroup(uiProfileSettingGroup.Stream(), repairs)) {
      Warn(QStringLiteral("damaged mode settings: %1").arg(repairs.join(QStringLiteral(", "))));
      if (atStartUp) {
        if (auto w = uiProfileSettingGroup.SaveStreamToRegistry(); !w) status.Fail(w);
      }
    }
  } else if (r.kind == TProfileIOResult::Absent || atStartUp) {
    // The image is zeroed before RestoreToDefault, so the default is built on a zeroed record and
    // not on whatever failed to load.
    auto zeros = NewZeroImage<TProfileSettingGroup>();
    ReplaceStream(uiProfileSettingGroup, *zeros);
    uiProfileSettingGroup.RestoreToDefault();
    uiProfileSettingGroup.Read(&FProfileSettingGroup, kSettingGroupSize);
    // An absent value is created from the defaults. On a read error at start-up, the defaults are
    // used in memory only and nothing is written.
    if (r.kind == TProfileIOResult::Absent) {
      if (auto w = uiProfileSettingGroup.SaveStreamToRegistry(); !w) status.Fail(w);
    } else {
      // The stored value may still be there: defaults stay in memory.
      Warn(QStringLiteral("cannot read the mode settings (%1); using defaults, nothing stored").arg(r.message));
      status.Fail(r);
    }
  } else {
    Warn(QStringLiteral("cannot reload the mode settings (%1); keeping the current ones").arg(r.message));
    status.Fail(r);
    return status;
  }
  // On both paths that reach here the mode is in range: the repair guarantees it, and the defaults
  // give mode 0 bound to profile 0.
  FProfileGroupIndex = FProfileSettingGroup.CurrentProfileGroup;
  FProfileIndex = FProfileSettingGroup.ProfileIndexOfProfileGroup[FProfileGroupIndex];
  return status;
}

TStoreStatus TDM::LoadAllProfileSettingInfo(bool atStartUp) {
  TStoreStatus status;
  ConfigureStore(uiProfileAllSettingInfo, Q(kAllProfileValue));
  const TProfileIOResult r = uiProfileAllSettingInfo.LoadStreamFromRegistry();
  if (r) {
    const QByteArray stored = uiProfileAllSettingInfo.Stream();
    // A longer value is cut to the record size, and its extra bytes are dropped.
    if (stored.size() >= kAllGamesSize) {
      uiProfileAllSettingInfo.SetSize(kAllGamesSize);
      uiProfileAllSettingInfo.Read(&FAllProfileSettingInfo, kAllGamesSize);
      return status;
    }
    // Keep the parts the short value holds whole, default the rest.
    QByteArray image(kAllGamesSize, '\0');
    uiProfileAllSettingInfoRestoreToDefault(image);
    auto rec = NewZeroImage<TALLGAMESINFO>();
    std::memcpy(static_cast<void*>(rec.get()), image.constData(), kAllGamesSize);
    auto keep = [&](size_t offset, size_t size) {
      if (size_t(stored.size()) >= offset + size)
        std::memcpy(reinterpret_cast<char*>(rec.get()) + offset, stored.constData() + offset, size);
    };
    // Keeps each of the kProfileCount entries, from offset 0 in steps of sizeof(TProfileSetting),
    // whose bytes are fully present. A value with room for only two entries keeps entries 0 and 1,
    // and the others stay at their defaults.
    for (int i = 0; i < kProfileCount; ++i) keep(i * sizeof(TProfileSetting), sizeof(TProfileSetting));
    keep(offsetof(TALLGAMESINFO, CurrentGame), sizeof(int32_t));
    keep(offsetof(TALLGAMESINFO, CurrentLanguage), sizeof(int32_t));
    Warn(QStringLiteral("damaged all-profile settings (%1 bytes); repaired").arg(stored.size()));
    FAllProfileSettingInfo = *rec;
    ReplaceStream(uiProfileAllSettingInfo, FAllProfileSettingInfo);
    // A repaired value is saved whether or not this is start-up.
    if (auto w = uiProfileAllSettingInfo.SaveStreamToRegistry(); !w) status.Fail(w);
    return status;
  }
  if (r.kind == TProfileIOResult::Error && !atStartUp) {
    // Keep what we have rather than put defaults in its place.
    Warn(QStringLiteral("cannot reload the all-profile settings (%1)").arg(r.message));
    status.Fail(r);
    return status;
  }
  // Reached on an absent value, or on an error at start-up.
  auto zeros = NewZeroImage<TALLGAMESINFO>();
  ReplaceStream(uiProfileAllSettingInfo, *zeros);
  uiProfileAllSettingInfo.RestoreToDefault();
  uiProfileAllSettingInfo.Read(&FAllProfileSettingInfo, kAllGamesSize);
  if (r.kind == TProfileIOResult::Absent) {
    if (auto w = uiProfileAllSettingInfo.SaveStreamToRegistry(); !w) status.Fail(w);
  } else {
    Warn(QStringLiteral("cannot read the all-profile settings (%1); using defaults, nothing stored").arg(r.message));
    status.Fail(r);
  }
  return status;
}

void TDM::MakeDefaultProfile(int i) {
  // Every start or reload with profiles missing or damaged lands here, up to
  // five times; the image depends on nothing but the index, so each is made
  // once and shared by the stores until they change it.
  static const std::array<QByteArray, kProfileCount> kDefaults = [] {
    std::array<QByteArray, kProfileCount> images;
    for (int k = 0; k < kProfileCount; ++k) {
      QByteArray image(kProfileSize, '\0');
      // Each image starts as the game default and then gets its own index's LED colour.
      uiProfileGame1RestoreToDefault(image);
      EditImage<TMOUSEPROFILEINFO>(image, [k](TMOUSEPROFILEINFO& p) { SetDefaultLedColor(k, p); });
      images[k] = image;
    }
    return images;
  }();
  TuiProfile& s = *FProfileGroup[i];
  // The store's image becomes exactly kProfileSize bytes.
  s.SetSize(0);
  s.Write(kDefaults[i]);
}

bool TDM::TrimProfileStore(int i) {
  TuiProfile& s = *FProfileGroup[i];
  // Returns false when the stored image is shorter than a whole profile. A longer image is cut and
  // its extra bytes are lost.
  if (s.Size() < kProfileSize) return false;
  s.SetSize(kProfileSize);
  return true;
}

std::optional<TProfileFault> TDM::StoreFault(int i) {
  // The per-profile fit state from any earlier load is cleared before the check.
  FFitted[i].clear();
  FStoredAtLoad[i].reset();
  FRefused[i].reset();
  auto record = NewZeroImage<TMOUSEPROFILEINFO>();
  FProfileGroup[i]->Read(record.get(), kProfileSize);
  const auto fault = FirstProfileFault(*record);
  if (!fault) return fault;
  // Kept for the window, which says in its own words what was stored.
  FStoredAtLoad[i] = std::make_unique<TMOUSECONFIGINFO>(record->ConfigInfo);
  // What an earlier version stored and the window cannot show is brought to
  // the nearest it shows, so the window, the stores after the next Apply and
  // the mouse all hold the same; the rest of the user's profile is kept.
  const QStringList fitted = FitProfileToWindow(*record);
  // The value that keeps the profile out is the one left after the fit.
  if (const auto left = FirstProfileFault(*record); fitted.isEmpty() || left) {
    // FRefused gets the fault left after the fit, or the original fault when the fit changed
    // nothing.
    FRefused[i] = left ? left : fault;
    return fault;
  }
  const QByteArray stored = FProfileGroup[i]->Stream();
  ReplaceStream(*FProfileGroup[i], *record);
  FFitted[i] = fitted;
  // FFittedTold holds the last stored image reported, and LoadAllProfiles does not clear it.
  // Reloading the same stored value therefore warns only once.
  if (stored == FFittedTold[i]) return std::nullopt;
  FFittedTold[i] = stored;
  Warn(QStringLiteral("profile %1: %2 brought to what the window shows")
           .arg(i + 1)
           .arg(fitted.join(QStringLiteral(", "))));
  return std::nullopt;
}

void TDM::MarkNotLoaded(int i, const QString& why) {
  // While this flag is set, SaveProfileToRegistry and SaveProfileToFile skip the profile.
  FNotLoaded[i] = true;
  FNotLoadedWhy[i] = why;
  Warn(QStringLiteral("profile %1 not loaded (%2); using defaults in memory, stored data left as it is")
           .arg(i + 1)
           .arg(why));
}

TStoreStatus TDM::LoadAllProfiles() {
  TStoreStatus status;
  // Per-load state is reset, so flags from an earlier load do not carry over.
  FNotLoaded = {};
  FFitted = {};
  FNotLoadedWhy = {};
  FNotLoadedFailures = {};
  for (int i = 0; i < kProfileCount; ++i) {
    FStoredAtLoad[i].reset();
    FRefused[i].reset();
  }
  ConfigureProfileStores();
  for (int i = 0; i < kProfileCount; ++i) {
    const TProfileSetting& e = FProfileSettingGroup.ProfileSettingList[i];
    TuiProfile& s = *FProfileGroup[i];
    // Failures added while handling profile i are sliced from this mark for FNotLoadedFailures.
    const qsizetype failuresBefore = status.Failures.size();
    if (e.Storage == kStorageRegistry) {
      const TProfileIOResult r = s.LoadStreamFromRegistry();
      if (r) {
        if (!TrimProfileStore(i)) {
          const qint64 size = s.Size();
          MakeDefaultProfile(i);
          MarkNotLoaded(i, QStringLiteral("stored value of %1 bytes is damaged").arg(size));
        } else if (const auto fault = StoreFault(i)) {
          MakeDefaultProfile(i);
          MarkNotLoaded(i, QStringLiteral("stored value cannot be used: %1").arg(fault->Text()));
          status.Fail(QStringLiteral("profile %1").arg(i + 1), QStringLiteral("cannot be used: %1").arg(fault->Text()));
        }
      } else {
        MakeDefaultProfile(i);
        // An absent value simply gets the defaults and is not marked, so a later save stores them
        // as the user's own. Only a read error marks the profile.
        if (r.kind == TProfileIOResult::Error) {
          MarkNotLoaded(i, r.message);
          status.Fail(r);
        }
      }
    } else if (e.Storage == kStorageFile) {
      const QString folder = QText(e.FileFolder);
      const QString path = AddPathDelimiter(folder) + QText(e.FileName);
      if (!FileExists(path)) {
        MakeDefaultProfile(i);
        // A missing profile file is created at once from the defaults.
        if (auto w = s.SaveStreamToFile(path); !w) {
          Warn(QStringLiteral("cannot write profile %1: %2").arg(i + 1).arg(w.message));
          status.Fail(w);
        }
        // The folder may only now exist; later saves must reach it.
        s.SetFilePath(folder);
      } else if (const TProfileIOResult r = s.LoadStreamFromFile(path); !r) {
        MakeDefaultProfile(i);
        MarkNotLoaded(i, r.message);
        status.Fail(r);
      } else if (!TrimProfileStore(i)) {
        const qint64 size = s.Size();
        MakeDefaultProfile(i);
        MarkNotLoaded(i, QStringLiteral("%1 holds %2 bytes, not a whole profile").arg(path).arg(size));
        status.Fail(QStringLiteral("%1 is damaged").arg(path));
      } else if (const auto fault = StoreFault(i)) {
        MakeDefaultProfile(i);
        MarkNotLoaded(i, QStringLiteral("%1 cannot be used: %2").arg(path, fault->Text()));
        status.Fail(path, QStringLiteral("cannot be used: %1").arg(fault->Text()));
      }
    } else {
      MakeDefaultProfile(i);
      MarkNotLoaded(i, QStringLiteral("unknown storage kind %1").arg(e.Storage));
      status.Fail(QStringLiteral("profile %1").arg(i + 1), QStringLiteral("unknown storage kind"));
    }
    // The window says these in its own words, with the profile.
    if (FNotLoaded[i]) FNotLoadedFailures[i] = status.Failures.mid(failuresBefore);
  }
  // Fills the working copy with the current mode's profile.
  SwitchToProfileGroup(FProfileGroupIndex);
  return status;
}

// ---------------------------------------------------------------------------
// Switching and copying

bool TDM::SwitchToProfileGroup(int AProfileGroupIndex) {
  // An out-of-range mode returns false and changes nothing.
  if (!IsProfileGroupIndexInRange(AProfileGroupIndex)) return false;
  int p = FProfileSettingGroup.ProfileIndexOfProfileGroup[AProfileGroupIndex];
  // For example, a mode bound to an out-of-range profile 7 in mode 1 falls back to profile 1.
  if (!IsProfileIndexInRange(p)) p = AProfileGroupIndex;  // never reaches a store out of range
  FProfileSettingGroup.CurrentProfileGroup = AProfileGroupIndex;
  FProfileGroupIndex = AProfileGroupIndex;
  FProfileIndex = p;
  SwitchToProfile(p);
  return true;
}

bool TDM::SwitchToProfile(int AProfileIndex) {
  if (!IsProfileIndexInRange(AProfileIndex)) return false;
  FProfileIndex = AProfileIndex;
  // Overwrites the working copy, so unsaved edits in it are lost unless
  // SaveBackToCurrentProfileInfo ran first.
  FProfileGroup[AProfileIndex]->Read(&FCurrentProfileInfo, kProfileSize);
  FAllProfileSettingInfo.CurrentGame = AProfileIndex;
  return true;
}

void TDM::SaveBackToCurrentProfileInfo() {
  TuiProfile& s = *CurrentStore();
  // Only a real edit makes a profile that failed to load the user's own
  // again. The level in use is not one: Apply takes it from the mouse, and
  // no edit of the window changes it alone (switching a level on or off
  // changes the level's state with it).
  if (FNotLoaded[FProfileIndex]) {
    // A store shorter than a profile counts as edited.
    bool edited = s.Size() < kProfileSize;
    if (!edited) {
      auto before = NewZeroImage<TMOUSEPROFILEINFO>();
      s.Read(before.get(), kProfileSize);
      // The stored image takes the working level before the comparison, so a level change alone
      // does not count as an edit.
      before->ConfigInfo.CurrentCPIIndex = FCurrentProfileInfo.ConfigInfo.CurrentCPIIndex;
      edited = std::memcmp(static_cast<const void*>(before.get()), &FCurrentProfileInfo, kProfileSize) != 0;
    }
    if (edited) FNotLoaded[FProfileIndex] = false;
  }
  s.Write(&FCurrentProfileInfo, kProfileSize);
}

// Writes only into the store's image; nothing reaches the registry here.
void TDM::SaveBackToProfileGroupSettingInfo() { uiProfileSettingGroup.Write(&FProfileSettingGroup, kSettingGroupSize); }

bool TDM::SaveBackToProfileInfo(const TMOUSEPROFILEINFO& AProfileInfo, int AProfileIndex) {
  if (!IsProfileIndexInRange(AProfileIndex)) return false;
  // An explicit write makes the profile the user's own again.
  FNotLoaded[AProfileIndex] = false;
  FProfileGroup[AProfileIndex]->Write(&AProfileInfo, kProfileSize);
  return true;
}

bool TDM::ReadProfileInfo(TMOUSEPROFILEINFO& AProfileInfo, int AProfileIndex) const {
  if (!IsProfileIndexInRange(AProfileIndex)) return false;
  FProfileGroup[AProfileIndex]->Read(&AProfileInfo, kProfileSize);
  return true;
}

bool TDM::ReadCurrentProfileInfo() {
  CurrentStore()->Read(&FCurrentProfileInfo, kProfileSize);
  return true;
}

// ---------------------------------------------------------------------------
// Saving

TStoreStatus TDM::SaveProfileToRegistry(int i) {
  TStoreStatus status;
  if (FNotLoaded[i]) {
    const QString name = QText(FProfileSettingGroup.ProfileSettingList[i].FileName);
    Warn(QStringLiteral("profile %1 (%2) not stored: it never loaded and was not edited").arg(i + 1).arg(name));
    // The name is listed in Skipped and Ok stays true.
    status.Skipped << name;
    return status;
  }
  if (auto r = FProfileGroup[i]->SaveStreamToRegistry(); !r) status.Fail(r);
  return status;
}

TStoreStatus TDM::SaveProfileToFile(int i) {
  TStoreStatus status;
  const TProfileSetting& e = FProfileSettingGroup.ProfileSettingList[i];
  const QString name = QText(e.FileName);
  if (FNotLoaded[i]) {
    Warn(QStringLiteral("profile %1 (%2) not saved to its file: it never loaded and was not edited")
             .arg(i + 1)
             .arg(name));
    status.Skipped << name;
    return status;
  }
  const QString folder = QText(e.FileFolder);
  if (folder.isEmpty() || name.isEmpty()) {
    status.Fail(QStringLiteral("profile %1 has no file").arg(i + 1));
    return status;
  }
  TuiProfile& s = *FProfileGroup[i];
  if (auto r = s.SaveStreamToFile(AddPathDelimiter(folder) + name); !r) status.Fail(r);
  // Set after the save, since the save may have created the folder.
  s.SetFilePath(folder);
  return status;
}

TStoreStatus TDM::SaveCurrentProfileInfoToRegistry() {
  SaveBackToCurrentProfileInfo();
  return SaveProfileToRegistry(FProfileIndex);
}

// Writes the store as it stands and does not copy the working copy first, unlike the registry
// variant.
TStoreStatus TDM::SaveCurrentProfileInfoToFile() { return SaveProfileToFile(FProfileIndex); }

TStoreStatus TDM::SaveCurrentProfileInfoToFile(const QString& AFile) {
  TStoreStatus status;
  // Writes to any path, whatever the not-loaded flag or the profile's binding.
  if (auto r = CurrentStore()->SaveStreamToFile(AFile); !r) status.Fail(r);
  return status;
}

TStoreStatus TDM::SaveBackAllProfileInfo() {
  TStoreStatus status;
  for (int i = 0; i < kProfileCount; ++i) status.Merge(SaveProfileToRegistry(i));
  return status;
}

TStoreStatus TDM::SaveBackAllProfileInfoToRegistry() { return SaveBackAllProfileInfo(); }

TStoreStatus TDM::SaveBackAllProfileInfoToFile() {
  TStoreStatus status;
  for (int i = 0; i < kProfileCount; ++i) status.Merge(SaveProfileToFile(i));
  return status;
}

TStoreStatus TDM::SaveBackAllProfileSettingInfo() {
  TStoreStatus status;
  // Records the current profile before the record is written.
  FAllProfileSettingInfo.CurrentGame = FProfileIndex;
  uiProfileAllSettingInfo.Write(&FAllProfileSettingInfo, kAllGamesSize);
  if (auto r = uiProfileAllSettingInfo.SaveStreamToRegistry(); !r) status.Fail(r);
  return status;
}

TStoreStatus TDM::SaveProfileGroupSettingInfoToRegistry() {
  TStoreStatus status;
  SaveBackToProfileGroupSettingInfo();
  if (auto r = uiProfileSettingGroup.SaveStreamToRegistry(); !r) status.Fail(r);
  return status;
}

TStoreStatus TDM::SaveProfileGroupIndexToRegistry() {
  TStoreStatus status;
  platform::RegistryStore* store = FEnv.Store;
  if (!store) {
    status.Fail(QStringLiteral("no settings store"));
    return status;
  }
  const int32_t mode = FProfileGroupIndex;
  QByteArray result;
  // When a stored value of at least 4 bytes exists, only its first 4 bytes, the mode, are
  // overwritten and the rest is left as stored. Otherwise the whole in-memory record is written.
  const platform::RegStatus st = store->updateBinary(
      platform::HKEY_CURRENT_USER, Q(FOptionsFromConfigFile.ProfileRegFolder), Q(kProfileSettingGroupValue),
      [&](QByteArray& data, platform::RegStatus found) {
        if (found == platform::RegStatus::Ok && data.size() >= qsizetype(sizeof mode))
          std::memcpy(data.data(), &mode, sizeof mode);
        else
          data = QByteArray(reinterpret_cast<const char*>(&FProfileSettingGroup), kSettingGroupSize);
        result = data;
        return true;
      });
  if (st != platform::RegStatus::Ok) {
    status.Fail(store->lastError());
    return status;
  }
  QStringList repairs;
  // Adopting what was stored makes memory match the registry. Repairs found here are neither
  // reported nor saved.
  AdoptProfileSettingGroup(result, repairs);
  FProfileGroupIndex = FProfileSettingGroup.CurrentProfileGroup;
  FProfileIndex = FProfileSettingGroup.ProfileIndexOfProfileGroup[FProfileGroupIndex];
  // The stored bindings may differ from those in memory, so the stores are rebound.
  ConfigureProfileStores();
  return status;
}

bool TDM::SaveProfileInfoToRegistry(int AProfileIndex) {
  if (!IsProfileIndexInRange(AProfileIndex)) return false;
  const TStoreStatus st = SaveProfileToRegistry(AProfileIndex);
  // True only when the store was saved, not skipped.
  return st.Ok && st.Skipped.isEmpty();
}

// ---------------------------------------------------------------------------
// Loading

TStoreStatus TDM::LoadProfileInfoFromRegistry(int AProfileIndex) {
  TStoreStatus status;
  if (!IsProfileIndexInRange(AProfileIndex)) {
    status.Fail(QStringLiteral("no profile %1").arg(AProfileIndex + 1));
    return status;
  }
  TuiProfile& s = *FProfileGroup[AProfileIndex];
  // Kept so that a damaged or unusable value can be put back, leaving the store as it was.
  const QByteArray before = s.Stream();
  const TProfileIOResult r = s.LoadStreamFromRegistry();
  if (!r) {
    status.Fail(r);
    return status;
  }
  if (!TrimProfileStore(AProfileIndex)) {
    status.Fail(QStringLiteral("stored profile %1 holds %2 bytes, not a whole profile").arg(AProfileIndex + 1).arg(s.Size()));
    ReplaceStream(s, before.constData(), static_cast<int>(before.size()));
    return status;
  }
  if (const auto fault = StoreFault(AProfileIndex)) {
    status.Fail(QStringLiteral("stored profile %1").arg(AProfileIndex + 1),
                QStringLiteral("cannot be used: %1").arg(fault->Text()));
    ReplaceStream(s, before.constData(), static_cast<int>(before.size()));
    return status;
  }
  // A usable value makes the profile the user's own again.
  FNotLoaded[AProfileIndex] = false;
  return status;
}

TStoreStatus TDM::LoadCurrentProfileInfoFromRegistry() {
  TStoreStatus status = LoadProfileInfoFromRegistry(FProfileIndex);
  // Whatever the load answered: until its first Apply a profile lives only in
  // its file (or, when it did not load, in its defaults), and the current
  // profile may have just changed with the mode settings. The working copy
  // must be that profile's, not the one current before.
  ReadCurrentProfileInfo();
  return status;
}

TStoreStatus TDM::LoadCurrentProfileInfoFromFile(const QString& AFile) {
  TStoreStatus status;
  // A separate store checks the file, so the current store is untouched unless the file is usable.
  TuiProfile probe;
  if (auto r = probe.LoadStreamFromFile(AFile); !r) {
    status.Fail(r);
    return status;
  }
  const QByteArray& image = probe.Stream();
  if (image.size() < kProfileSize) {
    status.Fail(QStringLiteral("%1 is not a whole profile").arg(AFile));
    return status;
  }
  auto record = NewZeroImage<TMOUSEPROFILEINFO>();
  std::memcpy(static_cast<void*>(record.get()), image.constData(), kProfileSize);
  if (const auto fault = FirstProfileFault(*record)) {
    status.Fail(AFile, QStringLiteral("cannot be used: %1").arg(fault->Text()));
    return status;
  }
  ImportCurrentProfileImage(image);
  return status;
}

bool TDM::ImportCurrentProfileImage(const QByteArray& image) {
  if (image.size() < kProfileSize) return false;
  TuiProfile& s = *CurrentStore();
  // Only the first kProfileSize bytes are taken; anything after them is dropped.
  ReplaceStream(s, image.constData(), kProfileSize);
  s.Read(&FCurrentProfileInfo, kProfileSize);
  FNotLoaded[FProfileIndex] = false;
  return true;
}

TStoreStatus TDM::LoadProfileGroupSettingInfoFromRegistry() {
  TStoreStatus status = LoadProfileSettingGroup(/*atStartUp=*/false);
  // The other program may have rebound a profile to another file.
  ConfigureProfileStores();
  return status;
}

TStoreStatus TDM::LoadAllProfileInfoFromRegistry() { return LoadAllProfileSettingInfo(/*atStartUp=*/false); }

// ---------------------------------------------------------------------------
// Defaults

void TDM::RestoreCurrentProfileInfoToDefault() {
  TuiProfile& s = *CurrentStore();
  // The store gets the game default, then the LED colour for its index, and the working copy and
  // the store end up equal.
  s.RestoreToDefault();
  s.Read(&FCurrentProfileInfo, kProfileSize);
  SetDefaultLedColor(FProfileIndex, FCurrentProfileInfo);
  s.Write(&FCurrentProfileInfo, kProfileSize);
  FNotLoaded[FProfileIndex] = false;
}

QByteArray TDM::CurrentProfileRestoredImage() {
  QByteArray image = CurrentStore()->Stream();
  // Works on a copy, so the store itself is unchanged. EditImage keeps any bytes past the record,
  // and truncate removes them.
  uiProfileGame1RestoreToDefault(image);
  image.truncate(kProfileSize);
  auto rec = NewZeroImage<TMOUSEPROFILEINFO>();
  std::memcpy(static_cast<void*>(rec.get()), image.constData(), kProfileSize);
  SetDefaultLedColor(FProfileIndex, *rec);
  std::memcpy(image.data(), static_cast<const void*>(rec.get()), kProfileSize);
  return image;
}

bool TDM::RestoreProfileInfoToDefault(int AProfileIndex) {
  if (!IsProfileIndexInRange(AProfileIndex)) return false;
  FProfileGroup[AProfileIndex]->RestoreToDefault();
  FNotLoaded[AProfileIndex] = false;
  return true;
}

bool TDM::RestoreProfileGroupToDefault(int AProfileGroupIndex) {
  if (!IsProfileGroupIndexInRange(AProfileGroupIndex)) return false;
  const int p = FProfileSettingGroup.ProfileIndexOfProfileGroup[AProfileGroupIndex];
  if (!IsProfileIndexInRange(p)) return false;
  // The current profile goes through the working copy, so the copy does not keep values that are
  // no longer stored.
  if (p == FProfileIndex)
    RestoreCurrentProfileInfoToDefault();
  else
    RestoreProfileInfoToDefault(p);
  return true;
}

TStoreStatus TDM::RestoreProfileSettingGroupToDefault() {
  TStoreStatus status;
  uiProfileSettingGroup.RestoreToDefault();
  if (auto r = uiProfileSettingGroup.SaveStreamToRegistry(); !r) status.Fail(r);
  return status;
}

void TDM::RestoreToDefaultCPISetting() {
  TMOUSECONFIGINFO& c = FCurrentProfileInfo.ConfigInfo;
  DefaultCpiLevels(c);
  // Turns separate X and Y off, where the game default turns them on.
  for (int l = 0; l < 4; ++l) c.UseDiffentXY[l] = 0;
  c.ApplyCPISettingEachProfile = 1;
  c.ApplyAccelaration = 0;
  c.ApplyDiffirentXY = 0;
}

void TDM::RestoreToDefaultLightAndReportAdvancedSetting() {
  TMOUSECONFIGINFO& c = FCurrentProfileInfo.ConfigInfo;
  c.ApplyCPISettingEachProfile = 1;
  c.ApplyAccelaration = 1;
  c.ApplyDiffirentXY = 0;
  c.FireKeySpeed = 5;
  c.FireKeyCount = 2;
  c.ReportRate = 125;
  c.LEDConfig.BRIGHT_LEVEL = 2;
  c.LEDConfig.BREATH_SPEED = 2;
  c.LEDConfig.R = 255;
  c.LEDConfig.G = 0;
  c.LEDConfig.B = 0;
  c.WheelLedOnOff = 1;
}

void TDM::RestoreToDefaultReportRateSetting() { FCurrentProfileInfo.ConfigInfo.ReportRate = 125; }

void TDM::InitTestDefaultValue() {
  ConfigureStore(uiProfileTest, Q(kTestGameValue));
  ConfigureStore(uiProfileDefaultGame, Q(kDefaultGameValue));
  // The test store's default returns at once on an empty stream, so a zeroed record is written
  // first to give it an image.
  uiProfileTest.Write(&FTestProfileInfo, kProfileSize);
  uiProfileDefaultGame.Write(&FDefaultProfileInfo, kProfileSize);
  uiProfileTest.RestoreToDefault();
  uiProfileDefaultGame.RestoreToDefault();
  uiProfileTest.Read(&FTestProfileInfo, kProfileSize);
  uiProfileDefaultGame.Read(&FDefaultProfileInfo, kProfileSize);
}

void TDM::SetDefaultLedColor(int index, TMOUSEPROFILEINFO& profile) {
  static constexpr uint8_t kColours[kProfileCount][3] = {
      {255, 0, 0}, {0, 0, 255}, {255, 255, 0}, {0, 96, 96}, {255, 0, 255}};
  // An index out of range leaves the profile's colour as it was.
  if (!IsProfileIndexInRange(index)) return;
  TLEDCONFIG& led = profile.ConfigInfo.LEDConfig;
  led.R = kColours[index][0];
  led.G = kColours[index][1];
  led.B = kColours[index][2];
}

QString TDM::GetProfileFolder() const {
  const QString folder =
      AddPathDelimiter(AddPathDelimiter(FEnv.DocumentsFolder) + Q(FOptionsFromConfigFile.ProfileFolder));
  // A folder that cannot be created is only warned about, and its path is returned anyway.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
    Warn(QStringLiteral("cannot create the profile folder %1").arg(folder));
  return folder;
}

void TDM::DefaultProfileSetting(TProfileSetting& e, int i) const {
  // With prefix "Profile" and i 0, this gives "Profile1.pfd" and a macro folder "<profile
  // folder>Profile1_Macros".
  const QString n = QString::number(i + 1);
  const QString prefix = Q(FOptionsFromConfigFile.ProfileNamePrefix);
  e.Reserved = 0;
  e.Storage = kStorageFile;
  if (!PutText(e.FileName, prefix + n + QStringLiteral(".pfd"), kProfileFileNameMaxUnits)) {
    // A cut name would no longer match its file: use the plain default.
    // Said once: every profile's name has the same prefix.
    if (!FProfilePrefixWarned)
      Warn(QStringLiteral("profile prefix \"%1\" too long; using \"Profile\"").arg(prefix));
    FProfilePrefixWarned = true;
    PutText(e.FileName, QStringLiteral("Profile") + n + QStringLiteral(".pfd"), kProfileFileNameMaxUnits);
  }
  if (!PutText(e.RegistryFolder, Q(FOptionsFromConfigFile.ProfileRegFolder), kFolderMaxUnits))
    Warn(QStringLiteral("settings key path too long to record"));
  const QString folder = GetProfileFolder();
  if (!PutText(e.FileFolder, folder, kFolderMaxUnits))
    Warn(QStringLiteral("profile folder %1 too long").arg(folder));
  if (!PutText(e.MacroFolder, folder + prefix + n + QStringLiteral("_Macros"), kFolderMaxUnits))
    Warn(QStringLiteral("macro folder too long"));
}

void TDM::uiProfileSettingGroupRestoreToDefault(QByteArray& AStream) {
  EditImage<TProfileSettingGroup>(AStream, [&](TProfileSettingGroup& g) {
    for (int i = 0; i < kProfileCount; ++i) DefaultProfileSetting(g.ProfileSettingList[i], i);
    g.CurrentProfileGroup = 0;
    // Only modes 0 and 1 are bound here; later bindings keep what the image held, which is zero
    // when it came zeroed.
    g.ProfileIndexOfProfileGroup[0] = 0;
    g.ProfileIndexOfProfileGroup[1] = 1;
  });
}

void TDM::uiProfileAllSettingInfoRestoreToDefault(QByteArray& AStream) {
  EditImage<TALLGAMESINFO>(AStream, [](TALLGAMESINFO& a) {
    for (int i = 0; i < kProfileCount; ++i) {
      a.Allgameset[i].Reserved = 0;
      // Every entry is set to registry storage with an empty folder; only entry 0 has Reserved set
      // to 1.
      a.Allgameset[i].Storage = kStorageRegistry;
      a.Allgameset[i].FileFolder[0] = u'\0';
    }
    a.CurrentGame = 0;
    a.Allgameset[0].Reserved = 1;
    a.CurrentLanguage = 0;
  });
}

void TDM::uiProfileGame1RestoreToDefault(QByteArray& AStream) {
  EditImage<TMOUSEPROFILEINFO>(AStream, [](TMOUSEPROFILEINFO& p) {
    p.ProfileHeader.FFileVersion = kProfileFileVersion;
    TMOUSECONFIGINFO& c = p.ConfigInfo;
    c.ButtonCount = 7;
    // The leading bytes of all ten buttons are cleared. The fields from ButtonIndex on are set
    // only for buttons 0 to 6 below.
    for (int j = 0; j < 10; ++j) std::memset(static_cast<void*>(&c.ButtonFuncInfo[j]), 0, kButtonParamBytes);
    for (int j = 0; j < 5; ++j)
      SetButton(c.ButtonFuncInfo[j], j, kFunctionTypeMouse, j, DeviceFunctionTable[j].FunctionClass, j + 1);
    SetButton(c.ButtonFuncInfo[5], 5, kFunctionTypeDpi, 30, kFunctionClassDpiUp, 13);
    SetButton(c.ButtonFuncInfo[6], 6, kFunctionTypeDpi, 31, kFunctionClassDpiDown, 14);
    SetButton(c.VWheelButtonFuncInfo[0], 0, kFunctionTypeMouse, 0, kFunctionClassWheelUp, 1);
    SetButton(c.VWheelButtonFuncInfo[1], 1, kFunctionTypeMouse, 1, kFunctionClassWheelDown, 2);
    c.HWVWheelValue = 1;
    c.WheelLedOnOff = 1;
    c.VWheelSpeed = 3;
    c.DoubleClickSpeed = 550;
    c.PointerSpeed = 10;
    c.PointerAcceleration = 0;
    c.ReportRate = 125;
    c.CPILevel = 4;
    c.LEDConfig.R = 255;
    c.LEDConfig.G = 0;
    c.LEDConfig.B = 0;
    c.LEDConfig.BRIGHT_LEVEL = 2;
    c.LEDConfig.BREATH_SPEED = 2;
    DefaultCpiLevels(c);
    for (int l = 0; l < 4; ++l) c.UseDiffentXY[l] = 1;
    p.MacroKeyInfoList.nMacroInfoCount = 0;
    c.ApplyCPISettingEachProfile = 1;
    c.ApplyAccelaration = 0;
    c.ApplyDiffirentXY = 0;
    c.FireKeySpeed = 10;
    c.FireKeyCount = 2;
  });
}

void TDM::uiProfileTestRestoreToDefault(QByteArray& AStream) {
  if (AStream.isEmpty()) return;
  EditImage<TMOUSEPROFILEINFO>(AStream, [](TMOUSEPROFILEINFO& p) {
    // The record is zeroed, so nothing within it survives from the stream.
    ZeroImage(p);
    p.ProfileHeader.FFileVersion = kProfileFileVersion;
    TMOUSECONFIGINFO& c = p.ConfigInfo;
    c.ButtonCount = 8;
    for (int j = 0; j < 5; ++j)
      SetButton(c.ButtonFuncInfo[j], j, kFunctionTypeMouse, j, DeviceFunctionTable[j].FunctionClass, 0);
    for (int j = 5; j < 8; ++j) {
      SetButton(c.ButtonFuncInfo[j], j, kFunctionTypeMicMute, 14, kFunctionClassMicMute, 0);
      // The three masks come from columns 1 to 3 of the button's ButtonMaskTable row.
      for (int k = 0; k < 3; ++k) c.ButtonFuncInfo[j].MicMask[k] = ButtonMaskTable[j][k + 1];
    }
  });
}

// ---------------------------------------------------------------------------

bool TDM::ChangeCurrentProfileFileNameAndPath(const QString& AProfileFilePath) {
  const QFileInfo info(AProfileFilePath);
  const QString name = info.fileName();
  const QString folder = AddPathDelimiter(info.absolutePath());
  // The name must be non-empty and fit the name buffer, and the folder, with its trailing
  // delimiter, must fit the folder buffer. Otherwise nothing changes.
  if (name.isEmpty() || name.size() > kProfileFileNameMaxUnits || size_t(folder.size()) > kFolderMaxUnits) {
    Warn(QStringLiteral("%1: file name or folder too long for a profile").arg(AProfileFilePath));
    return false;
  }
  if (IsFileNameTaken(name, FProfileIndex)) {
    Warn(QStringLiteral("%1: name already used by another profile or a setting").arg(name));
    return false;
  }
  TuiProfile& s = *CurrentStore();
  s.SetFileName(name);
  s.SetFilePath(folder);
  TProfileSetting& e = FProfileSettingGroup.ProfileSettingList[FProfileIndex];
  // Both the store and the setting entry are updated; neither is saved to the registry here.
  PutText(e.FileName, name, kProfileFileNameMaxUnits);
  PutText(e.FileFolder, folder, kFolderMaxUnits);
  return true;
}

bool TDM::IsFileNameTaken(const QString& name, int exceptIndex) const {
  // The comparison ignores case. The two value names of the shared records are always taken, and
  // exceptIndex lets a profile keep its own name.
  if (name.compare(Q(kProfileSettingGroupValue), Qt::CaseInsensitive) == 0 ||
      name.compare(Q(kAllProfileValue), Qt::CaseInsensitive) == 0)
    return true;
  for (int i = 0; i < kProfileCount; ++i)
    if (i != exceptIndex &&
        name.compare(QText(FProfileSettingGroup.ProfileSettingList[i].FileName), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}
