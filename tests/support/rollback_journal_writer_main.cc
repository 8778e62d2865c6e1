// kav-rollback-journal-writer PATH [--no-log]: another program for the
// suites, which writes a file in WAL mode in rollback-journal mode beside an
// update, as a program that switches the file's journal mode can.
//
// It runs "PRAGMA journal_mode=WAL" and then "PRAGMA journal_mode=DELETE"
// on the file, through SQLite's own file system with only its timing held:
// the second statement, having merged and deleted the file's log, looks for
// the log again before it writes the file's header.  There it stops, says
// "looking", and waits:
//   - by default, until an update has opened the file (its index "-shm" is
//     there) and a shared lock on the index's DMS byte can be taken: that
//     lock, held until this program waits for the file's EXCLUSIVE lock,
//     keeps the update from its first write until then.  Its look then
//     finds the update's log still empty, which SQLite takes for none;
//   - with --no-log, until a line comes on its standard input, and then it
//     finds no log whatever lies there, as if it had looked before the
//     update's first commit.
// Taking the file for one in rollback-journal mode, it begins its write
// transaction ("reserved" once it holds the file's RESERVED lock) and asks
// for EXCLUSIVE to commit; where the update keeps that from it, it says
// "pending" (it then holds PENDING too) and waits for a line on its
// standard input (or its end) before it waits, up to 30 s, for the lock.
// At the end it says "committed" or "failed: " and SQLite's message, and
// then "mode " and the journal mode the statement gave.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string wal_path;
std::string shm_path;
bool no_log = false;
bool armed = false;    // the next look for the log is the one to hold
bool looked = false;   // that look has been made
bool pending = false;  // "pending" has been said
int dms_fd = -1;       // this program's shared lock on the index's DMS byte

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs held_vfs;
const sqlite3_io_methods* real_methods = nullptr;
sqlite3_io_methods held_methods;

void Say(const std::string& line) { std::cout << line << std::endl; }

void WaitForALine() {
  std::string line;
  std::getline(std::cin, line);
}

// Waits until an update has the file open and a shared lock on its index's
// DMS byte (byte 128 of the -shm) is ours; gives up after a minute.
void WaitForTheUpdate() {
  for (int i = 0; i < 60000; ++i) {
    const int fd = ::open(shm_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 128;
      lock.l_len = 1;
      if (::fcntl(fd, F_SETLK, &lock) == 0) {
        dms_fd = fd;
        return;
      }
      ::close(fd);  // this program holds no other lock on the -shm
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (armed && name != nullptr && wal_path == name) {
    armed = false;
    looked = true;
    Say("looking");
    if (no_log) {
      WaitForALine();
    } else {
      WaitForTheUpdate();
    }
    const int rc = real_vfs->xAccess(real_vfs, name, flags, out);
    if (no_log) *out = 0;
    return rc;
  }
  return real_vfs->xAccess(real_vfs, name, flags, out);
}

int Lock(sqlite3_file* file, int level) {
  const int rc = real_methods->xLock(file, level);
  if (!looked) return rc;
  if (level == SQLITE_LOCK_RESERVED && rc == SQLITE_OK) Say("reserved");
  if (level == SQLITE_LOCK_EXCLUSIVE && rc == SQLITE_BUSY && !pending) {
    pending = true;
    if (dms_fd >= 0) ::close(dms_fd);
    dms_fd = -1;
    Say("pending");
    WaitForALine();
  }
  return rc;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
    real_methods = file->pMethods;
    held_methods = *real_methods;
    held_methods.xLock = &Lock;
    file->pMethods = &held_methods;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc == 3 && std::string(argv[2]) != "--no-log") || argc > 3) {
    std::cerr << "usage: kav-rollback-journal-writer PATH [--no-log]\n";
    return 2;
  }
  no_log = argc == 3;
  real_vfs = sqlite3_vfs_find(nullptr);
  held_vfs = *real_vfs;
  held_vfs.zName = "kav-rollback-journal-writer";
  held_vfs.xOpen = &Open;
  held_vfs.xAccess = &Access;
  sqlite3_vfs_register(&held_vfs, 1);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Say(std::string("failed: ") + sqlite3_errmsg(db));
    return 1;
  }
  // The names SQLite looks for, as it makes them.
  const char* name = sqlite3_db_filename(db, "main");
  wal_path = std::string(name) + "-wal";
  shm_path = std::string(name) + "-shm";
  sqlite3_busy_timeout(db, 30000);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Say(std::string("failed: ") + sqlite3_errmsg(db));
    return 1;
  }
  armed = true;
  std::string mode;
  const int rc = sqlite3_exec(
      db, "PRAGMA journal_mode=DELETE",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &mode, nullptr);
  Say(rc == SQLITE_OK ? std::string("committed") : std::string("failed: ") + sqlite3_errmsg(db));
  Say("mode " + mode);
  sqlite3_close(db);
  return 0;
}
