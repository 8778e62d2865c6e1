/*
 * Reads files and whole folders for tests, and copies a database into a test's own folder together
 * with the workgroup file "KAV.mdw" found beside it. WithLeftovers picks the database file and
 * whichever of its "-wal", "-base" and "-journal" files exist, always with the file first, and
 * CopyInto copies them and returns the path of the first. IntegrityCheck copies those files into a
 * scratch folder, makes the copies writable, and runs SQLite's integrity check on the copy
 * read-write. Every other function only reads.
 */
#include "tests/support/files.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kav::testing {

namespace fs = std::filesystem;

std::string FileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty stream, and so an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is closed at the end of this statement; trunc replaces
  // anything the file held before.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  // Keys are relative to `dir`: with dir "/t", the file "/t/a/b" is stored as "a/b". Directories
  // and other non-regular entries are skipped.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = FileBytes(e.path());
  }
  return out;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  // This looks at one level only, and keeps every entry, directories included.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    out.insert(e.path().filename());
  }
  return out;
}

std::string ModeBytes(const std::string& path) {
  const std::string bytes = FileBytes(path);
  // Bytes 18 and 19 are read, so the file needs at least 20 bytes.
  if (bytes.size() < 20) return "<short>";
  // to_string of a char prints its number, so two header bytes of value 2 give "2 2".
  return std::to_string(bytes[18]) + " " + std::to_string(bytes[19]);
}

namespace {
// The database file at `path` with its log, the engine's record of the
// log, and its journal, where they lie beside it, the file first.
std::vector<std::string> WithLeftovers(const std::string& path) {
  std::vector<std::string> out = {path};
  // The order is fixed (log, then its base record, then journal), and "-shm" is never taken.
  for (const std::string& file : {path + "-wal", path + "-base", path + "-journal"}) {
    if (fs::exists(file)) out.push_back(file);
  }
  return out;
}

// Copies each of `files` into `dir` under its own name; returns the path
// there of the first.
std::string CopyInto(const std::vector<std::string>& files, const std::string& dir) {
  for (const std::string& from : files) {
    // overwrite_existing lets a second copy into the same folder replace the first. A source that
    // does not exist makes copy_file throw, which includes a missing workgroup file.
    fs::copy_file(from, fs::path(dir) / fs::path(from).filename(),
                  fs::copy_options::overwrite_existing);
  }
  return (fs::path(dir) / fs::path(files.front()).filename()).string();
}

std::string WorkgroupBeside(const std::string& mdb) {
  // The workgroup file is looked up by this fixed name in the database's own folder.
  return (fs::path(mdb).parent_path() / "KAV.mdw").string();
}
}  // namespace

std::map<std::string, std::string> DatabaseFiles(const std::string& path) {
  std::map<std::string, std::string> out;
  for (const std::string& file : WithLeftovers(path)) {
    // The main file is listed even when it is missing, so this check drops it. A database that is
    // gone reads as an empty map.
    if (fs::exists(file)) out[file] = FileBytes(file);
  }
  return out;
}

std::string DatabaseFilesDifference(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after) {
  std::string out;
  // Example: before {a: 10 bytes}, after {a: 12 bytes, a-wal} gives "changed: a (10 bytes, now
  // 12)\nnew: a-wal\n".
  for (const auto& [path, bytes] : before) {
    const auto it = after.find(path);
    if (it == after.end()) {
      out += "gone: " + path + "\n";
    } else if (it->second != bytes) {
      out += "changed: " + path + " (" + std::to_string(bytes.size()) + " bytes, now " +
             std::to_string(it->second.size()) + ")\n";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) out += "new: " + path + "\n";
  }
  return out;
}

std::string CopyWithLeftovers(const std::string& mdb, const TempDir& to) {
  std::vector<std::string> files = WithLeftovers(mdb);
  // The workgroup file goes last, so the database stays first and its copy's path is the one
  // returned.
  files.push_back(WorkgroupBeside(mdb));
  return CopyInto(files, to.path());
}

std::string CopyFileAlone(const std::string& mdb, const TempDir& to) {
  // No log or journal is copied, so opening the copy sees only what the file itself holds.
  return CopyInto({mdb, WorkgroupBeside(mdb)}, to.path());
}

std::string IntegrityCheck(const std::string& path) {
  // This is checked first because CopyInto would throw on a missing file.
  if (!fs::exists(path)) return "cannot open: no file '" + path + "'";
  // The scratch folder and the copies in it are removed when this returns.
  TempDir scratch;
  const std::string copy = CopyInto(WithLeftovers(path), scratch.path());
  // The copies keep the originals' permission bits; a file marked read-only
  // would be opened read-only.
  for (const fs::directory_entry& e : fs::directory_iterator(scratch.path())) {
    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  }
  // Read-write, as the next connection to the file opens it: a read-only
  // connection cannot roll a hot journal back, and refuses the file.
  sqlite3* db = nullptr;
  std::string result;
  // Without SQLITE_OPEN_CREATE the open fails rather than making a new empty database.
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    result = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_stmt* stmt = nullptr;
    // When preparing fails, stmt stays null, the loop below is skipped, and the prepare error is
    // the result.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
      result = sqlite3_errmsg(db);
    }
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      if (!result.empty()) result += "\n";
      // Each row is one finding, joined with newlines; a sound database yields the single row
      // "ok".
      result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // No rows and no prepare error means a step failed at once, so its message is what is
    // reported.
    if (result.empty()) result = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  }
  // This also runs when the open failed, since SQLite can hand back a handle even then.
  sqlite3_close(db);
  return result;
}

}  // namespace kav::testing
