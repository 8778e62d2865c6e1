// What a process that was cut off leaves beside a database file for SQLite
// to play into it at the next read: a log ("-wal") or a hot rollback
// journal ("-journal"); and whether playing it is proven to lose nothing
// of the file as it stands (leftovers.cc says how).

#ifndef KAV_PLATFORM_DAO_INTERNAL_LEFTOVERS_H_
#define KAV_PLATFORM_DAO_INTERNAL_LEFTOVERS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/dao/internal/file_header.h"

namespace dao::internal {

// The files beside a database that SQLite would read or play into it, each
// opened once: what is judged of it and copied is what that descriptor
// reads.
struct Leftovers {
  std::string wal;      // a non-empty -wal beside it, or nothing
  std::string journal;  // a hot -journal beside it, or nothing
  FileDescriptor wal_file;
  FileDescriptor journal_file;
  // The files beside it that go with a log, where there: SQLite's index of
  // it (-shm) and the engine's record of it (-base).
  std::vector<std::string> companions;
  // A -journal, -wal, -shm or -base that is not a regular file.
  std::string not_regular;

  bool empty() const { return wal.empty() && journal.empty(); }
  // "'…-wal'", "'…-journal'" or both joined by "and", for a box.
  std::string Named() const;
  // The same, with the companions: what to remove where the file was
  // restored from a backup.
  std::string NamedToRemove() const;
};

// What lies beside `path`, the name SQLite opens the file by.  Only for a
// file that no connection of this process has open.
Leftovers FindLeftovers(const std::string& path);

// Whether another process has the file open as `fd` with SQLite: it holds
// one of SQLite's locks on it, as a connection in WAL mode does for as
// long as it is open.  A log or journal beside the file is then in use by
// that process, not left over.
bool OpenElsewhere(int fd);

// What the engine finds of leftovers before anything is played.
struct LeftoverJudgement {
  // Why they are refused before anything is played into a copy (a journal
  // that names a super-journal, a log of another page size...), for the
  // box; nothing where they go on to be tried.
  std::string refusal;
  // Why they are damaged, where SQLite itself would take them for damaged.
  std::string damage;
  // The journal names this super-journal: SQLite, playing it back, may
  // delete that file.
  std::string super_journal;
  // The log is shown to lose nothing played into the file (proof 2 of
  // leftovers.cc); a journal is judged on its copy (PlayedChangesNoData).
  bool log_proven = false;
  // The most bytes the file can have once they are played into it: never
  // fewer than it has now.
  off_t largest_file = 0;
};

// Judges `left` beside the file open as `file`, whose header is `header`
// and `size` its size, by their headers, and a log by its frames and the
// engine's record of it.
LeftoverJudgement JudgeLeftovers(int file, const DatabaseHeader& header, off_t size,
                                 const std::string& path, const Leftovers& left);

// Whether the file open as `played` (a copy of the file open as `file`
// with a journal played into it) holds what `file` holds, but for the
// fields of the first page that hold no data (PageFingerprint): playing
// the journal changed nothing.  False where either cannot be read.
bool PlayedChangesNoData(int played, int file);

}  // namespace dao::internal

#endif  // KAV_PLATFORM_DAO_INTERNAL_LEFTOVERS_H_
