// Damaged and hostile user files through the real programs' loading paths:
// one row per damage, each row one start of the real `tessold` and one of the
// real `Marvane` (offscreen) against one emulated mouse, in its own temporary
// folders. Each program must either come up (its message endpoint accepts)
// or end at once with a message on stderr; it must end on SIGTERM within a
// bound, print no sanitizer report, and leave the user's files alone: the
// profile files byte for byte, the store's values byte for byte, except the
// one damaged value that the programs repair by design.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/DMUnit.h"
#include "device/pubunit_quindle.h"
#include "emulator/testing/EmulatorProcess.h"
#include "platform/MessageChannel.h"
#include "platform/RegistryStore.h"
#include "platform/testing/QtTestEnvironment.h"
#include "platform/testing/StoreDamage.h"
#include "tests/e2e/RealProgram.h"
#include "tests/e2e/UserFolders.h"

extern char** environ;

namespace {

using e2e::Program;
using e2e::ReadFile;
using e2e::WriteFile;

MOUSE_QT_TEST_ENVIRONMENT(QCoreApplication);

// The one entry of the device include list that kGoodIni writes; the text is used as it stands.
constexpr char kMouseId[] = "HID\\VID_1209&PID_0001&REV_0100&Col02";
// Every config.ini row except ConfigRandomBytes appends to these sound lines, so only the added
// part is damaged.
const QByteArray kGoodIni = QByteArray("[IncludeHIDDeviceList]\r\nid1=") + kMouseId + "\r\n";
// Start-up and the end on SIGTERM, each; sanitizer builds on a busy machine.
constexpr int kBoundMs = 30000;

// Each value is one damage that Apply makes after SetUp. There are three kinds: Profile 1's file,
// the settings record in the store, and the files in the two program folders (config.ini,
// ui.local).
enum class Damage {
  ProfileThreeBytes,
  ProfileOneByteShort,
  ProfileOversized,
  MacroStepCount,
  MacroSlotCount,
  ButtonCount,
  LevelCount,
  CurrentLevel,
  MacroNameUnterminated,
  SettingsFileNameUnterminated,
  SettingsValueWrongSize,
  DeviceNameParentPath,
  DeviceNameLong,
  LanguageCountPastEnd,
  ConfigRandomBytes,
  ConfigNulInside,
};

// name becomes the test name's suffix through the instantiation lambda, so it may hold only
// letters, digits and underscores, as gtest requires.
struct Row {
  const char* name;
  Damage damage;
};

// One row per Damage value; the names carry the numbers Apply writes, such as 65535 steps or 300
// characters.
const Row kRows[] = {
    {"ProfileThreeBytes", Damage::ProfileThreeBytes},
    {"ProfileOneByteShort", Damage::ProfileOneByteShort},
    {"ProfileOversized", Damage::ProfileOversized},
    {"MacroStepCount65535", Damage::MacroStepCount},
    {"MacroSlotCount65535", Damage::MacroSlotCount},
    {"ButtonCount200", Damage::ButtonCount},
    {"LevelCount99", Damage::LevelCount},
    {"CurrentLevel50", Damage::CurrentLevel},
    {"MacroNameUnterminated", Damage::MacroNameUnterminated},
    {"SettingsFileNameUnterminated", Damage::SettingsFileNameUnterminated},
    {"SettingsValueWrongSize", Damage::SettingsValueWrongSize},
    {"DeviceNameParentPath", Damage::DeviceNameParentPath},
    {"DeviceName300Characters", Damage::DeviceNameLong},
    {"LanguageCountPastEnd", Damage::LanguageCountPastEnd},
    {"ConfigRandomBytes", Damage::ConfigRandomBytes},
    {"ConfigNulInside", Damage::ConfigNulInside},
};

// gtest finds this by argument-dependent lookup and prints a row as its name in failure messages
// instead of as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The settings record is the one value the programs repair at start-up.
bool DamagesTheSettingsRecord(Damage d) {
  // Only for these two rows does the test let the settings record differ after the runs, and it
  // then demands the full record size.
  return d == Damage::SettingsFileNameUnterminated || d == Damage::SettingsValueWrongSize;
}

using Values = std::map<std::string, QByteArray>;

// Every value of the store: key, name and type, then the bytes.
Values StoreValues(const QString& path) {
  // Keys look like "root|key_fold|name|type", so the same value found before and after a run has
  // the same key, and a type change shows up as a removed key plus an added one.
  Values out;
  sqlite3* db = nullptr;
  // Opened read-only, so taking the snapshot cannot change the store being compared. SQLite may
  // hand back a handle even when opening fails, hence the close on that path too.
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path.toStdString();
    return out;
  }
  sqlite3_stmt* s = nullptr;
  // If preparing fails, s stays null, the loop does not run and an empty map is returned.
  sqlite3_prepare_v2(db, "SELECT root, key_fold, name, type, data FROM reg_values", -1, &s, nullptr);
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string key = std::to_string(sqlite3_column_int(s, 0)) + "|" +
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + "|" +
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 2)) + "|" +
                      std::to_string(sqlite3_column_int(s, 3));
    // The blob is fetched before its size is asked for, the order SQLite's API calls for; an empty
    // blob gives an empty QByteArray.
    const void* data = sqlite3_column_blob(s, 4);
    out[key] = QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(s, 4));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Every file under a folder, by its path inside it.
Values FilesUnder(const QString& root) {
  // Recurses into subfolders and includes hidden files; a file that cannot be opened is silently
  // left out. Paths are relative to root, so two snapshots of the same folder compare key by key.
  Values out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) out[QDir(root).relativeFilePath(path).toStdString()] = f.readAll();
  }
  return out;
}

// Both real programs' folders, the user's folders and one emulated mouse, in
// a temporary folder; the user's data as a first start makes it.
class RealPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a half-made
    // folder.
    ASSERT_TRUE(tmp_.isValid());
    root_ = QDir(tmp_.path());
    // "mon" holds the monitor (tessold) and "conf" the configurator (Marvane).
    for (const char* d : {"mon", "conf"}) root_.mkpath(d);
    e2e::PointUserFoldersAt(root_);
    ::unsetenv("MOUSE_PROGRAM_DIR");

    // Two copies of the program folder, each with a recording stand-in for
    // the other program, so that neither starts the real other one.
    ASSERT_TRUE(MakeFolder("mon", QStringLiteral(TESSOLD_EXE), "tessold", "Marvane"));
    ASSERT_TRUE(MakeFolder("conf", QStringLiteral(MARVANE_EXE), "Marvane", "tessold"));

    // The emulator's own error text is shown if it cannot start.
    ASSERT_TRUE(mouse_.start()) << mouse_.lastError();
    mouse_.exportEnvironment();

    // The user's data as the programs first make it.
    auto store = platform::openSqliteRegistryStore(platform::defaultRegistryStorePath());
    ASSERT_TRUE(store);
    // The store, the mon program folder and the documents folder given to the device layer.
    // InitData writes what a first start writes, and the assertion below checks that Profile 1
    // exists, since the profile rows edit it.
    TDM dm(TDMEnvironment{store.get(), root_.filePath("mon"), root_.filePath("home/Documents")});
    dm.InitData();
    ASSERT_TRUE(QFile::exists(Profile1())) << Profile1().toStdString();
  }

  // Returns false at the first copy or write that fails; the results of the links are not checked.
  // ui.local is copied rather than linked, so a damaged copy never touches the shared source. Both
  // spellings of the image folder are linked.
  bool MakeFolder(const char* name, const QString& exe, const char* real, const char* standIn) {
    const QDir dir(root_.filePath(name));
    if (!QFile::copy(exe, dir.filePath(real))) return false;
    // Owner read and execute only; the copied program is never rewritten afterwards.
    QFile(dir.filePath(real)).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFile::exists(QStringLiteral(MOUSE_PROGRAM_DIR "/libuiHook.so")))
      QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/libuiHook.so"), dir.filePath("libuiHook.so"));
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), dir.filePath("Images"));
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), dir.filePath("images"));
    if (!QFile::copy(QStringLiteral(MOUSE_PROGRAM_DIR "/ui.local"), dir.filePath("ui.local"))) return false;
    if (!WriteFile(dir.filePath("config.ini"), kGoodIni)) return false;
    const QByteArray stub = "#!/bin/sh\necho started >> \"" + root_.filePath("standins.log").toLocal8Bit() + "\"\n";
    if (!WriteFile(dir.filePath(standIn), stub)) return false;
    return QFile(dir.filePath(standIn))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QString Profile1() const { return root_.filePath("home/Documents/Profile/Profile1.pfd"); }
  // Both copies of the program folder get the same file.
  void WriteProgramFile(const char* name, const QByteArray& bytes) {
    // Both folders get the same damaged file, so the monitor and the configurator each read it.
    ASSERT_TRUE(WriteFile(QDir(root_.filePath("mon")).filePath(name), bytes));
    ASSERT_TRUE(WriteFile(QDir(root_.filePath("conf")).filePath(name), bytes));
  }

  // Profile 1's image, changed by `edit`, written back whole.
  template <class F>
  void EditProfile1(F edit) {
    // The profile must be exactly one TMOUSEPROFILEINFO long; the image is copied into a zeroed
    // struct, edited and written back at full size, so only the edited fields differ.
    const QByteArray bytes = ReadFile(Profile1());
    ASSERT_EQ(bytes.size(), qsizetype(sizeof(TMOUSEPROFILEINFO)));
    auto image = std::make_unique<TMOUSEPROFILEINFO>();
    std::memcpy(static_cast<void*>(image.get()), bytes.constData(), sizeof(TMOUSEPROFILEINFO));
    edit(*image);
    ASSERT_TRUE(WriteFile(Profile1(), QByteArray(reinterpret_cast<const char*>(image.get()), sizeof *image)));
  }

  // The settings record in the store, changed by `edit`.
  template <class F>
  void EditSettingsRecord(F edit) {
    // Reads the value under HKEY_CURRENT_USER\software\Orvelline by the record's name. It must
    // have the full record size before editing; `edit` may change the size, as
    // SettingsValueWrongSize does.
    auto store = platform::openSqliteRegistryStore(platform::defaultRegistryStorePath());
    ASSERT_TRUE(store);
    const QString key = QStringLiteral("software\\Orvelline");
    const QString name = QString::fromUtf16(kProfileSettingGroupValue);
    QByteArray value;
    ASSERT_EQ(store->readBinary(platform::HKEY_CURRENT_USER, key, name, value), platform::RegStatus::Ok);
    ASSERT_EQ(value.size(), qsizetype(sizeof(TProfileSettingGroup)));
    edit(value);
    ASSERT_EQ(store->writeBinary(platform::HKEY_CURRENT_USER, key, name, value), platform::RegStatus::Ok);
  }

  // An ASSERT failing in here returns only from Apply, which is why the test body checks
  // HasFatalFailure right after calling it.
  void Apply(Damage d) {
    switch (d) {
      case Damage::ProfileThreeBytes:
        ASSERT_TRUE(WriteFile(Profile1(), ReadFile(Profile1()).left(3)));
        break;
      case Damage::ProfileOneByteShort:
        // One byte short: 3 bytes and sizeof-1 bytes are the two undersized cases.
        ASSERT_TRUE(WriteFile(Profile1(), ReadFile(Profile1()).left(sizeof(TMOUSEPROFILEINFO) - 1)));
        break;
      case Damage::ProfileOversized:
        // 4096 extra bytes past the full image.
        ASSERT_TRUE(WriteFile(Profile1(), ReadFile(Profile1()) + QByteArray(4096, '\x5A')));
        break;
      case Damage::MacroStepCount:
        EditProfile1([](TMOUSEPROFILEINFO& p) {
          // The step count is set both in button 2's macro and in the first entry of the macro
          // list, so each of the two places is read with the count too large.
          p.ConfigInfo.ButtonFuncInfo[2].MacroInfo.MacroListCount = 65535;
          p.MacroKeyInfoList.MacroInfos[0].MacroListCount = 65535;
        });
        break;
      case Damage::MacroSlotCount:
        EditProfile1([](TMOUSEPROFILEINFO& p) {
          // Both macro lists claim 65535 entries.
          p.MacroKeyInfoList.nMacroInfoCount = 65535;
          p.MacroInfoToDevice.nMacroInfoCount = 65535;
        });
        break;
      case Damage::ButtonCount:
        EditProfile1([](TMOUSEPROFILEINFO& p) { p.ConfigInfo.ButtonCount = 200; });
        break;
      case Damage::LevelCount:
        EditProfile1([](TMOUSEPROFILEINFO& p) { p.ConfigInfo.CPILevel = 99; });
        break;
      case Damage::CurrentLevel:
        EditProfile1([](TMOUSEPROFILEINFO& p) { p.ConfigInfo.CurrentCPIIndex = 50; });
        break;
      case Damage::MacroNameUnterminated:
        EditProfile1([](TMOUSEPROFILEINFO& p) {
          // Every unit of both names is set to 'M', so no terminating zero remains; the count of 1
          // puts the first macro entry in use.
          for (auto& u : p.ConfigInfo.ButtonFuncInfo[2].MacroInfo.szMacroName) u = u'M';
          for (auto& u : p.MacroKeyInfoList.MacroInfos[0].szMacroName) u = u'M';
          p.MacroKeyInfoList.nMacroInfoCount = 1;
        });
        break;
      case Damage::SettingsFileNameUnterminated:
        EditSettingsRecord([](QByteArray& v) {
          // at is the byte offset of the first setting's FileName inside the record. The loop
          // writes 21 two-byte units, 'F' at byte at+2i and zero at byte at+2i+1; for example, i=0
          // writes bytes at and at+1.
          const size_t at = offsetof(TProfileSettingGroup, ProfileSettingList) + offsetof(TProfileSetting, FileName);
          for (int i = 0; i < 21; ++i) {
            v[qsizetype(at + 2 * i)] = 'F';
            v[qsizetype(at + 2 * i + 1)] = 0;
          }
        });
        break;
      case Damage::SettingsValueWrongSize:
        // Drops the last 7 bytes, so the value is sizeof(TProfileSettingGroup)-7 long.
        EditSettingsRecord([](QByteArray& v) { v.chop(7); });
        break;
      case Damage::DeviceNameParentPath:
        WriteProgramFile("config.ini", kGoodIni + "[DEVICE]\r\nDeviceName=../../x\r\n");
        break;
      case Damage::DeviceNameLong:
        WriteProgramFile("config.ini", kGoodIni + "[DEVICE]\r\nDeviceName=" + QByteArray(300, 'd') + "\r\n");
        break;
      case Damage::LanguageCountPastEnd: {
        // A large count in host byte order replaces the first four bytes, far past the file's
        // length; the size assertion keeps memcpy inside the buffer.
        QByteArray ui = ReadFile(QStringLiteral(MOUSE_PROGRAM_DIR "/ui.local"));
        ASSERT_GE(ui.size(), 4);
        const int32_t count = 0x7FFFFFF0;
        std::memcpy(ui.data(), &count, sizeof count);
        WriteProgramFile("ui.local", ui);
        break;
      }
      case Damage::ConfigRandomBytes: {
        // A fixed seed gives the same 8192 bytes on every run, so a failing row can be reproduced.
        std::mt19937 random(17);
        QByteArray junk(8192, '\0');
        for (auto& c : junk) c = char(random() & 0xFF);
        WriteProgramFile("config.ini", junk);
        break;
      }
      case Damage::ConfigNulInside: {
        // A NUL splits two key names, "Profile" + NUL + "RegFolder" and "Device" + NUL + "Name",
        // so a reader that stops at NUL sees keys other than the whole line.
        QByteArray ini = kGoodIni + "[options]\r\nProfile";
        ini += '\0';
        ini += "RegFolder=Elsewhere\r\n[DEVICE]\r\nDevice";
        ini += '\0';
        ini += "Name=x\r\n";
        WriteProgramFile("config.ini", ini);
        break;
      }
    }
  }

  // Up (the endpoint accepts) or ended with a message; then SIGTERM.
  void RunAndEnd(Program& p, const char* name, std::string_view endpoint, bool mayEndBySignal) {
    // Failures below carry the program's name.
    SCOPED_TRACE(name);
    ASSERT_TRUE(p.spawned());
    // Either the endpoint became findable or the process ended; if neither happens within the
    // bound, status stays empty and the assertion below fails.
    const bool up = p.waitReadyOrExit([&] { return platform::find(endpoint); }, kBoundMs);
    // Which of the two allowed outcomes each row had, for the log.
    std::printf("%s: %s\n", name, up ? "up" : "ended at start");
    if (!up) {
      ASSERT_TRUE(p.status().has_value()) << name << " neither came up nor ended";
      const int st = *p.status();
      // An early end must be an exit with a nonzero status; death by a signal fails the row.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << name << " ended without a failure status: " << st;
      EXPECT_FALSE(p.errors().trimmed().isEmpty()) << name << " ended without saying why";
    } else {
      p.terminate();
      ASSERT_TRUE(p.waitExit(kBoundMs)) << name << " did not end on SIGTERM";
      const int st = *p.status();
      const bool clean = WIFEXITED(st) && WEXITSTATUS(st) == 0;
      const bool bySignal = WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM;
      // The monitor must exit with 0 on SIGTERM; the configurator may also die of the signal
      // itself.
      EXPECT_TRUE(clean || (mayEndBySignal && bySignal)) << name << " ended with status " << st << "\n"
                                                         << p.errors().toStdString();
    }
    const QString errors = p.errors();
    // These three markers are the report texts of AddressSanitizer, LeakSanitizer and
    // UndefinedBehaviorSanitizer. They are checked in both outcomes.
    EXPECT_FALSE(errors.contains("AddressSanitizer")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("LeakSanitizer")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("runtime error")) << errors.toStdString();
  }

  // Declared first, so the temporary folder is removed only after the emulator member is
  // destroyed.
  QTemporaryDir tmp_;
  QDir root_;
  emulator::testing::EmulatorProcess mouse_;
};

// Parameterised by Row; each row gets its own fixture, so its own folders and its own emulated
// mouse.
class HostileFiles : public RealPrograms, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileFiles, ProgramsStartOrFailClearlyEndCleanlyAndKeepTheUsersFiles) {
  const Row row = GetParam();
  Apply(row.damage);
  // Apply's assertions only return from Apply; without this check the programs would run on a
  // half-applied damage.
  if (HasFatalFailure()) return;
  const QString docs = root_.filePath("home/Documents");
  const QString storePath = platform::defaultRegistryStorePath();
  // Snapshots are taken after the damage, so the damaged bytes themselves are the baseline the
  // programs must keep.
  const Values filesBefore = FilesUnder(docs);
  const Values storeBefore = StoreValues(storePath);

  {
    Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
    // The monitor has ended, by itself or on SIGTERM, before the configurator starts, so each one
    // meets the damage alone.
    RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
  }
  {
    Program configurator(root_.filePath("conf/Marvane"), root_.filePath("Marvane.err"));
    RunAndEnd(configurator, "Marvane", platform::kConfiguratorClass, /*mayEndBySignal=*/true);
  }

  const Values filesAfter = FilesUnder(docs);
  // Every earlier file must still exist with the same bytes, and the loop after this one rejects
  // any new file.
  for (const auto& [path, bytes] : filesBefore) {
    auto it = filesAfter.find(path);
    ASSERT_NE(it, filesAfter.end()) << path << " was removed";
    EXPECT_TRUE(it->second == bytes) << path << " changed (" << bytes.size() << " -> " << it->second.size()
                                     << " bytes)";
  }
  for (const auto& [path, bytes] : filesAfter)
    EXPECT_TRUE(filesBefore.count(path)) << path << " was added";

  Values storeAfter = StoreValues(storePath);
  // For the settings rows, each store key whose name field is the settings record must now hold
  // the full record size. Its "after" bytes are then swapped for the "before" bytes, so the
  // general comparison below checks everything else unchanged. For example, SettingsValueWrongSize
  // goes in at sizeof-7 and must come out at sizeof.
  if (DamagesTheSettingsRecord(row.damage)) {
    // Repaired by design: whole again; everything else stays as it was.
    bool found = false;
    for (auto it = storeAfter.begin(); it != storeAfter.end(); ++it) {
      if (!QByteArray::fromStdString(it->first).toLower().contains("|profilesettinggroup.pfd|")) continue;
      EXPECT_EQ(it->second.size(), qsizetype(sizeof(TProfileSettingGroup)));
      auto before = storeBefore.find(it->first);
      ASSERT_NE(before, storeBefore.end());
      storeAfter[it->first] = before->second;
      found = true;
    }
    EXPECT_TRUE(found) << "no settings record after the repair";
  }
  // Every earlier value must remain with the same bytes, and the last loop rejects any added key.
  for (const auto& [key, bytes] : storeBefore) {
    auto it = storeAfter.find(key);
    ASSERT_NE(it, storeAfter.end()) << key << " was removed";
    EXPECT_TRUE(it->second == bytes) << key << " changed";
  }
  for (const auto& [key, bytes] : storeAfter) EXPECT_TRUE(storeBefore.count(key)) << key << " was added";
}

// Each instantiated test is named after its row, for example Rows/HostileFiles.X/ButtonCount200.
INSTANTIATE_TEST_SUITE_P(Rows, HostileFiles, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// --- the settings store and the runtime folder at the monitor's start

// The lines of a program's stderr that contain every one of `parts`.
QStringList LinesWith(const QString& errors, const QStringList& parts) {
  QStringList out;
  for (const QString& line : errors.split(u'\n')) {
    bool all = !line.isEmpty();
    for (const QString& p : parts) all = all && line.contains(p);
    if (all) out << line;
  }
  return out;
}

// Each StoreDamage supplies a name and a function from the sound store's bytes to damaged bytes.
class DamagedStore : public RealPrograms, public ::testing::WithParamInterface<platform::testing::StoreDamage> {};

TEST_P(DamagedStore, MonitorSetsItAsideSaysSoOnceOnStderrAndRunsOnAFreshStore) {
  const QString storePath = platform::defaultRegistryStorePath();
  const QDir folder = QFileInfo(storePath).absoluteDir();
  // The damage is applied to the store InitData made in SetUp.
  const QByteArray damaged = GetParam().damage(ReadFile(storePath));
  ASSERT_TRUE(WriteFile(storePath, damaged));

  QString errors;
  {
    Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
    RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
    errors = monitor.errors();
  }
  // Exactly one set-aside copy must exist, matched by its prefix and a name ending in Z.
  const QStringList aside = folder.entryList({QStringLiteral("registry.sqlite.damaged-*")}, QDir::Files)
                                .filter(QRegularExpression(QStringLiteral("Z$")));
  ASSERT_EQ(aside.size(), 1) << folder.entryList(QDir::Files).join(' ').toStdString();
  const QString asidePath = folder.filePath(aside[0]);
  EXPECT_TRUE(ReadFile(asidePath) == damaged) << "the damaged store is kept byte for byte";
  // Exactly one stderr line names the program, the store path and the set-aside path together.
  EXPECT_EQ(LinesWith(errors, {QStringLiteral("tessold: "), storePath, asidePath}).size(), 1) << errors.toStdString();

  // The fresh store holds what the monitor's start stores.
  const Values fresh = StoreValues(storePath);
  // The fresh store must hold a settings record of full size, as a start writes it.
  bool settings = false;
  for (const auto& [key, bytes] : fresh)
    settings = settings || (QByteArray::fromStdString(key).toLower().contains("|profilesettinggroup.pfd|") &&
                            bytes.size() == qsizetype(sizeof(TProfileSettingGroup)));
  EXPECT_TRUE(settings) << "no settings record in the fresh store";

  // Said once: the next start finds the fresh store sound and says nothing.
  {
    Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold2.err"));
    RunAndEnd(monitor, "tessold again", platform::kMonitorClass, /*mayEndBySignal=*/false);
    // No second message about the store, and the count of set-aside copies below stays at one, so
    // a sound store is not set aside again.
    EXPECT_TRUE(LinesWith(monitor.errors(), {QStringLiteral("registry.sqlite")}).isEmpty())
        << monitor.errors().toStdString();
  }
  EXPECT_EQ(folder.entryList({QStringLiteral("registry.sqlite.damaged-*")}, QDir::Files)
                .filter(QRegularExpression(QStringLiteral("Z$")))
                .size(),
            1);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedStore, ::testing::ValuesIn(platform::testing::kStoreDamages),
                         [](const ::testing::TestParamInfo<platform::testing::StoreDamage>& info) {
                           return std::string(info.param.name);
                         });

// Either outcome of RunAndEnd is allowed; exactly one line must say the store cannot be opened,
// and the file standing in the folder's place must be left unchanged.
TEST_F(RealPrograms, MonitorSaysAtStartThatTheStoreCannotBeOpened) {
  // The store's folder is a file: nothing can open it, for any user.
  const QString storePath = platform::defaultRegistryStorePath();
  const QString folder = QFileInfo(storePath).absolutePath();
  ASSERT_TRUE(QDir(folder).removeRecursively());
  ASSERT_TRUE(WriteFile(folder, "not a folder"));
  Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
  RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
  EXPECT_EQ(LinesWith(monitor.errors(), {QStringLiteral("tessold: "), storePath, QStringLiteral("cannot be opened")})
                .size(),
            1)
      << monitor.errors().toStdString();
  EXPECT_EQ(ReadFile(folder), QByteArray("not a folder"));
}

TEST_F(RealPrograms, MonitorSaysWhatItsStartCouldNotRead) {
  // A sound store whose all-profile value is of another type: it cannot be
  // read, and the start says so in one line naming it.
  const QString storePath = platform::defaultRegistryStorePath();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath).constData(), &db), SQLITE_OK);
    // Changes the stored type and data of the value whose folded name is allprofile.pfd. Exactly
    // one row must change, or the test would be checking a value that does not exist.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE reg_values SET type=4, data=7 WHERE fold='allprofile.pfd'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
  RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
  // The message is checked for the name spelled ALLPROFILE.pfd, while the query above matched the
  // lower-case folded column.
  EXPECT_EQ(LinesWith(monitor.errors(), {QStringLiteral("tessold: Start-up could not read every setting: "),
                                         QStringLiteral("ALLPROFILE.pfd")})
                .size(),
            1)
      << monitor.errors().toStdString();
}

// The store is examined as it was found: a damaged one is set aside with
// its journal byte for byte, not after SQLite played the journal into it or
// threw it away.
TEST_F(RealPrograms, MonitorSetsADamagedStoreAsideWithItsJournalAsFound) {
  const QString storePath = platform::defaultRegistryStorePath();
  const QDir folder = QFileInfo(storePath).absoluteDir();
  QByteArray damaged = platform::testing::noiseInTheMiddle(ReadFile(storePath));
  // Both header bytes 18 and 19 must exist before they are written.
  ASSERT_GT(damaged.size(), 19);
  damaged[18] = damaged[19] = 1;  // a rollback journal's store, whose journal is played back on opening
  ASSERT_TRUE(WriteFile(storePath, damaged));
  const QByteArray journal = QByteArray("what a writer left half done ") + QByteArray(4096, 'j');
  // The journal sits beside the store under SQLite's rollback-journal name, so opening the store
  // normally would play it back into the store or delete it.
  ASSERT_TRUE(WriteFile(storePath + "-journal", journal));

  Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
  RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
  const QStringList aside = folder.entryList({QStringLiteral("registry.sqlite.damaged-*")}, QDir::Files)
                                .filter(QRegularExpression(QStringLiteral("Z$")));
  ASSERT_EQ(aside.size(), 1) << folder.entryList(QDir::Files).join(' ').toStdString() << "\n"
                             << monitor.errors().toStdString();
  const QString asidePath = folder.filePath(aside[0]);
  EXPECT_TRUE(ReadFile(asidePath) == damaged) << "the damaged store is kept as it was found";
  // The journal must travel with the set-aside copy under the same name plus "-journal",
  // unchanged.
  EXPECT_TRUE(ReadFile(asidePath + "-journal") == journal)
      << "its journal is kept as it was found: " << folder.entryList(QDir::Files).join(' ').toStdString();
}

// A store folder that was once open to others may hold files another user
// put there: the monitor uses none of them and names the one it refuses.
TEST_F(RealPrograms, StoreFilesOfAnotherUserAreRefusedNamingThem) {
  // The effective user is checked because chown to another owner needs it.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const QString storePath = platform::defaultRegistryStorePath();
  // The store itself is handed over first, then its lock file; each one is given back to root at
  // the end of its pass, so each pass meets exactly one foreign file.
  for (const char* suffix : {"", ".lock"}) {
    SCOPED_TRACE(suffix);
    const QString theirs = storePath + suffix;
    if (!QFile::exists(theirs)) {
      ASSERT_TRUE(WriteFile(theirs, ""));
    }
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 12345, 12345), 0);
    const QByteArray before = ReadFile(theirs);
    {
      Program monitor(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
      RunAndEnd(monitor, "tessold", platform::kMonitorClass, /*mayEndBySignal=*/false);
      // At least one line must name the file and its owner; the file's bytes and owner must stay
      // as they were.
      EXPECT_GE(LinesWith(monitor.errors(), {QStringLiteral("tessold: "), theirs, QStringLiteral("user 12345")}).size(),
                1)
          << monitor.errors().toStdString();
    }
    EXPECT_TRUE(ReadFile(theirs) == before) << "their file is left as it was";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 0, 0), 0);
  }
}

// A start waits while another start examines the store; it says so after a
// few seconds, and each end signal of the session still ends it at once, as
// the program's own end: status 0.
TEST_F(RealPrograms, ProgramWaitingForAnotherStartSaysSoAndEndsOnEachEndSignal) {
  const QString lockPath = platform::defaultRegistryStorePath() + ".lock";
  // Created with mode 0600 if missing; O_CLOEXEC keeps the descriptor out of the programs started
  // below.
  const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeIt{fd};
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;  // the start lock's byte
  fl.l_len = 1;
  // An open-file-description lock on byte 0, held for as long as fd is open, so every start in the
  // loop finds the byte taken. Close releases it when the test ends.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

  struct Case {
    const char* exe;  // under the temporary folder
    const char* name;
    std::string_view endpoint;
    int signal;
  };
  const Case cases[] = {
      {"mon/tessold", "tessold", platform::kMonitorClass, SIGTERM},
      {"conf/Marvane", "Marvane", platform::kConfiguratorClass, SIGTERM},
      {"conf/Marvane", "Marvane", platform::kConfiguratorClass, SIGINT},
      {"conf/Marvane", "Marvane", platform::kConfiguratorClass, SIGHUP},
  };
  // The lock stays held across all four cases; each start must report waiting, must have no
  // endpoint, and must exit with status 0 on its signal rather than die of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + strsignal(c.signal));
    Program p(root_.filePath(c.exe), root_.filePath(QStringLiteral("%1.err").arg(c.name)));
    ASSERT_TRUE(p.spawned());
    const auto saidWaiting = [&] {
      return !LinesWith(p.errors(), {QString::fromLatin1(c.name) + ": ", lockPath, QStringLiteral("waiting")})
                  .isEmpty();
    };
    // Here the readiness test is the waiting message, not the endpoint.
    const bool said = p.waitReadyOrExit(saidWaiting, kBoundMs);
    ASSERT_TRUE(said) << "nothing said while waiting: " << p.errors().toStdString();
    EXPECT_FALSE(platform::find(c.endpoint)) << "up before the other start ended";
    ASSERT_EQ(::kill(p.pid(), c.signal), 0);
    ASSERT_TRUE(p.waitExit(kBoundMs)) << "the signal did not end a start waiting on the start lock";
    EXPECT_TRUE(WIFEXITED(*p.status()) && WEXITSTATUS(*p.status()) == 0) << *p.status();
    EXPECT_FALSE(p.errors().contains("Sanitizer")) << p.errors().toStdString();
  }
}

// The runtime folder the programs are pointed at, for one test.
class RuntimeFolderScope {
 public:
  // The variable is overwritten for the scope's life and set back to the saved text when the scope
  // ends.
  explicit RuntimeFolderScope(const QString& path) : old_(qgetenv("MOUSE_RUNTIME_DIR")) {
    ::setenv("MOUSE_RUNTIME_DIR", path.toLocal8Bit().constData(), 1);
  }
  ~RuntimeFolderScope() { ::setenv("MOUSE_RUNTIME_DIR", old_.constData(), 1); }

 private:
  QByteArray old_;
};

TEST_F(RealPrograms, RuntimeFolderOfAnotherUserIsRefusedBeforeAnyLockOrSocket) {
  // Unlike the store test, this one checks the real user id.
  if (::getuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const QString foreign = root_.filePath("foreign-run");
  ASSERT_TRUE(QDir().mkpath(foreign));
  // The folder's owner becomes user 65534, so it belongs to neither the test nor the programs.
  ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  RuntimeFolderScope scope(foreign);
  for (const char* name : {"tessold", "Marvane"}) {
    SCOPED_TRACE(name);
    const QString exe = root_.filePath(QStringLiteral("%1/%2").arg(name == std::string("tessold") ? "mon" : "conf", name));
    Program p(exe, root_.filePath(QStringLiteral("%1.err").arg(name)));
    ASSERT_TRUE(p.spawned());
    ASSERT_TRUE(p.waitExit(kBoundMs)) << name << " did not end";
    // Each program must end by itself with status 1 and exactly one line naming the folder's
    // owner.
    EXPECT_TRUE(WIFEXITED(*p.status()) && WEXITSTATUS(*p.status()) == 1) << *p.status();
    EXPECT_EQ(LinesWith(p.errors(), {QStringLiteral("%1: ").arg(name), foreign, QStringLiteral("belongs to user 65534")})
                  .size(),
              1)
        << p.errors().toStdString();
    // System entries are included, so even a leftover socket or lock file would be caught.
    EXPECT_EQ(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList())
        << "nothing may be made in it";
  }
}

TEST_F(RealPrograms, RuntimeFolderOpenToOthersIsNarrowedAndStillHoldsTheOneMonitor) {
  const QString wide = root_.filePath("wide-run");
  ASSERT_TRUE(QDir().mkpath(wide));
  // chmod after mkpath sets 0777 exactly, whatever the umask made.
  ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0777), 0);
  RuntimeFolderScope scope(wide);
  Program first(root_.filePath("mon/tessold"), root_.filePath("tessold.err"));
  // Watched from outside: this process's own message layer would examine
  // (and narrow) the folder itself.
  const QByteArray socket = QFile::encodeName(QDir(wide).filePath(QString::fromLatin1(platform::kMonitorClass.data(), qsizetype(platform::kMonitorClass.size()))));
  // lstat does not follow links, so only a real socket at the monitor's name counts as ready.
  ASSERT_TRUE(first.waitReadyOrExit(
      [&] {
        struct stat s {};
        return ::lstat(socket.constData(), &s) == 0 && S_ISSOCK(s.st_mode);
      },
      kBoundMs))
      << first.errors().toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(wide).constData(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits, so the folder must be exactly 0700 with
  // none of them.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(first.waitReadyOrExit([] { return platform::find(platform::kMonitorClass); }, kBoundMs));
  // The lock in it holds: a second monitor ends at once, quietly.
  {
    Program second(root_.filePath("mon/tessold"), root_.filePath("tessold2.err"));
    // While the first monitor holds the folder's lock, a second one must end by itself with status
    // 0; the first must still be running afterwards.
    ASSERT_TRUE(second.waitExit(kBoundMs));
    EXPECT_TRUE(WIFEXITED(*second.status()) && WEXITSTATUS(*second.status()) == 0) << *second.status();
  }
  EXPECT_TRUE(first.running());
  first.terminate();
  ASSERT_TRUE(first.waitExit(kBoundMs));
}

}  // namespace
