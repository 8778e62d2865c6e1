// How the engine keeps a database file whole on its own while it writes it.
//
// While a file is written it is in SQLite's WAL mode with synchronous=NORMAL:
// thousands of small commits stay fast, and a killed process leaves the file
// and its log intact.  But a committed change may then lie in the log beside
// the file ("-wal"), which the people who keep these records do not know
// of: they copy, back up and restore the database file alone.  So:
//   - the log is merged into the file only by the engine, with the room for
//     it taken first (log_merge.cc);
//   - from the first write to the end of the update, other processes are
//     kept out of the file (keep_out.cc);
//   - at the end of an update (FlushFiles) and at the last close of a file
//     in this process, every committed change is merged and the log emptied,
//     with the file synced, and the file goes back to rollback-journal mode,
//     so that no -wal or -shm stays beside it and others may read it again.
//
// One registry holds what this process holds open of the files it writes:
// the connections that write each file, and the lock that keeps others out
// of it, which outlives them until SQLite deletes the file's -shm.

#include "platform/dao/internal/file_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dao/internal/file_header.h"
#include "platform/dao/internal/keep_out.h"
#include "platform/dao/internal/log_base.h"
#include "platform/dao/internal/log_merge.h"
#include "platform/dao/internal/recording_vfs.h"
#include "platform/dao/internal/sqlite.h"

namespace dao::internal {

namespace {

// A file this process writes.
struct WrittenFile {
  int page_size = 4096;
  std::vector<sqlite3*> writers;  // this process's connections that write it
  IndexLock index_lock;
};

// A file's identity: two paths of one file are one file.
using FileId = std::pair<dev_t, ino_t>;

// Every file this process writes, or whose -shm it still holds open.  Never
// destroyed: connections held by objects of static storage close while the
// program ends, after every other static object of this file could have
// gone.
std::map<FileId, WrittenFile>& Files() {
  static auto* files = new std::map<FileId, WrittenFile>;
  return *files;
}

// The file `conn` writes, or the registry's end.
std::map<FileId, WrittenFile>::iterator FileWrittenBy(sqlite3* conn) {
  auto& files = Files();
  return std::find_if(files.begin(), files.end(), [conn](const auto& entry) {
    const std::vector<sqlite3*>& writers = entry.second.writers;
    return std::find(writers.begin(), writers.end(), conn) != writers.end();
  });
}

// In place of SQLite's automatic checkpoint, after every commit.  A merge
// under a writer in rollback-journal mode would put the update's pages
// under the older ones that writer is to commit (keep_out.cc): the log then
// waits for the end, which fails.
int OnCommit(void* arg, sqlite3* conn, const char*, int frames) {
  if (frames >= kCheckpointFrames && !WriterInRollbackJournalMode(conn)) {
    MergeAfterCommit(conn, static_cast<const WrittenFile*>(arg)->page_size, frames);
  }
  return SQLITE_OK;
}

// Begins and ends a read.
void Touch(sqlite3* conn) {
  sqlite3_exec(conn, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
}

// Asked of the connection, not read from the file: a descriptor of ours on
// the file, when closed, would drop the locks SQLite holds on it.  A read
// first makes the connection look at the file's header: after a switch of
// mode that failed half way, the connection may think itself in
// rollback-journal mode while the header still says WAL.
bool ConnectionInWalMode(sqlite3* conn) {
  Touch(conn);
  try {
    Statement mode(conn, "PRAGMA journal_mode");
    return mode.Step() && mode.Text(0) == "wal";
  } catch (const kav::Error&) {
    return false;
  }
}

// From WAL mode, its log merged, back to rollback-journal mode: SQLite
// deletes the emptied log and -shm.  Returns SQLITE_OK where the file is in
// rollback-journal mode, else the switch's error: SQLITE_BUSY while another
// process has the file open (the switch needs the file's EXCLUSIVE lock,
// sqlite3PagerCloseWal), the error of its journal where that cannot be
// written or synced (sqlite3BtreeSetVersion commits in rollback-journal
// mode).
int LeaveWalMode(sqlite3* conn) {
  // The switch rewrites the file's first page through the connection's
  // cache, which it does not check against the file first: where another
  // process committed since this connection last read, without changing
  // the first page's change counter (a commit in WAL mode raises it only
  // where it writes the first page, pagerWalFrames), a cached page would
  // be written over the newer one, and the file damaged.  The cache goes
  // first, so that every page comes from the file.
  sqlite3_db_release_memory(conn);
  const int rc = sqlite3_exec(conn, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (!ConnectionInWalMode(conn)) return SQLITE_OK;
  return rc != SQLITE_OK ? rc : SQLITE_ERROR;
}

}  // namespace

bool WrittenHere(dev_t device, ino_t inode) {
  const auto& files = Files();
  const auto it = files.find({device, inode});
  return it != files.end() && !it->second.writers.empty();
}

std::string LeftLogNote(const std::string& path) {
  const std::string wal = path + "-wal";
  if (RegularFileSize(wal) == 0) return {};
  std::string remove = "'" + wal + "'";
  for (const std::string& beside : {path + "-shm", LogBasePath(path)}) {
    if (RegularFileSize(beside) > 0) remove += " and '" + beside + "'";
  }
  return " Beside it lies '" + wal +
         "', a log of changes not yet written into the file, left by a run that was cut off. "
         "If the database was restored from a backup, that log is not the database's: remove " +
         remove + " and try again.";
}

void StartWriting(sqlite3* conn) {
  sqlite3_exec(conn, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF", nullptr, nullptr,
               nullptr);
  if (FileWrittenBy(conn) != Files().end()) return;
  FileId id{0, 0};
  struct stat st;
  const char* name = sqlite3_db_filename(conn, "main");
  if (name != nullptr && ::stat(name, &st) == 0) id = {st.st_dev, st.st_ino};
  WrittenFile& file = Files()[id];
  try {
    Statement size(conn, "PRAGMA page_size");
    if (size.Step() && size.Int(0) > 0) file.page_size = static_cast<int>(size.Int(0));
  } catch (const kav::Error&) {
    // The default page size; a wrong one only makes the room taken wrong.
  }
  file.writers.push_back(conn);
  sqlite3_wal_hook(conn, &OnCommit, &file);
}

void BeforeWrite(sqlite3* conn) {
  const auto it = FileWrittenBy(conn);
  if (it == Files().end() || it->second.index_lock.exclusive) return;
  const FileId& id = it->first;
  // InWalMode reads, and SQLite opens the -shm at the first read in WAL
  // mode.
  if (!KeepOthersOut(conn, ConnectionInWalMode(conn), id.first, id.second, it->second.index_lock)) {
    RaiseOpenElsewhere(sqlite3_db_filename(conn, "main"));
  }
  // While others were let in, they may have merged into the file what the
  // record of this process's own merges no longer describes.
  ForgetMergedPages(sqlite3_db_filename(conn, "main"));
}

void FinishWriting(sqlite3* conn) {
  const auto it = FileWrittenBy(conn);
  if (it == Files().end()) return;
  WrittenFile& file = it->second;
  std::erase(file.writers, conn);
  sqlite3_wal_hook(conn, nullptr, nullptr);
  if (!file.writers.empty()) return;  // not the last in this process
  if (sqlite3_get_autocommit(conn) == 0) {
    sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);  // as closing would
  }
  // Where the file is not in WAL mode there is nothing to merge, and the
  // mode is as it came.  Nothing is merged under a writer in
  // rollback-journal mode (keep_out.cc).
  if (ConnectionInWalMode(conn)) {
    if (!WriterInRollbackJournalMode(conn) && MergeLog(conn, file.page_size) == SQLITE_OK) {
      // Only a connection that is the file's last in every process can
      // leave WAL mode: where another program has the file open, the change
      // is not waited for, and the file stays in WAL mode, whole.
      sqlite3_busy_timeout(conn, 0);
      LetOthersIn(file.index_lock, LeaveWalMode(conn) == SQLITE_OK);
    } else {
      LetOthersIn(file.index_lock, false);
    }
  }
  if (!file.index_lock.shm.valid()) Files().erase(it);
}

void FlushWrittenFiles() {
  for (auto& [id, file] : Files()) {
    if (file.writers.empty()) continue;
    // A transaction still open is ended by its owner, and the file's last
    // close merges what it commits.
    if (std::any_of(file.writers.begin(), file.writers.end(),
                    [](sqlite3* writer) { return sqlite3_get_autocommit(writer) == 0; })) {
      continue;
    }
    sqlite3* conn = file.writers.front();
    if (!ConnectionInWalMode(conn)) continue;
    const std::string name = sqlite3_db_filename(conn, "main");
    // The look before the last box (keep_out.cc): nothing is merged under
    // a writer in rollback-journal mode, and the end is not a success.
    if (WriterInRollbackJournalMode(conn)) {
      LetOthersIn(file.index_lock, false);
      RaiseOpenElsewhere(name);
    }
    // A merge that cannot be made (no room, or a reader holding an older
    // state, which the lock taken at the first write keeps out) makes the
    // end fail, and never leaves a log behind a success.
    if (const int rc = MergeLog(conn, file.page_size); rc != SQLITE_OK) {
      LetOthersIn(file.index_lock, false);
      RaiseSqlite(nullptr, rc);
    }
    // Back to rollback-journal mode, so that the file alone is the database
    // with nothing beside it while the tool sits idle; the next write goes
    // back to WAL mode.
    const int left = LeaveWalMode(conn);
    LetOthersIn(file.index_lock, left == SQLITE_OK);
    if (left == SQLITE_OK) continue;
    // The switch cannot be made while another process has the file open
    // (SQLITE_BUSY).  Where only readers have it open, the file stays in WAL
    // mode with its log empty, whole on its own, and the next run in place
    // switches it.  A writer in rollback-journal mode may have come in
    // after the merge (for it the emptied log is none): that end is not a
    // success either, nor is any other failure of the switch (its journal
    // cannot be written or synced), though the file is whole.
    if ((left & 0xFF) != SQLITE_BUSY) RaiseSqlite(nullptr, left);
    if (WriterInRollbackJournalMode(conn)) RaiseOpenElsewhere(name);
  }
}

}  // namespace dao::internal
