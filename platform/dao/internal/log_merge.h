// Merging a file's log into the file: only by the engine, and only after
// the room the merged file needs has been taken on the disk (log_merge.cc
// says why).

#ifndef KAV_PLATFORM_DAO_INTERNAL_LOG_MERGE_H_
#define KAV_PLATFORM_DAO_INTERNAL_LOG_MERGE_H_

#include <sqlite3.h>

namespace dao::internal {

// Right after a connection opens, before it reads: SQLite merges no log
// into the file when the connection closes, nor after its commits.
void PrepareConnection(sqlite3* conn);

// Frames in the log after which a commit merges it into the file, as
// SQLite's own automatic checkpoint does.
constexpr int kCheckpointFrames = 1000;

// After a commit of `conn` that ends at frame `frames` of the log, on a
// file of pages of `page_size` bytes: merges into the file what no other
// reader still needs, once the room for it has been taken.  Where the size
// the file will have cannot be read, or the room cannot be taken, nothing
// is merged, and the log waits for the next commit or the end.
void MergeAfterCommit(sqlite3* conn, int page_size, int frames);

// Merges every committed change into the file and empties the log, the
// file synced.  Returns SQLite's result: SQLITE_FULL when the disk has no
// room (the file keeps the whole state it holds), SQLITE_BUSY when another
// connection keeps the log in use.
int MergeLog(sqlite3* conn, int page_size);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_LOG_MERGE_H_
