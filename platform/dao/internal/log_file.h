// A log ("-wal") read as SQLite's recovery reads it (log_file.cc): which
// frames it would play into the file, and what they hold.

#ifndef KAV_PLATFORM_DAO_INTERNAL_LOG_FILE_H_
#define KAV_PLATFORM_DAO_INTERNAL_LOG_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dao::internal {

struct LogFile {
  // Whether SQLite takes the log's header: a known magic number and
  // version, a page size it can have, and the header's own checksum.  A log
  // it does not take is read as empty.
  bool valid = false;
  // A header whose version SQLite does not know: it refuses to open the
  // file at all.
  bool unknown_version = false;
  uint32_t page_size = 0;
  uint32_t salt1 = 0;
  uint32_t salt2 = 0;
  // The database's size in pages after the last commit the log holds; 0
  // where it holds no commit, and SQLite plays nothing of it.
  uint32_t pages_after = 0;
  // The number of frames up to and with the last commit.
  uint64_t frames = 0;
  // Each page the log gives the file, with a fingerprint (PageFingerprint)
  // of every version of it the played frames hold.
  std::map<uint32_t, std::vector<uint64_t>> versions;
};

// Reads the log open as `fd` as SQLite's recovery does: the header, then
// frame after frame while each carries the header's salts, a page number
// and the checksum that runs on from the frame before; the frames up to
// the last commit among them are the ones SQLite plays.  False where the
// log cannot be read (an error of the disk): nothing is then known of it.
bool ReadLogFile(int fd, LogFile& out);

// The database's size in pages that frame `frame` (counted from 1) of the
// log at `wal`, of pages of `page_size` bytes, gives where it ends a
// commit; 0 where it ends none or cannot be read.  The log is read through
// a descriptor of its own: SQLite holds no lock on a log.
uint32_t CommitSizeAtFrame(const std::string& wal, uint32_t page_size, uint64_t frame);

// The most pages a database can have once a log of `frames` frames of
// `page_size` bytes is merged into its file of `file_size` bytes: the file,
// every frame's page, and the page of SQLite's lock bytes (at most 64 KiB),
// which is never written.  SQLite's merge (walCheckpoint in wal.c) takes a
// log whose last commit gives more for damaged, and merges nothing of it.
uint64_t MostPagesAfterMerge(uint64_t file_size, uint64_t frames, uint32_t page_size);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_LOG_FILE_H_
