// Keeping other processes out of a file the engine writes.
//
// From its first write to the end of the update no other process may
// commit into the file, nor hold an old state of it, which would stop every
// merge of the log half way.
//
// Processes in WAL mode.  A process that reads a file in WAL mode first
// takes a shared lock on one byte of its -shm (SQLite's "DMS" byte), and
// SQLite answers it with the busy error while another process holds that
// byte exclusively.  From its first write to the end of the update the
// engine holds it so.  Where the lock cannot be had within the time SQLite
// waits for a lock, the update writes nothing and ends with the lock error;
// it never goes on in a mode in which others can write.  Connections of
// this process are not kept out: a process does not conflict with its own
// locks.
//
// The lock is taken through a descriptor of our own on the -shm.  Closing
// any descriptor of a file drops every lock the process holds on it,
// SQLite's own included, so ours is never closed while SQLite has that
// -shm open: to let others in again, the lock goes back to the shared lock
// SQLite itself holds there, and the descriptor is closed once SQLite has
// deleted the -shm.
//
// Processes in rollback-journal mode.  The -shm does not keep them out: they
// read none.  SQLite reads a file whose header says WAL in rollback-journal
// mode where a connection switches it back (PRAGMA journal_mode=DELETE) and
// finds no log beside it: it looks for the log (sqlite3PagerCloseWal, and
// pagerOpenWalIfPresent at its next read), and the file system layer counts
// an empty log as none (unixAccess).  Until the update's first commit the
// log it opened is empty, so such a process can begin its write transaction
// in rollback-journal mode (sqlite3BtreeSetVersion), holding the pages it
// read in its cache, take the file's RESERVED lock and wait for EXCLUSIVE
// with PENDING; once the engine lets go of the file it commits those pages
// over whatever the update wrote.  No writer in WAL mode takes these locks
// (its write lock is in the -shm), so a process that holds one of them is
// such a writer.  While a connection of ours reads the file in WAL mode it
// keeps the file's SHARED lock (pager_unlock leaves it held in WAL mode), so
// no other process can have EXCLUSIVE, and PENDING is only taken on top of
// RESERVED (unixLock): the RESERVED byte alone tells.  SQLite's own
// xCheckReservedLock looks at it, on SQLite's own descriptor of the file.
// The engine looks before its first write, and at the end before it merges
// the log (file_state.cc): it never writes, merges or shows success while
// such a writer is at work.

#include "platform/dao/internal/keep_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/dao/internal/errors.h"
#include "platform/dao/internal/log_merge.h"
#include "platform/dao/internal/progress.h"
#include "platform/dao/internal/sqlite.h"

namespace dao::internal {

namespace {

constexpr off_t kShmDmsByte = 128;

using Clock = std::chrono::steady_clock;

// Sets this process's lock on the DMS byte of the -shm open as `fd`;
// false where another process holds the byte.
bool LockDmsByte(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShmDmsByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Holds the DMS byte of the -shm of the file `name` exclusively, trying
// until `deadline`; false where another process holds it all that time.
// The -shm is the one SQLite has open: it is opened by name while a
// connection of ours reads the file in WAL mode, and SQLite deletes a -shm
// only with the file's exclusive lock, which no one can take meanwhile.
bool HoldIndex(const std::string& name, IndexLock& lock, Clock::time_point deadline) {
  const std::string shm = name + "-shm";
  for (;;) {
    struct stat st;
    if (lock.shm.valid() && (::stat(shm.c_str(), &st) != 0 || st.st_ino != lock.shm_inode)) {
      lock.shm.Close();  // a -shm SQLite deleted: no lock of ours is on it
    }
    if (!lock.shm.valid()) {
      lock.shm = OpenRegularFile(shm, O_RDWR, &st);
      if (lock.shm.valid()) lock.shm_inode = st.st_ino;
    }
    if (lock.shm.valid() && LockDmsByte(lock.shm.get(), F_WRLCK)) return true;
    if (Clock::now() >= deadline) return false;
    ReportProgress();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Puts the file of `conn`, in rollback-journal mode, in WAL mode with its
// -shm's DMS byte held (HoldIndex); false where another process has the
// file open all the time SQLite waits for a lock, and the file is then as
// it was.  Raises on any other failure.
//
// Another process could come in between the switch and the lock, and then
// hold the -shm itself.  So the switch is made by a connection of its own
// in exclusive locking mode, which keeps the file's exclusive lock from the
// switch until it closes: meanwhile no other process can read the file.
// Under that lock `conn`'s file opens its -shm through SQLite's own steps
// (the file system layer's xShmMap, as SQLite's first read in WAL mode
// would call it), and the DMS byte is taken; only then is the lock given
// up.  `conn` itself holds no lock on the file meanwhile: it is outside any
// transaction.
bool SwitchToWalHoldingIndex(sqlite3* conn, dev_t device, ino_t inode, IndexLock& lock) {
  const std::string name = sqlite3_db_filename(conn, "main");
  sqlite3* switcher = nullptr;
  const ConnectionCloser closer{switcher};
  if (const int rc = OpenSqlite(name, SQLITE_OPEN_READWRITE, &switcher); rc != SQLITE_OK) {
    RaiseSqlite(switcher, rc);
  }
  sqlite3_extended_result_codes(switcher, 1);
  sqlite3_busy_timeout(switcher, kLockWaitMilliseconds);
  PrepareConnection(switcher);
  if (!HoldsFile(switcher, name, device, inode)) {
    Raise(kErrOpenFailed, "The file '" + name + "' was replaced by another while it was open.");
  }
  try {
    Exec(switcher, "PRAGMA locking_mode=EXCLUSIVE");
    // Stepped to its end, so that the switch's commit has been made, and
    // any error of it raised, before the file counts as in WAL mode.
    Statement mode(switcher, "PRAGMA journal_mode=WAL");
    const bool wal = mode.Step() && mode.Text(0) == "wal";
    mode.Run();
    if (!wal) Raise(kErrOpenFailed, "The file '" + name + "' cannot be put in WAL mode.");
  } catch (const SqliteError& error) {
    if ((error.code() & 0xFF) == SQLITE_BUSY) return false;
    throw;
  }
  sqlite3_file* db_file = nullptr;
  void volatile* region = nullptr;
  int rc = sqlite3_file_control(conn, "main", SQLITE_FCNTL_FILE_POINTER, &db_file);
  if (rc == SQLITE_OK && (db_file == nullptr || db_file->pMethods->iVersion < 2)) {
    rc = SQLITE_CANTOPEN;
  }
  if (rc == SQLITE_OK) rc = db_file->pMethods->xShmMap(db_file, 0, 32768, 0, &region);
  if (rc == SQLITE_OK && HoldIndex(name, lock, Clock::now())) return true;
  // Back as it was, as far as can be: the -shm goes (no other process can
  // have it open under the exclusive lock), and the file leaves WAL mode.
  if (rc == SQLITE_OK) db_file->pMethods->xShmUnmap(db_file, 1);
  sqlite3_exec(switcher, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  RaiseSqlite(nullptr, rc == SQLITE_OK ? SQLITE_IOERR_LOCK : rc);
}

}  // namespace

bool KeepOthersOut(sqlite3* conn, bool in_wal_mode, dev_t device, ino_t inode, IndexLock& lock) {
  const std::string name = sqlite3_db_filename(conn, "main");
  const bool held =
      in_wal_mode
          ? HoldIndex(name, lock, Clock::now() + std::chrono::milliseconds(kLockWaitMilliseconds))
          : SwitchToWalHoldingIndex(conn, device, inode, lock);
  if (!held) return false;
  lock.exclusive = true;
  // A read in WAL mode, so that `conn` holds the file's SHARED lock from
  // here on (in WAL mode it is already held: the read costs nothing).
  sqlite3_exec(conn, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
  if (!WriterInRollbackJournalMode(conn)) return true;
  LetOthersIn(lock, false);
  return false;
}

bool WriterInRollbackJournalMode(sqlite3* conn) {
  // No connection of this process holds RESERVED on a file in WAL mode, so
  // the lock SQLite finds is another process's.  Where SQLite cannot look,
  // the file counts as held: nothing is written or merged under a writer
  // that could not be seen.
  sqlite3_file* file = nullptr;
  int reserved = 1;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK) {
    return true;
  }
  return reserved != 0;
}

void LetOthersIn(IndexLock& lock, bool left_wal) {
  lock.exclusive = false;
  if (!lock.shm.valid()) return;
  if (left_wal) {
    lock.shm.Close();
  } else {
    LockDmsByte(lock.shm.get(), F_RDLCK);
  }
}

void RaiseOpenElsewhere(const std::string& name) {
  Raise(kErrLocked, "The database file '" + name +
                        "' is locked: another program has it open, and the update must have it "
                        "to itself while it writes. Close the other program and try again.");
}

}  // namespace dao::internal
