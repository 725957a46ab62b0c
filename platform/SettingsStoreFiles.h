#pragma once
// The settings store's files, apart from what is in them: where they may lie
// and with which modes, the lock that tells the programs using the store
// from a start that would set it aside, the examination of a store at a
// program's start and the set-aside of a damaged one. The SQL access is the
// store's own (SqliteRegistryStore.cpp).
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/types.h>

namespace platform::storefiles {

// The store's tables, as every store of ours has them.
inline constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " root INTEGER NOT NULL, fold TEXT NOT NULL, path TEXT NOT NULL,"
    " PRIMARY KEY(root, fold));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " root INTEGER NOT NULL, key_fold TEXT NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB,"
    " PRIMARY KEY(root, key_fold, fold));";

// --- file policy

// The store's folder and file made ready before any database connection
// sees them: missing folder levels are made 0700, the store's own folder,
// when it is ours and open to others, is narrowed to 0700 (folders above it
// are the user's business), a missing store file is made empty with 0600,
// and an existing store file and its journal files of ours are narrowed to
// 0600 (SQLite gives its journal files the mode of the database file).
// The store's folder, the store or a journal file of another user is
// refused, naming it: in a folder that was once open to others anyone could
// have put it there, to read what we store or to feed us theirs.
// Modes are changed by path after lstat: opening and closing a descriptor
// of the database would drop every POSIX lock this process holds on it,
// SQLite's for its open connections too. False with the reason in error.
bool preparePlace(const QString& storePath, QString& error);

// The journal files SQLite keeps beside a database, as suffixes of its path.
inline constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// --- the lock of the store's users

// How a start waits for a lock another program's start holds.
struct LockWait {
  int endFd = -1;  // readable once the program is asked to end: the wait gives up
  std::chrono::milliseconds sayAfter{3000};
  std::function<void()> waiting;  // called once when the wait lasts sayAfter
};

enum class Locked { Yes, Ended, Failed };

// Open-file-description locks on "<store>.lock" beside the store: every
// store that has the database open holds the use lock shared; a start that
// sets the store aside holds it exclusively, and only when it gets it at
// once. Starts examine one at a time under the start lock. The locks belong
// to this object alone (another one in the same process is another user)
// and are never dropped by closing some other descriptor. A lock file of
// another user is refused: their lock would hold our start for ever.
class UseLock {
 public:
  explicit UseLock(QString storePath);
  ~UseLock();
  UseLock(const UseLock&) = delete;
  UseLock& operator=(const UseLock&) = delete;

  // Waits while another start examines the store.
  Locked lockStart(const LockWait& wait, QString& error);
  void unlockStart();
  // Shared use; waits while a start sets the store aside. An exclusive use
  // this object holds becomes shared at once.
  bool shareUse(QString& error);
  Locked shareUse(const LockWait& wait, QString& error);
  // Exclusive use, only when no other user holds it; a shared use this
  // object holds is kept when that fails.
  bool tryExclusiveUse();
  void dropUse();

 private:
  enum class Use { None, Shared, Exclusive };
  bool openFile(QString& error);
  int set(short type, off_t byte, bool wait);  // 0 or errno
  Locked await(short type, off_t byte, const LockWait& wait, QString& error);
  QString failure(int err) const;

  QString path_;
  int fd_ = -1;
  Use use_ = Use::None;
};

// --- examination and set-aside

struct Examination {
  enum Verdict {
    Sound,    // a store of ours, or empty or missing: it may be opened
    Damaged,  // not a database, failing its integrity check, another schema
    Failed,   // could not be examined (the reason is no damage of the file)
  };
  Verdict verdict = Sound;
  QString why;  // for Damaged and Failed, naming the file
};

// Reads the store without writing a byte of it or of its journal files:
// integrity and schema. A store nobody else has open (alone: this object
// holds the use lock exclusively) is examined as opening it would find it,
// its journal played back and its log read, but in a private copy beside
// it, so a damaged one can be set aside as it was found. One that another
// program has open is read in place, read-only, as that program keeps it.
Examination examine(const QString& storePath, bool alone);

struct SetAside {
  bool ok = false;
  QString aside;  // where the database now lies
  QString error;
};

// Renames the database to "<path>.damaged-<UTC date and time>" (with "-2",
// "-3" ... when that name or one of its journal names is taken) and its
// journal files beside it, never over anything and never deleting: a
// journal whose name is taken after all gets a number of its own. Only
// while the use lock is held exclusively.
SetAside setAside(const QString& storePath, const QDateTime& nowUtc);

}  // namespace platform::storefiles
