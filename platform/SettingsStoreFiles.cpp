#include "platform/SettingsStoreFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::storefiles {

namespace {

QString strerr(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QString notOurs(const QString& path, uid_t owner) {
  return QStringLiteral("%1: belongs to user %2, not to this user (%3); refusing to use it")
      .arg(path)
      .arg(owner)
      .arg(::geteuid());
}

// A file of another user beside the store is never used, nor another user's
// file that a link of ours leads to. Missing is fine.
bool ours(const QString& path, QString& error) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return true;
  if (st.st_uid == ::geteuid() && S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) return true;
  if (st.st_uid == ::geteuid()) return true;
  error = notOurs(path, st.st_uid);
  return false;
}

// Missing levels are made 0700; the store's own folder, when it is ours and
// open to others, is narrowed: every local user could read the settings
// otherwise.
bool makePrivateFolder(const QString& folder, const QString& storeFolder, QString& error) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) {
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makePrivateFolder(parent, storeFolder, error)) return false;
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
      error = QStringLiteral("cannot create folder %1: %2").arg(folder, strerr(errno));
      return false;
    }
    if (::stat(native.constData(), &st) != 0) st = {};
  }
  if (!S_ISDIR(st.st_mode)) {
    error = QStringLiteral("cannot create folder %1: %2").arg(folder, strerr(ENOTDIR));
    return false;
  }
  if (folder != storeFolder) return true;
  if (st.st_uid != ::geteuid()) {
    error = notOurs(folder, st.st_uid);
    return false;
  }
  if ((st.st_mode & 077) != 0) ::chmod(native.constData(), st.st_mode & 0700);
  return true;
}

// A regular file of ours that is open to others is narrowed to 0600.
void narrowByPath(const QByteArray& native) {
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 077) != 0) ::chmod(native.constData(), st.st_mode & 0600);
}

bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

bool renameNoReplace(const QString& from, const QString& to) {
  return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                     RENAME_NOREPLACE) == 0;
}

class Reader {
 public:
  explicit Reader(sqlite3* db) : db_(db) {}
  // Rows of sql as text columns; false on any error.
  bool rows(const QString& sql, QList<QStringList>& out) {
    sqlite3_stmt* st = nullptr;
    const QByteArray u = sql.toUtf8();
    if (sqlite3_prepare_v2(db_, u.constData(), int(u.size()), &st, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      QStringList row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row << QString::fromUtf8(t ? reinterpret_cast<const char*>(t) : "");
      }
      out << row;
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_;
};

// The schema objects of a database, each as "type name: definition" with
// the definition's white space made single spaces. SQLite's own objects
// (the primary keys' indexes, statistics) follow from ours or carry no
// meaning of their own.
bool schemaOf(Reader& r, QStringList& out) {
  QList<QStringList> objects;
  if (!r.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                             " ORDER BY type, name"),
              objects))
    return false;
  for (const QStringList& o : objects) out << QStringLiteral("%1 %2: %3").arg(o[0], o[1], o[2].simplified());
  return true;
}

// What in the schema is not ours; empty when it all is (or there is none).
// Every definition is compared whole: a table of our columns with one
// constraint more would refuse what we write, on every start, for ever.
QString foreignSchema(Reader& r, bool& readable) {
  QStringList found;
  readable = schemaOf(r, found);
  if (!readable || found.isEmpty()) return {};
  static const QStringList expected = [] {
    QStringList out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
      Reader reader(db);
      schemaOf(reader, out);
    }
    sqlite3_close_v2(db);
    return out;
  }();
  if (expected.isEmpty()) {  // ours could not be made: nothing to judge by
    readable = false;
    return {};
  }
  for (const QString& f : found) {
    if (expected.contains(f)) continue;
    const QString object = f.section(u':', 0, 0);
    const bool named = std::any_of(expected.begin(), expected.end(),
                                   [&](const QString& e) { return e.section(u':', 0, 0) == object; });
    return named ? QStringLiteral("%1 is defined otherwise than the store's").arg(object)
                 : QStringLiteral("%1 is not one of the store's").arg(object);
  }
  return {};
}

}  // namespace

bool preparePlace(const QString& storePath, QString& error) {
  const QString folder = QFileInfo(storePath).absolutePath();
  if (!makePrivateFolder(folder, folder, error)) return false;
  // The folder is ours and closed to others from here on: what is checked
  // below cannot be swapped by anyone but us.
  if (!ours(storePath, error)) return false;
  for (const char* suffix : kCompanions)
    if (!ours(storePath + QLatin1String(suffix), error)) return false;
  const QByteArray native = QFile::encodeName(storePath);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (errno != ENOENT) {
      error = QStringLiteral("%1: %2").arg(storePath, strerr(errno));
      return false;
    }
    // A new file: no connection of this process can hold a lock on it, so
    // closing this descriptor drops nothing.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
      error = QStringLiteral("%1: %2").arg(storePath, strerr(errno));
      return false;
    }
    if (fd >= 0) ::close(fd);
  } else if (S_ISDIR(st.st_mode)) {
    error = QStringLiteral("%1: %2").arg(storePath, strerr(EISDIR));
    return false;
  }
  narrowByPath(native);
  for (const char* suffix : kCompanions) narrowByPath(native + suffix);
  return true;
}

UseLock::UseLock(QString storePath) : path_(std::move(storePath)) {}

UseLock::~UseLock() {
  if (fd_ >= 0) ::close(fd_);  // the locks of this description go with it
}

bool UseLock::openFile(QString& error) {
  if (fd_ >= 0) return true;
  const QString lockPath = path_ + QStringLiteral(".lock");
  const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = QStringLiteral("%1: %2").arg(lockPath, strerr(errno));
    return false;
  }
  // Examined on the descriptor itself: the file whose locks we would take.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = QStringLiteral("%1: %2").arg(lockPath, strerr(errno));
  } else if (st.st_uid != ::geteuid()) {
    error = notOurs(lockPath, st.st_uid);
  } else {
    fd_ = fd;
    return true;
  }
  ::close(fd);
  return false;
}

int UseLock::set(short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

QString UseLock::failure(int err) const { return QStringLiteral("%1.lock: %2").arg(path_, strerr(err)); }

// A lock wait gives no descriptor to wait on, and a blocking one would
// outlast the end of the session (the end signals restart it): the lock is
// tried again between waits on the end signal's pipe, at most 100 ms apart.
Locked UseLock::await(short type, off_t byte, const LockWait& wait, QString& error) {
  const auto since = std::chrono::steady_clock::now();
  bool said = false;
  int pauseMs = 1;
  for (;;) {
    const int err = set(type, byte, false);
    if (err == 0) return Locked::Yes;
    if (err != EAGAIN && err != EACCES) {
      error = failure(err);
      return Locked::Failed;
    }
    if (!said && wait.waiting && std::chrono::steady_clock::now() - since >= wait.sayAfter) {
      said = true;
      wait.waiting();
    }
    pollfd end{wait.endFd, POLLIN, 0};
    if (::poll(&end, wait.endFd >= 0 ? 1 : 0, pauseMs) > 0) return Locked::Ended;
    pauseMs = std::min(pauseMs * 2, 100);
  }
}

constexpr off_t kStartByte = 0, kUseByte = 1;

Locked UseLock::lockStart(const LockWait& wait, QString& error) {
  if (!openFile(error)) return Locked::Failed;
  return await(F_WRLCK, kStartByte, wait, error);
}

void UseLock::unlockStart() {
  if (fd_ >= 0) set(F_UNLCK, kStartByte, false);
}

bool UseLock::shareUse(QString& error) {
  if (use_ == Use::Shared) return true;
  if (!openFile(error)) return false;
  if (const int err = set(F_RDLCK, kUseByte, true); err != 0) {
    error = failure(err);
    return false;
  }
  use_ = Use::Shared;
  return true;
}

Locked UseLock::shareUse(const LockWait& wait, QString& error) {
  if (use_ == Use::Shared) return Locked::Yes;
  if (!openFile(error)) return Locked::Failed;
  const Locked got = await(F_RDLCK, kUseByte, wait, error);
  if (got == Locked::Yes) use_ = Use::Shared;
  return got;
}

bool UseLock::tryExclusiveUse() {
  QString ignored;
  if (!openFile(ignored) || set(F_WRLCK, kUseByte, false) != 0) return false;
  use_ = Use::Exclusive;
  return true;
}

void UseLock::dropUse() {
  if (fd_ >= 0 && use_ != Use::None) set(F_UNLCK, kUseByte, false);
  use_ = Use::None;
}

namespace {

// Integrity and schema of the database at file, said of the store.
// inPlace: the store itself, which another program has open, read-only.
void examineAt(const QString& file, const QString& storePath, bool inPlace, Examination& out) {
  sqlite3* db = nullptr;
  const int flags = (inPlace ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.toUtf8().constData(), &db, flags, nullptr);
  auto verdict = [&](const char* what) {
    const int code = sqlite3_extended_errcode(db) & 0xFF;
    // Read-only, a journal to play back or a log to recover stops the
    // reading; the program that has the store open does that, as our own
    // connection will, and nothing of it is damage.
    if (inPlace && code == SQLITE_READONLY) return;
    out.verdict = code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? Examination::Damaged : Examination::Failed;
    out.why = QStringLiteral("%1: %2: %3")
                  .arg(storePath, QLatin1String(what), QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
  };
  if (rc != SQLITE_OK) {
    verdict("open");
    sqlite3_close_v2(db);
    return;
  }
  // Closing this connection must not write the file it examined.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db, 5000);
  Reader reader(db);
  QList<QStringList> check;
  bool readable = false;
  // Every page is read once; a store of a few profiles takes milliseconds.
  if (!reader.rows(QStringLiteral("PRAGMA integrity_check(1)"), check)) {
    verdict("integrity check");
  } else if (check.isEmpty() || check[0].value(0) != QLatin1String("ok")) {
    out.verdict = Examination::Damaged;
    out.why = QStringLiteral("%1: integrity check: %2").arg(storePath, check.value(0).value(0));
  } else if (const QString foreign = foreignSchema(reader, readable); !readable) {
    verdict("schema");
  } else if (!foreign.isEmpty()) {
    out.verdict = Examination::Damaged;
    out.why = QStringLiteral("%1: not a settings store: %2").arg(storePath, foreign);
  }
  sqlite3_close_v2(db);
}

// The journals that hold part of what the store is; the shared-memory index
// is rebuilt from the log.
constexpr const char* kContent[] = {"-wal", "-journal"};

qint64 sizeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

}  // namespace

Examination examine(const QString& storePath, bool alone) {
  Examination out;
  const qint64 size = sizeOf(storePath);
  if (size < 0) return out;  // made fresh
  bool journals = false;
  for (const char* suffix : kContent) journals = journals || sizeOf(storePath + QLatin1String(suffix)) > 0;
  if (size == 0 && !journals) return out;
  if (alone) {
    // Nobody has the store open, so no lock of a connection of this
    // process goes with the descriptors the copy opens and closes. Opening
    // the store itself would play its journal into it, or delete it.
    QTemporaryDir copy(storePath + QStringLiteral(".examined-XXXXXX"));
    const QString name = QFileInfo(storePath).fileName();
    bool copied = copy.isValid() && QFile::copy(storePath, copy.filePath(name));
    for (const char* suffix : kContent) {
      const QString journal = storePath + QLatin1String(suffix);
      if (copied && sizeOf(journal) >= 0) copied = QFile::copy(journal, copy.filePath(name + QLatin1String(suffix)));
    }
    if (copied) {
      examineAt(copy.filePath(name), storePath, false, out);
      return out;
    }
    // No room for a copy: read in place, where a journal to play back
    // leaves the verdict to the opening.
  }
  examineAt(storePath, storePath, true, out);
  return out;
}

SetAside setAside(const QString& storePath, const QDateTime& nowUtc) {
  SetAside out;
  const QString stamp = nowUtc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  for (int n = 1; n <= 100 && out.aside.isEmpty(); ++n) {
    QString aside = storePath + QStringLiteral(".damaged-") + stamp;
    if (n > 1) aside += QStringLiteral("-%1").arg(n);
    // A name whose journal names are free too, so the copy keeps its
    // journals under the names SQLite looks for.
    bool free = !exists(aside);
    for (const char* suffix : kCompanions) free = free && !exists(aside + QLatin1String(suffix));
    if (!free) continue;
    if (renameNoReplace(storePath, aside)) {
      out.aside = aside;
    } else if (errno != EEXIST) {
      out.error = strerr(errno);
      return out;
    }
  }
  if (out.aside.isEmpty()) {
    out.error = QStringLiteral("too many damaged copies beside it");
    return out;
  }
  // A journal left beside the fresh store would be played into it; beside
  // the damaged copy it stays part of that copy.
  for (const char* suffix : kCompanions) {
    const QString from = storePath + QLatin1String(suffix);
    QString to = out.aside + QLatin1String(suffix);
    bool moved = renameNoReplace(from, to);
    for (int k = 2; !moved && errno == EEXIST && k <= 100; ++k) {
      to = out.aside + QLatin1String(suffix) + QStringLiteral(".%1").arg(k);
      moved = renameNoReplace(from, to);
    }
    if (!moved && errno != ENOENT) {
      out.error = QStringLiteral("%1 could not be moved beside it: %2").arg(from, strerr(errno));
      return out;
    }
  }
  out.ok = true;
  return out;
}

}  // namespace platform::storefiles
