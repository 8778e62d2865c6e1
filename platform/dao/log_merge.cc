// Merging a file's log into the file with the room for it taken first.
//
// While a file is written it is in WAL mode, and a committed change may lie
// in the log beside it ("-wal") until it is merged (checkpointed) into the
// file.  So:
//   - no connection merges the log into the file when it closes (SQLite
//     would, unasked, also for a file the checks at open refuse, and with no
//     room left it would stop half way and leave the file alone damaged),
//     and none merges after its commits on its own;
//   - the log is merged only here, and only after the room the merged file
//     needs has been taken on the disk: a merge never stops half way for
//     lack of room.

#include "platform/dao/internal/log_merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "platform/dao/internal/file_header.h"
#include "platform/dao/internal/log_file.h"
#include "platform/dao/internal/sqlite.h"

namespace dao::internal {

namespace {

// Takes the room on the disk for the file to be `bytes` long, growing it
// where it is shorter.  Returns SQLite's result: SQLITE_FULL when the disk
// has no room for that.
//
// SQLite's own file control does the growing, on its own descriptor of the
// file: a descriptor of ours, when closed, would drop the locks SQLite holds
// on the file.  It grows the file only while a chunk size is set; the chunk
// is one page, so the file ends where its last page ends, and it is unset
// again at once.  Where the chunk size cannot be set, the size hint would
// take no room: that is a failure of its own, not room taken.  The size
// hint fails only where the file cannot grow: the disk is full.
int TakeRoom(sqlite3* conn, int page_size, int64_t bytes) {
  int chunk = page_size;
  if (const int rc = sqlite3_file_control(conn, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
      rc != SQLITE_OK) {
    return rc;
  }
  sqlite3_int64 size = bytes;
  const bool grown = sqlite3_file_control(conn, "main", SQLITE_FCNTL_SIZE_HINT, &size) == SQLITE_OK;
  chunk = 0;
  const int unset = sqlite3_file_control(conn, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
  return !grown ? SQLITE_FULL : unset;
}

// The number of pages of the database after the commit that ends at frame
// `frames` of the log, bounded by what the file and the log can make
// (MostPagesAfterMerge): SQLite's merge takes a log that gives more for
// damaged, and no room is taken for more.  0 when it cannot be read.  The
// file's size is taken by its name: a descriptor of ours on the file would
// drop SQLite's locks when closed.
int64_t PagesAfterFrame(sqlite3* conn, int page_size, int frames) {
  const char* name = sqlite3_db_filename(conn, "main");
  const char* wal = sqlite3_filename_wal(name);
  struct stat st;
  if (wal == nullptr || frames <= 0 || ::stat(name, &st) != 0) return 0;
  const auto frame = static_cast<uint64_t>(frames);
  const auto size = static_cast<uint32_t>(page_size);
  const uint64_t bound = MostPagesAfterMerge(static_cast<uint64_t>(st.st_size), frame, size);
  return static_cast<int64_t>(std::min<uint64_t>(CommitSizeAtFrame(wal, size, frame), bound));
}

// A checkpoint of `mode` that first takes the room the file will need to
// hold `pages` pages.  Returns SQLite's result, SQLITE_FULL when there is
// no room.
int CheckpointWithRoom(sqlite3* conn, int page_size, int mode, int64_t pages) {
  if (const int rc = TakeRoom(conn, page_size, pages * page_size); rc != SQLITE_OK) return rc;
  return sqlite3_wal_checkpoint_v2(conn, "main", mode, nullptr, nullptr);
}

}  // namespace

void PrepareConnection(sqlite3* conn) {
  sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // No automatic checkpoint: a connection that writes merges through
  // MergeAfterCommit.
  sqlite3_wal_hook(conn, nullptr, nullptr);
}

void MergeAfterCommit(sqlite3* conn, int page_size, int frames) {
  if (const int64_t pages = PagesAfterFrame(conn, page_size, frames); pages > 0) {
    CheckpointWithRoom(conn, page_size, SQLITE_CHECKPOINT_PASSIVE, pages);
  }
}

int MergeLog(sqlite3* conn, int page_size) {
  int64_t pages = 0;
  try {
    Statement count(conn, "PRAGMA page_count");
    if (count.Step()) pages = count.Int(0);
  } catch (const SqliteError& error) {
    return error.code();
  }
  return CheckpointWithRoom(conn, page_size, SQLITE_CHECKPOINT_TRUNCATE, pages);
}

}  // namespace dao::internal
