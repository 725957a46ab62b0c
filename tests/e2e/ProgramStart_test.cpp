// How the real programs start and what the processes they start inherit:
// the configurator the monitor starts ends on SIGTERM, a program opened
// through the file opener does not inherit our choice of Qt platform,
// without a display the configurator says in one line what is missing, the
// monitor starts all the same, and what both write to stderr at start is
// their own lines, each said once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/DMUnit.h"
#include "device/pubunit_quindle.h"
#include "emulator/testing/EmulatorProcess.h"
#include "platform/FilterDriverProtocol.h"
#include "platform/MessageChannel.h"
#include "platform/RegistryStore.h"
#include "platform/testing/QtTestEnvironment.h"
#include "tests/e2e/RealProgram.h"
#include "tests/e2e/UserFolders.h"

namespace {

using e2e::Program;
using e2e::ReadFile;
using e2e::SetVariable;
using e2e::WriteFile;

MOUSE_QT_TEST_ENVIRONMENT(QCoreApplication);

constexpr int kBoundMs = Program::kBoundMs;
constexpr char kMouseId[] = "HID\\VID_1209&PID_0001&REV_0100&Col02";

// The line of /proc/<pid>/status that starts with `field` ("SigBlk:"), its value.
std::string StatusField(pid_t pid, const char* field) {
  const QByteArray status = ReadFile(QStringLiteral("/proc/%1/status").arg(pid));
  for (const QByteArray& line : status.split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().toStdString();
  return {};
}

// The process whose executable is `exe`, if one runs.
std::optional<pid_t> ProcessOf(const QString& exe) {
  const QString wanted = QFileInfo(exe).canonicalFilePath();
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const int pid = entry.toInt(&number);
    if (!number) continue;
    if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == wanted &&
        StatusField(pid, "State:").rfind("Z", 0) != 0)
      return pid_t(pid);
  }
  return std::nullopt;
}

// Both real programs in one program folder, the user's folders and one
// emulated mouse, all in a temporary folder.
class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = QDir(tmp_.path());
    root_.mkpath("program");
    e2e::PointUserFoldersAt(root_);
    ::unsetenv("MOUSE_PROGRAM_DIR");

    const QDir program(root_.filePath("program"));
    for (const auto& [from, name] : {std::pair{TESSOLD_EXE, "tessold"}, std::pair{MARVANE_EXE, "Marvane"}}) {
      ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), program.filePath(name)));
      QFile(program.filePath(name)).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    if (QFile::exists(QStringLiteral(MOUSE_PROGRAM_DIR "/libuiHook.so")))
      QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/libuiHook.so"), program.filePath("libuiHook.so"));
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), program.filePath("Images"));
    QFile::link(QStringLiteral(MOUSE_PROGRAM_DIR "/Images"), program.filePath("images"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOUSE_PROGRAM_DIR "/ui.local"), program.filePath("ui.local")));
    ASSERT_TRUE(WriteFile(program.filePath("config.ini"), QByteArray("[IncludeHIDDeviceList]\r\nid1=") + kMouseId + "\r\n"));

    ASSERT_TRUE(mouse_.start()) << mouse_.lastError();
    mouse_.exportEnvironment();
  }

  QString Exe(const char* name) const { return QDir(root_.filePath("program")).filePath(name); }
  QString ProfileFile(int i) const { return root_.filePath(QStringLiteral("home/Documents/Profile/Profile%1.pfd").arg(i)); }

  // Profile i's file as a first start makes it, then changed by `edit`.
  template <class F>
  void EditProfile(int i, F edit) {
    const QByteArray bytes = ReadFile(ProfileFile(i));
    ASSERT_EQ(bytes.size(), qsizetype(sizeof(TMOUSEPROFILEINFO))) << ProfileFile(i).toStdString();
    auto image = std::make_unique<TMOUSEPROFILEINFO>();
    std::memcpy(static_cast<void*>(image.get()), bytes.constData(), sizeof(TMOUSEPROFILEINFO));
    edit(*image);
    ASSERT_TRUE(WriteFile(ProfileFile(i), QByteArray(reinterpret_cast<const char*>(image.get()), sizeof *image)));
  }

  int CpiTables() {
    int n = 0;
    for (auto& r : mouse_.driverLog()) n += r.code == platform::kIoctlSetCpiUnit;
    return n;
  }

  QTemporaryDir tmp_;
  QDir root_;
  emulator::testing::EmulatorProcess mouse_;
};

// The monitor ends on SIGTERM through its own handling; the configurator it
// starts when the mouse comes back must not inherit any of that: it starts
// with no signal blocked and ends on SIGTERM like any program.
TEST_F(ProgramStart, ConfiguratorStartedOnReplugEndsOnSigterm) {
  // The masks are read as the configurator starts, by a shell in its place
  // that reads them with its builtins and then becomes it. Read later, from
  // the running program, they are not what it inherited: each time a thread
  // is made, the C library blocks every signal of the making thread for a
  // moment.
  const QString real = Exe("Marvane.real");
  const QString masks = root_.filePath("configurator-masks");
  ASSERT_TRUE(QFile::rename(Exe("Marvane"), real));
  ASSERT_TRUE(WriteFile(Exe("Marvane"), "#!/bin/sh\n"
                                        "sig=\n"
                                        "while IFS= read -r line; do\n"
                                        "  case \"$line\" in SigBlk:*|SigIgn:*) sig=\"$sig$line\n\";; esac\n"
                                        "done < /proc/$$/status\n"
                                        "printf '%s' \"$sig\" > '" +
                                            QFile::encodeName(masks) + "'\n"
                                        "exec '" + QFile::encodeName(real) + "' \"$@\"\n"));
  ASSERT_TRUE(QFile(Exe("Marvane")).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

  // Started with a signal blocked and one ignored, as whatever starts it may
  // hand on: the monitor unblocks the first and keeps the second, and the
  // configurator it starts must have neither.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
  sigset_t usr1, mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
  Program monitor(Exe("tessold"), root_.filePath("tessold.err"));
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGUSR2, &before, nullptr);
  ASSERT_TRUE(monitor.spawned());
  // Start-up ran to its end: the table at start and the one for the mouse found.
  ASSERT_TRUE(monitor.waitReadyOrExit([&] { return CpiTables() >= 2; }, kBoundMs)) << monitor.errors().toStdString();
  // While it makes a thread, the C library blocks every signal of the making
  // thread for a moment; such a reading says nothing and is taken again.
  std::string blocked = StatusField(monitor.pid(), "SigBlk:");
  for (int i = 0; i < 1000 && blocked == "fffffffffffbfeff"; ++i) {
    ::sched_yield();
    blocked = StatusField(monitor.pid(), "SigBlk:");
  }
  EXPECT_EQ(blocked, "0000000000000000");

  ASSERT_TRUE(mouse_.unplug()) << mouse_.lastError();
  ASSERT_TRUE(mouse_.plug()) << mouse_.lastError();
  std::optional<pid_t> configurator;
  ASSERT_TRUE(monitor.waitReadyOrExit(
      [&] { return (configurator = ProcessOf(real)) && platform::find(platform::kConfiguratorClass); },
      kBoundMs))
      << monitor.errors().toStdString();

  const QList<QByteArray> inherited = ReadFile(masks).split('\n');
  EXPECT_TRUE(inherited.contains(QByteArray("SigBlk:\t0000000000000000"))) << inherited.join('\n').toStdString();
  // Signals 32 and 33 belong to the C library's threads; no program can set them.
  std::optional<unsigned long long> ignored;
  for (const QByteArray& line : inherited)
    if (line.startsWith("SigIgn:")) ignored = line.mid(7).trimmed().toULongLong(nullptr, 16) & ~0x180000000ull;
  EXPECT_EQ(ignored, 0u) << inherited.join('\n').toStdString();
  const int pidfd = int(::syscall(SYS_pidfd_open, *configurator, 0));
  ASSERT_GE(pidfd, 0);
  ::kill(*configurator, SIGTERM);
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, kBoundMs) == 1;
  if (!ended) ::kill(*configurator, SIGKILL);
  ::close(pidfd);
  EXPECT_TRUE(ended) << "the configurator did not end on SIGTERM";

  monitor.terminate();
  ASSERT_TRUE(monitor.waitExit(kBoundMs));
  EXPECT_TRUE(WIFEXITED(*monitor.status()) && WEXITSTATUS(*monitor.status()) == 0) << monitor.errors().toStdString();
}

// With nothing to show windows on, the configurator ends with status 1 and
// one line that names what is missing, before Qt gets to abort.
TEST_F(ProgramStart, WithoutADisplayTheConfiguratorSaysWhatIsMissing) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // nullptr removes
    const char* missing;
  };
  const Row rows[] = {
      {"no display at all", {}, "no X display"},
      {"Wayland session without XWayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-test"}},
       "XWayland"},
      {"DISPLAY names no X server", {{"DISPLAY", ":7391"}}, "cannot open the X display \":7391\""},
  };
  for (const Row& row : rows) {
    for (const char* name : {"Marvane"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + name);
      std::vector<std::string> env = e2e::OffscreenEnvironment();
      for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        SetVariable(env, v, std::nullopt);
      for (const auto& [k, v] : row.env) SetVariable(env, k, std::string(v));
      Program p(Exe(name), root_.filePath(QStringLiteral("%1.err").arg(name)), env);
      ASSERT_TRUE(p.spawned());
      ASSERT_TRUE(p.waitExit(kBoundMs));
      const QString err = p.errors();
      EXPECT_TRUE(WIFEXITED(*p.status()) && WEXITSTATUS(*p.status()) == 1)
          << "status " << *p.status() << "\n" << err.toStdString();
      const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), 1) << err.toStdString();
      EXPECT_TRUE(lines[0].startsWith(QString::fromLatin1(name) + ": ")) << lines[0].toStdString();
      EXPECT_TRUE(lines[0].contains(QString::fromLatin1(row.missing))) << lines[0].toStdString();
    }
  }
}

// The monitor needs no X display: its wheel and keys can go through the
// kernel's input layer. It starts without one, takes up the mouse, says in
// one line which roads the wheel and the keys take, and ends on SIGTERM.
TEST_F(ProgramStart, WithoutAnXDisplayTheMonitorStartsAndNamesItsRoads) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
  };
  const Row rows[] = {
      {"no display at all", {}},
      {"Wayland session without XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-test"}}},
      {"DISPLAY names no X server", {{"DISPLAY", ":7391"}}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> env = e2e::OffscreenEnvironment();
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
      SetVariable(env, v, std::nullopt);
    for (const auto& [k, v] : row.env) SetVariable(env, k, std::string(v));
    const int tablesBefore = CpiTables();
    Program monitor(Exe("tessold"), root_.filePath(QStringLiteral("tessold-%1.err").arg(++n)), env);
    ASSERT_TRUE(monitor.spawned());
    // Start-up ran to its end: the table at start and the one for the mouse found.
    ASSERT_TRUE(monitor.waitReadyOrExit([&] { return CpiTables() >= tablesBefore + 2; }, kBoundMs))
        << monitor.errors().toStdString();
    monitor.terminate();
    ASSERT_TRUE(monitor.waitExit(kBoundMs));
    const QString err = monitor.errors();
    EXPECT_TRUE(WIFEXITED(*monitor.status()) && WEXITSTATUS(*monitor.status()) == 0)
        << "status " << *monitor.status() << "\n" << err.toStdString();
    QStringList roads;
    for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts))
      if (line.startsWith(QStringLiteral("tessold: input roads: "))) roads << line;
    EXPECT_EQ(roads.join(u'\n').toStdString(), "tessold: input roads: wheel: emulator; keys: emulator")
        << err.toStdString();
  }
}

// What the programs write to stderr at start, read as a user reads the
// session's log: every line names its program, also those of the shared
// code, the hook library and Qt; no debug trace unless the user turns it on;
// no Qt warning about our own calls; and each profile an earlier version
// stored, which the start brings to what the window shows, said once. The
// monitor runs with no display at all (it picks Qt's offscreen platform
// itself) and on an X display; the configurator offscreen and on X, each
// beside a running monitor, as it would start one otherwise.
TEST_F(ProgramStart, StandardErrorAtStartHoldsOnlyTheProgramsOwnLines) {
  {
    // The user's data as a first start makes it, then two profiles as an
    // earlier version stored them, with DPI level 1 at 4000 and ten levels:
    // profile 1, the current one, in the store, where an Apply puts it, and
    // profile 3 in its file.
    const auto earlier = [](TMOUSEPROFILEINFO& p) {
      p.ConfigInfo.CPIState[0] = {4000, 4000, 1};
      p.ConfigInfo.HWCPIState[0] = {4000, 4000, 1};
      p.ConfigInfo.CPILevel = 10;
    };
    auto store = platform::openSqliteRegistryStore(platform::defaultRegistryStorePath());
    ASSERT_TRUE(store);
    TDM dm(TDMEnvironment{store.get(), root_.filePath("program"), root_.filePath("home/Documents")});
    dm.InitData();
    ASSERT_EQ(dm.ProfileIndex(), 0);
    const QByteArray bytes = ReadFile(ProfileFile(1));
    ASSERT_EQ(bytes.size(), qsizetype(sizeof(TMOUSEPROFILEINFO)));
    auto image = std::make_unique<TMOUSEPROFILEINFO>();
    std::memcpy(static_cast<void*>(image.get()), bytes.constData(), sizeof(TMOUSEPROFILEINFO));
    earlier(*image);
    ASSERT_EQ(store->writeBinary(platform::HKEY_CURRENT_USER, QStringLiteral("software\\Orvelline"),
                                 QStringLiteral("Profile1.pfd"),
                                 QByteArray(reinterpret_cast<const char*>(image.get()), sizeof *image)),
              platform::RegStatus::Ok);
    dm.FProfileSettingGroup.ProfileSettingList[0].Storage = kStorageRegistry;
    ASSERT_TRUE(dm.SaveProfileGroupSettingInfoToRegistry());
    EditProfile(3, earlier);
  }

  const char* x = std::getenv("TEST_X_DISPLAY");
  if (!x && std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
  enum class Display { None, Offscreen, X };
  struct Row {
    const char* name;
    Display display;
    bool traces;  // the user turned the traces on
  };
  const Row rows[] = {
      {"no display", Display::None, false},
      {"offscreen", Display::Offscreen, false},
      {"X display", Display::X, false},
      {"traces turned on", Display::Offscreen, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.display == Display::X && !x) {
      std::fprintf(stderr, "no TEST_X_DISPLAY: the X display's row is left out\n");
      continue;
    }
    std::vector<std::string> env = e2e::OffscreenEnvironment();
    if (row.display != Display::Offscreen)
      for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        SetVariable(env, v, std::nullopt);
    if (row.display == Display::X) {
      SetVariable(env, "DISPLAY", std::string(x));
      // See FileOpenersChildDoesNotInheritOurPlatformChoice.
      SetVariable(env, "ASAN_OPTIONS",
                  std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                      ":strict_string_checks=0");
    }
    if (row.traces) SetVariable(env, "QT_LOGGING_RULES", std::string("mouse.trace=true"));
    ++n;
    const int tablesBefore = CpiTables();
    Program monitor(Exe("tessold"), root_.filePath(QStringLiteral("tessold-%1.err").arg(n)), env);
    ASSERT_TRUE(monitor.spawned());
    ASSERT_TRUE(monitor.waitReadyOrExit([&] { return CpiTables() >= tablesBefore + 2; }, kBoundMs))
        << monitor.errors().toStdString();
    std::vector<std::pair<const char*, QString>> errors;
    // Without any display the configurator ends at once in one line, which
    // WithoutADisplayTheConfiguratorSaysWhatIsMissing reads.
    if (row.display != Display::None) {
      Program configurator(Exe("Marvane"), root_.filePath(QStringLiteral("Marvane-%1.err").arg(n)), env);
      ASSERT_TRUE(configurator.spawned());
      ASSERT_TRUE(
          configurator.waitReadyOrExit([] { return platform::find(platform::kConfiguratorClass); }, kBoundMs))
          << configurator.errors().toStdString();
      configurator.terminate();
      ASSERT_TRUE(configurator.waitExit(kBoundMs));
      EXPECT_TRUE(WIFEXITED(*configurator.status()) && WEXITSTATUS(*configurator.status()) == 0)
          << configurator.errors().toStdString();
      errors.emplace_back("Marvane", configurator.errors());
    }
    monitor.terminate();
    ASSERT_TRUE(monitor.waitExit(kBoundMs));
    EXPECT_TRUE(WIFEXITED(*monitor.status()) && WEXITSTATUS(*monitor.status()) == 0) << monitor.errors().toStdString();
    errors.emplace_back("tessold", monitor.errors());

    for (const auto& [program, err] : errors) {
      SCOPED_TRACE(program);
      const QString prefix = QString::fromLatin1(program) + QStringLiteral(": ");
      const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
      for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(prefix)) << "a line without the program's name: " << line.toStdString();
        // Qt's warnings name a class of its own or one of its categories.
        for (const char* qt : {"QObject::", "QPlatform", "QSystemTrayIcon", "QWidget", "qt."})
          EXPECT_FALSE(line.mid(prefix.size()).startsWith(QString::fromLatin1(qt)))
              << "a Qt warning: " << line.toStdString();
        // The traces of the reader and of the button reports.
        if (!row.traces) {
          for (const char* trace : {"++++", "TuiHidDeviceReadThread", "postmessage record"})
            EXPECT_FALSE(line.contains(QString::fromLatin1(trace))) << "a debug line: " << line.toStdString();
        }
      }
      // Turned on, they come as they stand, behind the program's name and the category's.
      if (row.traces && QLatin1String(program) == QLatin1String("tessold")) {
        EXPECT_TRUE(lines.contains(prefix + QStringLiteral("mouse.trace: TuiHidDeviceReadThread start ++++++++++++++++")))
            << err.toStdString();
      }
      for (const int i : {1, 3}) {
        const QRegularExpression fitted(QStringLiteral("profile %1: .* brought to what the window shows$").arg(i));
        EXPECT_EQ(lines.filter(fitted).size(), 1) << "profile " << i << ":\n" << err.toStdString();
      }
    }
  }
}

// --help, -h and --version are answered on stdout and an option a program
// does not know is refused in one line, each before anything starts: no
// display is needed, no lock or socket appears in the runtime folder, no
// window and no other program. Run once where a window could show
// (offscreen) and once with no display at all.
TEST_F(ProgramStart, OptionsAreAnsweredWithoutStartingAnything) {
  struct Row {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* out;  // stdout starts with it ("" : stays empty)
    const char* err;  // stderr is one line "<program>: ..." holding it ("" : stays empty)
  };
  const Row rows[] = {
      {"Marvane", {"--help"}, 0, "usage: Marvane", ""},
      {"Marvane", {"-h"}, 0, "usage: Marvane", ""},
      {"Marvane", {"--version"}, 0, "Marvane ", ""},
      {"Marvane", {"-platform", "offscreen", "--help"}, 0, "usage: Marvane", ""},
      {"tessold", {"--help"}, 0, "usage: tessold", ""},
      {"tessold", {"-h"}, 0, "usage: tessold", ""},
      {"tessold", {"--version"}, 0, "tessold ", ""},
      {"Marvane", {"--frobnicate"}, 2, "", "--frobnicate"},
      {"Marvane", {"-x"}, 2, "", "-x"},
      {"Marvane", {"Profile1.pfd"}, 2, "", "Profile1.pfd"},
      {"Marvane", {"--help", "--frobnicate"}, 2, "", "--frobnicate"},
      {"tessold", {"--frobnicate"}, 2, "", "--frobnicate"},
      {"tessold", {"-platform"}, 2, "", "-platform"},
  };
  int n = 0;
  for (const bool offscreen : {true, false}) {
    for (const Row& row : rows) {
      const QString args = QString::fromStdString([&] {
        std::string a;
        for (const auto& s : row.args) a += " " + s;
        return a;
      }());
      SCOPED_TRACE(QStringLiteral("%1%2%3").arg(row.program, args, offscreen ? "" : ", no display").toStdString());
      // A runtime folder of its own, to see that nothing was made in it.
      const QString run = root_.filePath(QStringLiteral("run-%1").arg(++n));
      ASSERT_TRUE(QDir().mkpath(run));
      ASSERT_TRUE(QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
      std::vector<std::string> env = e2e::OffscreenEnvironment();
      if (!offscreen)
        for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
          SetVariable(env, v, std::nullopt);
      SetVariable(env, "XDG_RUNTIME_DIR", run.toStdString());
      SetVariable(env, "MOUSE_RUNTIME_DIR", run.toStdString());
      const QString out = root_.filePath(QStringLiteral("%1.out").arg(n));
      Program p(Exe(row.program), root_.filePath(QStringLiteral("%1.err").arg(n)), env, row.args, out);
      ASSERT_TRUE(p.spawned());
      const bool ended = p.waitExit(kBoundMs);
      const QString stdoutText = QString::fromLocal8Bit(ReadFile(out));
      const QString err = p.errors();
      EXPECT_TRUE(ended) << "still running\n" << err.toStdString();
      if (ended) {
        EXPECT_TRUE(WIFEXITED(*p.status()) && WEXITSTATUS(*p.status()) == row.status)
            << "status " << *p.status() << "\n" << err.toStdString();
      }
      if (*row.out) {
        EXPECT_TRUE(stdoutText.startsWith(QString::fromLatin1(row.out))) << stdoutText.toStdString();
      } else {
        EXPECT_TRUE(stdoutText.isEmpty()) << stdoutText.toStdString();
      }
      if (*row.err) {
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << err.toStdString();
        const QString first = lines.value(0);
        EXPECT_TRUE(first.startsWith(QString::fromLatin1(row.program) + ": ")) << first.toStdString();
        EXPECT_TRUE(first.contains(QString::fromLatin1(row.err))) << first.toStdString();
      } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
      }
      if (row.args == std::vector<std::string>{"--version"}) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 [0-9]+\\.[0-9]+\\.[0-9]+\n$").arg(row.program))
                        .match(stdoutText)
                        .hasMatch())
            << stdoutText.toStdString();
      }
      if (stdoutText.startsWith(QStringLiteral("usage:"))) {
        for (const char* listed : {"--help", "--version", "-platform", "QT_LOGGING_RULES=mouse.trace=true"})
          EXPECT_TRUE(stdoutText.contains(QString::fromLatin1(listed))) << listed << "\n" << stdoutText.toStdString();
      }
      EXPECT_TRUE(QDir(run).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
          << "made in the runtime folder: " << QDir(run).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
      for (const char* other : {"tessold", "Marvane"}) {
        const std::optional<pid_t> started = ProcessOf(Exe(other));
        EXPECT_FALSE(started) << other << " runs";
        if (started) ::kill(*started, SIGKILL);
      }
    }
  }
}

// Qt's own options still reach Qt: "-platform offscreen" shows the programs
// where no display is, as QT_QPA_PLATFORM would.
TEST_F(ProgramStart, QtsOwnOptionsKeepWorking) {
  std::vector<std::string> env = e2e::OffscreenEnvironment();
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
    SetVariable(env, v, std::nullopt);
  Program monitor(Exe("tessold"), root_.filePath("tessold.err"), env, {"-platform", "offscreen"});
  ASSERT_TRUE(monitor.spawned());
  ASSERT_TRUE(monitor.waitReadyOrExit([&] { return CpiTables() >= 2; }, kBoundMs)) << monitor.errors().toStdString();
  Program configurator(Exe("Marvane"), root_.filePath("Marvane.err"), env, {"--platform", "offscreen", "-reverse"});
  ASSERT_TRUE(configurator.spawned());
  ASSERT_TRUE(configurator.waitReadyOrExit([] { return platform::find(platform::kConfiguratorClass); }, kBoundMs))
      << configurator.errors().toStdString();
  configurator.terminate();
  ASSERT_TRUE(configurator.waitExit(kBoundMs));
  monitor.terminate();
  ASSERT_TRUE(monitor.waitExit(kBoundMs));
  EXPECT_TRUE(WIFEXITED(*monitor.status()) && WEXITSTATUS(*monitor.status()) == 0) << monitor.errors().toStdString();
}

// Under Wayland with XWayland the programs run as X clients; a browser or
// another Qt program that the file opener starts chooses its own platform.
TEST_F(ProgramStart, FileOpenersChildDoesNotInheritOurPlatformChoice) {
  const char* display = std::getenv("TEST_X_DISPLAY");
  if (!display) {
    if (std::getenv("CI")) FAIL() << "TEST_X_DISPLAY is not set under CI";
    GTEST_SKIP() << "no TEST_X_DISPLAY";
  }
  // A stand-in for the desktop's opener on PATH: it writes what it got into
  // a FIFO that the test reads, so the test waits on the opener itself.
  const QDir bin(root_.filePath("bin"));
  root_.mkpath("bin");
  const QByteArray fifo = QFile::encodeName(root_.filePath("opener"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  // Read-write, so opening never blocks and the FIFO never reports an end.
  const int fd = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The shell's own masks are read with its builtins before it forks
  // anything: around a fork and the wait for its child the shell blocks
  // every signal for a moment, and a child of its reading them then would
  // see that and not what the opener handed on.
  ASSERT_TRUE(WriteFile(bin.filePath("xdg-open"),
                        "#!/bin/sh\n"
                        "sig=\n"
                        "while IFS= read -r line; do\n"
                        "  case \"$line\" in SigBlk:*|SigIgn:*) sig=\"$sig$line\n\";; esac\n"
                        "done < /proc/$$/status\n"
                        "{ env; printf '%s' \"$sig\"; echo END; } > '" + fifo + "'\n"));
  ASSERT_TRUE(QFile(bin.filePath("xdg-open"))
                  .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

  std::vector<std::string> env = e2e::OffscreenEnvironment();
  SetVariable(env, "QT_QPA_PLATFORM", std::nullopt);
  SetVariable(env, "XDG_CURRENT_DESKTOP", std::nullopt);
  SetVariable(env, "XDG_SESSION_TYPE", std::string("wayland"));
  SetVariable(env, "WAYLAND_DISPLAY", std::string("wayland-test"));
  SetVariable(env, "DISPLAY", std::string(display));
  SetVariable(env, "PATH", bin.path().toStdString() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  // Qt's xcb platform has libxkbcommon-x11 strndup() names out of X replies
  // that hold no NUL inside their buffer: within its length, but ASan's
  // strict string checks take it for an overflow and end the program.
  SetVariable(env, "ASAN_OPTIONS",
              std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":strict_string_checks=0");
  const QString document = root_.filePath("manual.txt");
  ASSERT_TRUE(WriteFile(document, "help\n"));
  SetVariable(env, "OPEN_PROBE_FILE", document.toStdString());

  Program probe(QStringLiteral(OPEN_PROBE_EXE), root_.filePath("probe.err"), env);
  ASSERT_TRUE(probe.spawned());
  ASSERT_TRUE(probe.waitExit(kBoundMs));
  EXPECT_TRUE(WIFEXITED(*probe.status()) && WEXITSTATUS(*probe.status()) == 0) << probe.errors().toStdString();
  // The opener runs detached: read its record, each wait bounded.
  QByteArray got;
  while (!got.endsWith("END\n")) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) != 1) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, n);
  }
  ::close(fd);
  ASSERT_TRUE(got.endsWith("END\n")) << "the opener was not started\n" << probe.errors().toStdString();
  const QList<QByteArray> lines = got.split('\n');
  EXPECT_FALSE(lines.contains(QByteArray("QT_QPA_PLATFORM=xcb"))) << got.toStdString();
  EXPECT_TRUE(lines.contains(QByteArray("WAYLAND_DISPLAY=wayland-test"))) << got.toStdString();
  EXPECT_TRUE(lines.contains(QByteArray("SigBlk:\t0000000000000000"))) << got.toStdString();
}

}  // namespace
