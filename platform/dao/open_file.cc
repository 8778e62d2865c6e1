// Opening a database file: the checks at open, which read one state of the
// file and write nothing, so that a file they refuse stays as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/dao/internal/catalog.h"
#include "platform/dao/internal/database.h"
#include "platform/dao/internal/errors.h"
#include "platform/dao/internal/file_header.h"
#include "platform/dao/internal/file_state.h"
#include "platform/dao/internal/keep_out.h"
#include "platform/dao/internal/leftovers.h"
#include "platform/dao/internal/log_merge.h"
#include "platform/dao/internal/names.h"
#include "platform/dao/internal/open_file.h"
#include "platform/dao/internal/progress.h"
#include "platform/dao/internal/rehearsal_copy.h"
#include "platform/dao/internal/sqlite.h"

namespace dao::internal {

sqlite3* OpenConnection(const std::string& path, int flags, bool immutable) {
  sqlite3* conn = nullptr;
  int rc = immutable ? OpenSqlite(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &conn)
                     : OpenSqlite(path, flags, &conn);
  if (rc != SQLITE_OK) {
    std::string message = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    Raise(kErrOpenFailed, "The file '" + path + "' cannot be opened: " + message);
  }
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_timeout(conn, kLockWaitMilliseconds);
  WatchProgress(conn);
  return conn;
}

// WAL and synchronous=NORMAL: every operation commits, thousands of small
// commits stay fast, and a killed process leaves an intact file
// (StartWriting).
void SetConnectionModes(sqlite3* conn) { StartWriting(conn); }

namespace {

// Whether `error`, met reading the catalog as the file opens, says that
// the catalog is not as the engine makes it (a table or column of it
// missing, the file damaged), so that the file is refused as damaged.  A
// read that failed for any other reason (memory, the disk, a lock) says
// nothing of the file and keeps its own error.
bool MalformedCatalog(const kav::Error& error) {
  const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
  if (sqlite == nullptr) return true;
  switch (sqlite->code() & 0xFF) {
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// The owner row of the engine's catalog: who may open the file.
struct Ownership {
  std::optional<std::string> workgroup_id;  // none: any workgroup
  std::string owner;
};

// The owner row, where the file is a database of this engine.  Where it
// is not, or its catalog is not as the engine makes it: nothing, and in
// `*damage` what SQLite found where it could not read the file whole.
std::optional<Ownership> ReadOwnership(sqlite3* conn, std::string* damage) {
  try {
    Statement id(conn, "SELECT format, workgroup_id, owner FROM daosys_database WHERE id = 1");
    if (!id.Step() || id.Text(0) != kFormat) return std::nullopt;
    Ownership ownership;
    if (!id.IsNull(1)) ownership.workgroup_id = id.Text(1);
    ownership.owner = id.Text(2);
    return ownership;
  } catch (const kav::Error& error) {
    if (!MalformedCatalog(error)) throw;
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (sqlite != nullptr && (sqlite->code() & 0xFF) != SQLITE_ERROR) {
      *damage = "SQLite found \"" + error.description() + "\"";
    }
    return std::nullopt;
  }
}

// SQLite's integrity check of the state the connection reads: its first
// finding, or nothing when the file is whole.  It reads every page, so that
// an index entry or a table row damaged on the disk or in a copy is found
// before the update trusts a key or copies a value.
std::string IntegrityFault(sqlite3* conn) {
  try {
    Statement check(conn, "PRAGMA integrity_check(1)");
    if (!check.Step()) return "SQLite's integrity check reports nothing";
    std::string found = check.Text(0);
    if (found == "ok") return {};
    // "*** in database main ***" heads the first finding; it says nothing.
    if (const size_t end = found.find("***\n"); found.starts_with("*** ") && end != found.npos) {
      found.erase(0, end + 4);
    }
    return "SQLite's integrity check found \"" + found + "\"";
  } catch (const kav::Error& error) {
    if (!MalformedCatalog(error)) throw;
    return "SQLite's integrity check stopped: " + error.description();
  }
}

// What the checks at open find damaged in the state `db` reads: a key or
// rule its catalog names that is not in the file, or what SQLite's
// integrity check finds (unless `integrity` is false); nothing when the
// state is whole.  The catalog loaded for the check is the one the
// database goes on with.
std::string DamageIn(DatabaseImpl& db, bool integrity) {
  std::string missing;
  try {
    // A table rebuilt by another program may have lost the unique index
    // that refuses duplicates, and no update may run on keys it cannot
    // trust.
    missing = MissingFromFile(db.conn, *db.CurrentCatalog());
  } catch (const kav::Error& error) {
    if (!MalformedCatalog(error)) throw;
    missing = "its catalog cannot be read (" + error.description() + ")";
  }
  if (!missing.empty() || !integrity) return missing;
  return IntegrityFault(db.conn);
}

// `text` quoted for a POSIX shell, as a box gives a command to run.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command that makes SQLite play back what lies beside the file at
// `full_path`: SQLite plays a journal back, and reads a log, at the first
// read of the file, not at its open; the shell merges the log into the file
// when it closes it.
std::string PlayBackCommand(const std::string& full_path) {
  return "sqlite3 " + ShellQuoted(full_path) + " 'PRAGMA quick_check'";
}

// The box of a file beside which lies a log or journal that nothing shows
// to belong to the file as it stands (`why`, where more is known).  Whether
// a backup was restored over the file after a program was cut off, or the
// file is the very one the program was changing, cannot be told apart:
// the user knows, and each case has its remedy.
[[noreturn]] void RefuseUnproven(const std::string& path, const std::string& full_path,
                                 const Leftovers& left, const std::string& why) {
  const bool two = !left.wal.empty() && !left.journal.empty();
  const std::string it = two ? "they" : "it";
  Raise(kErrUnrecognizedFormat,
        "The database '" + path + "' cannot be opened as it stands: beside it lies " +
            left.Named() + ", left by a program that was cut off while it changed the file, " +
            "and nothing shows that " + (two ? "they belong" : "it belongs") +
            " to this file as it stands" + (why.empty() ? "" : " (" + why + ")") +
            ": played back into it, " + it +
            " could undo or overwrite changes made to it since. If the database was "
            "restored from a backup, remove " +
            left.NamedToRemove() + " and try again. If not, let SQLite play " +
            (two ? "them" : "it") + " back by running  " + PlayBackCommand(full_path) +
            "  once, and try again.");
}

// The box of a journal that names a super-journal: a change a program was
// making to several databases at once.  SQLite, playing it back, deletes
// the file it names where no other journal names it.
[[noreturn]] void RefuseSuperJournal(const std::string& path, const std::string& full_path,
                                     const Leftovers& left, const std::string& super_journal) {
  Raise(kErrUnrecognizedFormat,
        "The database '" + path + "' cannot be opened as it stands: beside it lies '" +
            left.journal +
            "', the journal of a change that a program was making to several databases at "
            "once when it was cut off, and it names '" +
            super_journal +
            "' as its record of that change. This tool makes no such change, so nothing shows "
            "that the journal belongs to this file, and SQLite, playing it back, may delete '" +
            super_journal + "'. If the database was restored from a backup, remove '" +
            left.journal + "' and try again. If not, and '" + super_journal +
            "' is that program's record of the change (not a database or any other file of "
            "yours), let SQLite play the journal back by running  " +
            PlayBackCommand(full_path) + "  once, and try again.");
}

// The checks at open on the state `db` reads, in one read transaction, so
// that another connection's commit cannot fall between the catalog and
// what it describes; they write nothing.  Raises what refuses the file at
// `path`: not a database of this engine, one that the workspace may not
// open, or one damaged (SQLite's integrity check only where `integrity`).
// The copy that leftovers are tried on goes through them as the file does.
void CheckState(DatabaseImpl& db, const std::string& path, const WorkspaceCore& ws,
                bool integrity) {
  Exec(db.conn, "BEGIN");
  std::string damage;
  const std::optional<Ownership> ownership = ReadOwnership(db.conn, &damage);
  if (!ownership) {
    // A file whose catalog cannot be found may be one that damage took it
    // from: only a file SQLite reads whole is another program's database.
    if (damage.empty()) damage = IntegrityFault(db.conn);
    if (!damage.empty()) {
      Raise(kErrUnrecognizedFormat, "The database '" + path + "' is damaged: " + damage + "." +
                                        LeftLogNote(SqliteFullPath(path)));
    }
    Raise(kErrUnrecognizedFormat, "'" + path +
                                      "' is not a database of this engine (unrecognized format)." +
                                      LeftLogNote(SqliteFullPath(path)));
  }
  if (ownership->workgroup_id &&
      (ws.workgroup_id != ownership->workgroup_id || !SameName(ownership->owner, ws.user))) {
    Raise(kErrNoPermission, "You do not have permission to open '" + path +
                                "': it belongs to another workgroup or another owner.");
  }
  if (damage = DamageIn(db, integrity); !damage.empty()) {
    Raise(kErrUnrecognizedFormat, "The database '" + path + "' is damaged: " + damage + "." +
                                      LeftLogNote(SqliteFullPath(path)));
  }
  Exec(db.conn, "COMMIT");
}

// The file at `path`, open once as `fd` for the checks before SQLite opens
// it: what they judge is what this descriptor reads.
struct CheckedFile {
  const std::string& path;
  std::string full_path;  // the name SQLite opens it by, and keeps its leftovers beside
  int fd;
  off_t size;
  const DatabaseHeader& header;
};

// Refuses a file of more than one name, `st` its status.  Each name of a
// file would get a log of its own beside it, and two runs through two
// names would each take the other's changes for damage.
void RefuseHardLinks(const std::string& path, const struct stat& st) {
  if (st.st_nlink > 1) {
    Raise(kErrOpenFailed, "The file '" + path + "' has " + std::to_string(st.st_nlink) +
                              " names (hard links); a database file must have one name only. "
                              "Copy it to a file of its own and open that copy.");
  }
}

// Refuses a file whose size, `size` bytes, shows it cut short (SizeFault),
// as an interrupted copy leaves it: SQLite would read what is missing as
// zeros, and an update would make the damage permanent.
void RefuseCutShort(const std::string& path, const DatabaseHeader& header, off_t size) {
  if (const std::string fault = header.SizeFault(size); !fault.empty()) {
    Raise(kErrUnrecognizedFormat, "The database '" + path + "' is damaged: " + fault + ".");
  }
}

// Tries what lies beside the file on a copy (RehearsalCopy), and refuses
// the file where it is not proven to lose nothing played into it
// (leftovers.cc), or where the copy with it played in fails the checks the
// real open makes.  Nothing is played into the file itself here.
void RehearseLeftovers(const CheckedFile& file, const Leftovers& left, const WorkspaceCore& ws) {
  const LeftoverJudgement judged =
      JudgeLeftovers(file.fd, file.header, file.size, file.full_path, left);
  if (!judged.super_journal.empty()) {
    RefuseSuperJournal(file.path, file.full_path, left, judged.super_journal);
  }
  if (!judged.damage.empty()) {
    Raise(kErrUnrecognizedFormat, "The database '" + file.path +
                                      "' cannot be opened as it stands: "
                                      "beside it lies " +
                                      left.Named() + ", which is damaged: " + judged.damage +
                                      ". If the database was restored from a backup, "
                                      "remove " +
                                      left.NamedToRemove() +
                                      " and try again; if not, "
                                      "restore the database from a backup.");
  }
  if (!judged.refusal.empty()) RefuseUnproven(file.path, file.full_path, left, judged.refusal);
  // A log is proven or not by what it holds, before anything is copied.
  if (!left.wal.empty() && !judged.log_proven) {
    RefuseUnproven(file.path, file.full_path, left, "");
  }
  const RehearsalCopy copy(file.path, file.fd, left, judged.largest_file);
  DatabaseImpl db;
  db.path = copy.path();
  try {
    db.conn = OpenConnection(copy.path(), SQLITE_OPEN_READWRITE);
    PrepareConnection(db.conn);
    // SQLite plays a journal back at the first read: a read that fails
    // leaves nothing shown of what playing it does.  A log gives the
    // database's size itself; a journal that changes nothing leaves the
    // file with the size it has.
    if (!left.journal.empty()) {
      Exec(db.conn, "PRAGMA user_version");
      const FileDescriptor played = OpenRegularFile(copy.path());
      if (!played.valid() || !PlayedChangesNoData(played.get(), file.fd)) {
        RefuseUnproven(file.path, file.full_path, left, "");
      }
      RefuseCutShort(file.path, file.header, file.size);
    }
    CheckState(db, file.path, ws, /*integrity=*/true);
  } catch (const SqliteError& error) {
    if (MalformedCatalog(error)) {
      Raise(kErrUnrecognizedFormat, "The database '" + file.path + "' is damaged: with " +
                                        left.Named() + " played back into it, SQLite finds \"" +
                                        error.description() + "\".");
    }
    Raise(kErrOpenFailed, "'" + file.path + "' cannot be checked on a copy in '" + copy.folder() +
                              "': " + error.description());
  }
}

// What the file at `full_path` and the files beside it are, as far as a
// change to them shows (a checkpoint changes the file's size or times, a
// program that opens it in WAL mode writes its index), and whether another
// process holds the file open.
struct FileMarks {
  struct Mark {
    bool there = false;
    struct stat status = {};
  };
  Mark file, wal, shm;
  bool open_elsewhere = true;

  FileMarks(const std::string& full_path, int fd) {
    for (const auto& [mark, name] :
         {std::pair{&file, full_path}, std::pair{&wal, full_path + "-wal"},
          std::pair{&shm, full_path + "-shm"}}) {
      mark->there = ::lstat(name.c_str(), &mark->status) == 0;
    }
    open_elsewhere = OpenElsewhere(fd);
  }
  bool SameAs(const FileMarks& other) const {
    const auto same_time = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const auto same = [&](const Mark& a, const Mark& b) {
      return a.there == b.there && (!a.there || (a.status.st_dev == b.status.st_dev &&
                                                 a.status.st_ino == b.status.st_ino &&
                                                 a.status.st_size == b.status.st_size &&
                                                 same_time(a.status.st_mtim, b.status.st_mtim) &&
                                                 same_time(a.status.st_ctim, b.status.st_ctim)));
    };
    return !open_elsewhere && !other.open_elsewhere && same(file, other.file) &&
           same(wal, other.wal) && same(shm, other.shm);
  }
};

// A file that no process has open, with no log or journal beside it to
// play, is the whole database alone.  SQLite would make a log and an index
// beside it when it reads it in WAL mode, or where a log lies beside it,
// even an empty one; so such a file is checked as a file that nothing
// changes (ImmutableUri), which makes no file beside it and changes none,
// and a refused file stays as it was with what lies beside it.  Returns
// whether that check was made and holds; false where it is not needed, or
// where another program opened or changed the file meanwhile (the check
// read no locks, and its finding, refusal included, counts for nothing):
// the checks then run on the connection that opens the file.
bool CheckedAlone(const CheckedFile& file, const WorkspaceCore& ws) {
  const FileMarks before(file.full_path, file.fd);
  if (!file.header.SaysWalMode() && !before.wal.there && !before.shm.there) return false;
  if (before.open_elsewhere) return false;
  try {
    DatabaseImpl alone;
    alone.path = file.path;
    alone.conn = OpenConnection(file.path, SQLITE_OPEN_READONLY, /*immutable=*/true);
    PrepareConnection(alone.conn);
    CheckState(alone, file.path, ws, /*integrity=*/true);
  } catch (const kav::Error&) {
    if (FileMarks(file.full_path, file.fd).SameAs(before)) throw;
    return false;
  }
  return FileMarks(file.full_path, file.fd).SameAs(before);
}

// The checks at open that read the file before SQLite does: SQLite would
// make a database of an empty file, play into it whatever log or journal
// lies beside it, and make files beside it, and a refused open must leave
// the file and what lies beside it as they were.  The file is opened by
// name once, and judged through that descriptor, which is closed again
// before SQLite opens it: closed later, it would drop SQLite's locks.
// Returns whether the state SQLite will read has been checked whole.
bool CheckBeforeSqlite(const std::string& path, const struct stat& named, bool read_only,
                       const WorkspaceCore& ws) {
  struct stat st;
  const FileDescriptor fd = OpenRegularFile(path, O_RDONLY, &st);
  if (!fd.valid() || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
    Raise(kErrOpenFailed,
          "The file '" + path + "' was replaced by another while it was being opened. Try again.");
  }
  const DatabaseHeader header(fd.get());
  if (!header.IsSqlite()) {
    Raise(kErrUnrecognizedFormat,
          "'" + path + "' is not a database of this engine (unrecognized format).");
  }
  RefuseHardLinks(path, st);
  // Reading a file in WAL mode, SQLite makes -wal and -shm beside it, and
  // files made for a read-only file are read-only too: every later open
  // fails, the file made writable or not.  Such a file is refused first.
  if (read_only && header.SaysWalMode()) {
    Raise(kErrNotUpdatable, "The database or object is read-only.");
  }
  // SQLite keeps its journal and log beside the file its name leads to.
  const CheckedFile file{path, SqliteFullPath(path), fd.get(), st.st_size, header};
  const Leftovers left = FindLeftovers(file.full_path);
  if (!left.not_regular.empty()) {
    Raise(kErrUnrecognizedFormat,
          "The database '" + path + "' cannot be opened: beside it lies '" + left.not_regular +
              "', which is not a regular file, where the database engine keeps a journal or "
              "log of the file. Remove it (it holds nothing of the database) and try again.");
  }
  if (left.empty()) {
    RefuseCutShort(path, header, st.st_size);
    return CheckedAlone(file, ws);
  }
  // A log or journal that another process holds the file for is in use by
  // it, not left over, and SQLite's own locks see to it.
  if (!OpenElsewhere(fd.get())) RehearseLeftovers(file, left, ws);
  return false;
}

}  // namespace

std::shared_ptr<DatabaseImpl> OpenFile(const std::string& path, WorkspaceCore& ws) {
  // What a copy of a run that was cut off left in the temporary folder goes
  // at the first open of every run.
  static std::once_flag swept;
  std::call_once(swept, RemoveAbandonedCopies);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    Raise(kErrFileNotFound, "The file '" + path + "' cannot be found.");
  }
  if (!S_ISREG(st.st_mode)) {
    Raise(kErrUnrecognizedFormat, "'" + path + "' is not a database file.");
  }
  if (::access(path.c_str(), R_OK) != 0) {
    Raise(kErrOpenFailed, "The file '" + path + "' cannot be read.");
  }
  if (const std::string why = PathTooLongForSqlite(path); !why.empty()) {
    Raise(kErrOpenFailed, "The file '" + path + "' cannot be opened: " + why + ".");
  }
  // A file marked read-only is opened read-only, also for a user (root)
  // whom the permission bits would not stop: every write then fails 3027.
  const bool read_only =
      ::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  // A file this process already writes is a database whose log is its own,
  // holding the state this process wrote and checked at its first open; it
  // is not opened by us (WrittenHere), and reading every page again would
  // only double the cost of the check.
  const bool written_here = WrittenHere(st.st_dev, st.st_ino);
  if (written_here) RefuseHardLinks(path, st);
  const bool checked = !written_here && CheckBeforeSqlite(path, st, read_only, ws);
  // On any refusal below, `db` goes, and with it the connection and its
  // read transaction.
  auto db = std::make_shared<DatabaseImpl>();
  db->path = path;
  db->conn = OpenConnection(path, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  PrepareConnection(db->conn);
  if (!HoldsFile(db->conn, path, st.st_dev, st.st_ino)) {
    Raise(kErrOpenFailed,
          "The file '" + path + "' was replaced by another while it was being opened. Try again.");
  }
  CheckState(*db, path, ws, /*integrity=*/!written_here && !checked);
  if (!read_only) SetConnectionModes(db->conn);
  return db;
}

}  // namespace dao::internal
