// Keeping other processes out of a database file from the update's first
// write to its last box (keep_out.cc says how, and why).

#ifndef KAV_PLATFORM_DAO_INTERNAL_KEEP_OUT_H_
#define KAV_PLATFORM_DAO_INTERNAL_KEEP_OUT_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <string>

#include "platform/dao/internal/file_header.h"

namespace dao::internal {

// How long the engine waits for a lock that another process holds: the
// busy timeout of every connection, and the wait for the lock that keeps
// other processes out of a file it writes.
constexpr int kLockWaitMilliseconds = 2000;

// This process's own lock on the index (-shm) of a file it writes.
struct IndexLock {
  FileDescriptor shm;  // open until SQLite deletes that -shm
  ino_t shm_inode = 0;
  bool exclusive = false;  // other processes are kept out
};

// Keeps other processes out of the file of `conn` (the file `device`,
// `inode`, in WAL mode when `in_wal_mode`, else put in WAL mode first),
// through `lock`, and makes sure that no writer in rollback-journal mode is
// at work in it.  False where another process has the file open all the
// time SQLite waits for a lock, or such a writer is at work: nothing has
// been written then, and others are not kept out.  Raises on any other
// failure.
bool KeepOthersOut(sqlite3* conn, bool in_wal_mode, dev_t device, ino_t inode, IndexLock& lock);

// Whether another process is writing the file of `conn` in rollback-journal
// mode (it holds the file's RESERVED, PENDING or EXCLUSIVE lock); true also
// where SQLite cannot tell.  `conn` reads the file in WAL mode.
bool WriterInRollbackJournalMode(sqlite3* conn);

// Lets other processes in again: `lock` goes back to the shared lock
// SQLite holds itself, or, where the file has left WAL mode (`left_wal`)
// and SQLite has deleted the -shm, its descriptor is closed.
void LetOthersIn(IndexLock& lock, bool left_wal);

// The update's lock error where another program has the file `name` open.
[[noreturn]] void RaiseOpenElsewhere(const std::string& name);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_KEEP_OUT_H_
