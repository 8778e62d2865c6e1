// The engine's file system layer: SQLite's default one, and beside every
// log the engine writes, the record of what each page it changes held
// before (log_base.h says why).
//
// SQLite writes a frame into a log as its 24-byte header, then its page
// (walWriteOneFrame in wal.c); a commit is the frame whose header gives the
// database's size.  When a page's frame first goes into a log, the page
// as the file holds it is what the log's writer found: SQLite starts a log
// afresh only once every frame of the last one is in the file, and no
// other process writes the file meanwhile (keep_out.cc keeps them out).
// So the layer records that page's fingerprint: as this process's last
// merge wrote the page, where one did, else read from the file through
// SQLite's own open file (a descriptor of ours, closed, would drop
// SQLite's locks), a page past the file's end as zeros.  The entries of a
// commit are written to the
// record before the commit's last frame goes into the log, and synced
// before the log is.  Once the log is emptied or deleted, so is its
// record.
//
// Every other call goes to the default file system as it is at the call,
// so that a layer put in front of it (the tests' failing files) still sees
// the engine's files.

#include "platform/dao/internal/recording_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dao/internal/file_header.h"
#include "platform/dao/internal/log_base.h"

namespace dao::internal {

namespace {

constexpr char kVfsName[] = "kav";
constexpr int kWalHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;

sqlite3_vfs* Default() { return sqlite3_vfs_find(nullptr); }

// A file opened through the layer: SQLite's default file, and what the
// layer needs to know of it.
struct Recorder;

struct File {
  sqlite3_file base;  // first: SQLite sees a File as its sqlite3_file
  sqlite3_file* inner = nullptr;
  bool main = false;             // a database file
  std::string database;          // its name, or the name of the log's database
  Recorder* recorder = nullptr;  // a log's: the record of its database's log
};

File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

// What the layer keeps of one database's log and its record.
struct Recorder {
  FileDescriptor record;
  bool log_known = false;
  uint32_t salt1 = 0;
  uint32_t salt2 = 0;
  uint32_t page_size = 0;
  // The file's pages when the log began: a page past them holds nothing
  // (or the zeros of room taken) until the log is merged, and is not read.
  uint64_t file_pages = 0;
  // Fingerprints of pages of the file as this process's merges wrote them
  // while the log of this recorder was open: while no other process writes
  // the file (keep_out.cc keeps them out from the first write to the end;
  // the end's merge empties the log, which drops them, and keeping others
  // out again drops them too, ForgetMergedPages), they are what the file
  // holds, and the next log's writer finds, without reading the file
  // again.  A log that another process began drops them.
  std::unordered_map<uint32_t, uint64_t> merged;
  bool began_here = false;                // this process wrote the header of the log
  std::unordered_set<uint32_t> recorded;  // pages with an entry, written or pending
  std::vector<BaseEntry> pending;         // entries of the commit under way
  int logs_open = 0;
};

std::mutex& Lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Never destroyed: connections that close while the program ends still
// reach them.
// Keyed by the database's name; a recorder stays where it is in the map
// while a log of its database is open.
std::map<std::string, Recorder>& Recorders() {
  static auto* recorders = new std::map<std::string, Recorder>;
  return *recorders;
}

std::multimap<std::string, File*>& MainFiles() {
  static auto* files = new std::multimap<std::string, File*>;
  return *files;
}

int WriteError() { return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE; }

// Forgets the log of `database` and removes its record: the log has been
// emptied or deleted.
void DropRecord(const std::string& database) {
  ::unlink(LogBasePath(database).c_str());
  auto it = Recorders().find(database);
  if (it == Recorders().end()) return;
  Recorder& r = it->second;
  r.record.Close();
  r.log_known = false;
  r.recorded.clear();
  r.pending.clear();
  r.merged.clear();
}

// A new log, with salts `salt1` and `salt2`, begins to be written (or one
// that a run before this one left is written on): its record is opened,
// and what it holds of that log is kept; what it holds of another log, one
// that SQLite merged whole before it started this one, goes.
int StartLog(const std::string& database, Recorder& r, uint32_t salt1, uint32_t salt2) {
  if (!r.record.valid()) {
    // The record gets the database's own permissions, as SQLite gives its
    // log.
    struct stat st;
    const mode_t mode = ::stat(database.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    r.record = FileDescriptor(
        ::open(LogBasePath(database).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!r.record.valid()) return SQLITE_CANTOPEN;
  }
  auto main = MainFiles().find(database);
  sqlite3_int64 size = 0;
  if (main == MainFiles().end()) return SQLITE_IOERR_WRITE;
  if (const int rc = main->second->inner->pMethods->xFileSize(main->second->inner, &size);
      rc != SQLITE_OK) {
    return rc;
  }
  r.file_pages = static_cast<uint64_t>(size) / r.page_size;
  if (!r.began_here) r.merged.clear();
  r.began_here = false;
  const auto entries = ReadBaseEntries(r.record.get(), salt1, salt2);
  if (entries.empty() && ::ftruncate(r.record.get(), 0) != 0) return WriteError();
  r.recorded.clear();
  for (const auto& [page, fingerprints] : entries) r.recorded.insert(page);
  r.pending.clear();
  r.salt1 = salt1;
  r.salt2 = salt2;
  r.log_known = true;
  return SQLITE_OK;
}

// The page size of the log open as `log`, from its header.
int LogPageSize(File& log, Recorder& r) {
  if (r.page_size != 0) return SQLITE_OK;
  unsigned char header[kWalHeaderSize];
  const int rc = log.inner->pMethods->xRead(log.inner, header, sizeof header, 0);
  if (rc != SQLITE_OK) return rc;
  r.page_size = BigEndian32(header + 8);
  return r.page_size >= 512 ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

// Before the frame whose header is `frame` goes into the log of
// `database`: the entry of its page, where the page has none yet in this
// log, and the commit's entries written where the frame ends a commit.
int BeforeFrame(const std::string& database, Recorder& r, const unsigned char* frame) {
  const uint32_t page = BigEndian32(frame);
  const uint32_t commit = BigEndian32(frame + 4);
  const uint32_t salt1 = BigEndian32(frame + 8);
  const uint32_t salt2 = BigEndian32(frame + 12);
  // A frame written over one of the same transaction is first given a
  // header without salts or checksum, and its header is written again,
  // with them, before the commit's last frame goes in (walRewriteChecksums
  // in wal.c): until then no reader takes it, and it is recorded then.
  if (salt1 == 0 && salt2 == 0) return SQLITE_OK;
  if (!r.log_known || salt1 != r.salt1 || salt2 != r.salt2) {
    if (const int rc = StartLog(database, r, salt1, salt2); rc != SQLITE_OK) return rc;
  }
  if (page != 0 && !r.recorded.contains(page)) {
    uint64_t fingerprint = 0;
    if (auto merged = r.merged.find(page); merged != r.merged.end()) {
      fingerprint = merged->second;
    } else {
      // A page past the file's end reads as zeros, as SQLite reads it.
      std::vector<unsigned char> bytes(r.page_size);
      if (page <= r.file_pages) {
        auto main = MainFiles().find(database);
        if (main == MainFiles().end()) return SQLITE_IOERR_WRITE;
        sqlite3_file* file = main->second->inner;
        const int rc = file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()),
                                             static_cast<sqlite3_int64>(page - 1) * r.page_size);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      }
      fingerprint = PageFingerprint(page, bytes.data(), bytes.size());
    }
    r.pending.push_back({page, fingerprint});
    r.recorded.insert(page);
  }
  // The entries of a commit go into the record before its last frame goes
  // into the log.
  if (commit != 0 && !r.pending.empty()) {
    if (!AppendBaseEntries(r.record.get(), r.salt1, r.salt2, r.pending)) return WriteError();
    r.pending.clear();
  }
  return SQLITE_OK;
}

// After a write of `amount` bytes at `offset` into the database file `f`
// (`written`: it succeeded): the fingerprint of the page a merge wrote
// whole; any other change of the file (a write of another size, one that
// failed, a truncation) drops them all.
void Merged(const File& f, const void* bytes, int amount, sqlite3_int64 offset, bool written) {
  const std::lock_guard<std::mutex> hold(Lock());
  auto it = Recorders().find(f.database);
  if (it == Recorders().end()) return;
  Recorder& r = it->second;
  if (!written || r.page_size == 0 || amount != static_cast<int>(r.page_size) ||
      offset % r.page_size != 0) {
    r.merged.clear();
    return;
  }
  const auto page = static_cast<uint32_t>(offset / r.page_size + 1);
  r.merged[page] = PageFingerprint(page, static_cast<const unsigned char*>(bytes), r.page_size);
}

// After the database file `f` was cut to `size` bytes (`done`: it was):
// the fingerprints of the pages cut off go, and all where it failed.
// SQLite's merge cuts the file to the database's size at its end whether
// it is longer or not.
void Truncated(const File& f, sqlite3_int64 size, bool done) {
  const std::lock_guard<std::mutex> hold(Lock());
  auto it = Recorders().find(f.database);
  if (it == Recorders().end()) return;
  Recorder& r = it->second;
  if (!done || r.page_size == 0) {
    r.merged.clear();
    return;
  }
  std::erase_if(r.merged, [&](const auto& entry) {
    return static_cast<sqlite3_int64>(entry.first) * r.page_size > size;
  });
}

// --- the methods of a file opened through the layer ----------------------

int Close(sqlite3_file* file) {
  File* f = Of(file);
  const int rc = f->inner->pMethods != nullptr ? f->inner->pMethods->xClose(f->inner) : SQLITE_OK;
  {
    const std::lock_guard<std::mutex> hold(Lock());
    if (f->main) {
      auto [from, to] = MainFiles().equal_range(f->database);
      for (auto it = from; it != to; ++it) {
        if (it->second == f) {
          MainFiles().erase(it);
          break;
        }
      }
    }
    if (f->recorder != nullptr && --f->recorder->logs_open == 0) Recorders().erase(f->database);
  }
  sqlite3_free(f->inner);
  f->~File();
  return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xRead(inner, out, amount, offset);
}

int Write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (f->recorder != nullptr && amount >= kFrameHeaderSize) {
    const std::lock_guard<std::mutex> hold(Lock());
    Recorder& r = *f->recorder;
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (offset == 0 && amount >= kWalHeaderSize) {
      r.page_size = BigEndian32(data + 8);  // the header of a log begun afresh
      r.began_here = true;
    } else if (offset >= kWalHeaderSize) {
      if (const int rc = LogPageSize(*f, r); rc != SQLITE_OK) return rc;
      const sqlite3_int64 frame_size = kFrameHeaderSize + r.page_size;
      if ((offset - kWalHeaderSize) % frame_size == 0) {
        if (const int rc = BeforeFrame(f->database, r, data); rc != SQLITE_OK) return rc;
      }
    }
  }
  const int rc = f->inner->pMethods->xWrite(f->inner, bytes, amount, offset);
  if (f->main) Merged(*f, bytes, amount, offset, rc == SQLITE_OK);
  return rc;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Of(file);
  const int rc = f->inner->pMethods->xTruncate(f->inner, size);
  if (f->main) Truncated(*f, size, rc == SQLITE_OK);
  if (rc == SQLITE_OK && f->recorder != nullptr && size == 0) {
    const std::lock_guard<std::mutex> hold(Lock());
    DropRecord(f->database);
  }
  return rc;
}

int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (f->recorder != nullptr) {
    const std::lock_guard<std::mutex> hold(Lock());
    if (f->recorder->record.valid() && ::fdatasync(f->recorder->record.get()) != 0) {
      return SQLITE_IOERR_FSYNC;
    }
  }
  return f->inner->pMethods->xSync(f->inner, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xFileSize(inner, size);
}

int LockFile(sqlite3_file* file, int level) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xLock(inner, level);
}

int UnlockFile(sqlite3_file* file, int level) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xUnlock(inner, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xCheckReservedLock(inner, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xFileControl(inner, op, arg);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xSectorSize(inner);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* inner = Of(file)->inner;
  return inner->pMethods->xDeviceCharacteristics(inner);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return inner->pMethods->xShmMap(inner, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return inner->pMethods->xShmLock(inner, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion >= 2) inner->pMethods->xShmBarrier(inner);
}

int ShmUnmap(sqlite3_file* file, int remove) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion < 2) return SQLITE_OK;
  return inner->pMethods->xShmUnmap(inner, remove);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return inner->pMethods->xFetch(inner, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  sqlite3_file* inner = Of(file)->inner;
  if (inner->pMethods->iVersion < 3) return SQLITE_OK;
  return inner->pMethods->xUnfetch(inner, offset, p);
}

const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     LockFile,
                                     UnlockFile,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

// --- the layer's own methods -------------------------------------------------

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* vfs = Default();
  File* f = new (file) File{};
  f->base.pMethods = nullptr;
  f->inner = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (f->inner == nullptr) {
    f->~File();
    return SQLITE_NOMEM;
  }
  std::memset(f->inner, 0, static_cast<size_t>(vfs->szOsFile));
  const int rc = vfs->xOpen(vfs, name, f->inner, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->inner->pMethods != nullptr) f->inner->pMethods->xClose(f->inner);
    sqlite3_free(f->inner);
    f->~File();
    file->pMethods = nullptr;
    return rc;
  }
  f->base.pMethods = &kMethods;
  if (name != nullptr) {
    const std::string path = name;
    const std::lock_guard<std::mutex> hold(Lock());
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
      f->main = true;
      f->database = path;
      MainFiles().emplace(path, f);
    } else if ((flags & SQLITE_OPEN_WAL) != 0 && EndsWith(path, "-wal")) {
      f->database = path.substr(0, path.size() - 4);
      f->recorder = &Recorders()[f->database];
      ++f->recorder->logs_open;
    }
  }
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int sync_folder) {
  sqlite3_vfs* vfs = Default();
  const int rc = vfs->xDelete(vfs, name, sync_folder);
  if (rc == SQLITE_OK && name != nullptr && EndsWith(name, "-wal")) {
    const std::string path = name;
    const std::lock_guard<std::mutex> hold(Lock());
    DropRecord(path.substr(0, path.size() - 4));
  }
  return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return Default()->xAccess(Default(), name, flags, out);
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return Default()->xFullPathname(Default(), name, size, out);
}

void* DlOpen(sqlite3_vfs*, const char* name) { return Default()->xDlOpen(Default(), name); }

void DlError(sqlite3_vfs*, int size, char* out) { Default()->xDlError(Default(), size, out); }

void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return Default()->xDlSym(Default(), handle, symbol);
}

void DlClose(sqlite3_vfs*, void* handle) { Default()->xDlClose(Default(), handle); }

int Randomness(sqlite3_vfs*, int size, char* out) {
  return Default()->xRandomness(Default(), size, out);
}

int Sleep(sqlite3_vfs*, int microseconds) { return Default()->xSleep(Default(), microseconds); }

int CurrentTime(sqlite3_vfs*, double* out) { return Default()->xCurrentTime(Default(), out); }

int GetLastError(sqlite3_vfs*, int size, char* out) {
  return Default()->xGetLastError(Default(), size, out);
}

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* vfs = Default();
  if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64 != nullptr) {
    return vfs->xCurrentTimeInt64(vfs, out);
  }
  double days = 0;
  const int rc = vfs->xCurrentTime(vfs, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

void ForgetMergedPages(const char* database) {
  if (database == nullptr) return;
  const std::lock_guard<std::mutex> hold(Lock());
  if (auto it = Recorders().find(database); it != Recorders().end()) it->second.merged.clear();
}

const char* RecordingVfsName() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    static sqlite3_vfs vfs = {};
    sqlite3_vfs* base = Default();
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File));
    vfs.mxPathname = base->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kVfsName;
}

}  // namespace dao::internal
