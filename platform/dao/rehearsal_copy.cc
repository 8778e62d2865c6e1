// The copy of a database file that its leftovers are tried on before they
// are played into the file itself (leftovers.cc says why), in a folder of
// its own in the temporary folder.  The folder is locked while a process
// uses it, and holds a marker of the engine's, so that the next run knows
// the folders of runs that were cut off, and only those, and removes them:
// nothing of a killed run stays there past the next run, and no folder of
// anyone else's goes, whatever its name.

#include "platform/dao/internal/rehearsal_copy.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/dao/internal/errors.h"

namespace dao::internal {

namespace {

// The folder copies are made in: TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = ::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Copies are made in folders of this name.
constexpr char kCopyFolderPrefix[] = "kav-check-";
// What a copy's folder holds: the marker, with its text, and the copy,
// whatever SQLite makes beside it while it reads it.
constexpr char kMarkerName[] = "made-by-kav-update";
constexpr char kMarkerText[] =
    "The KAV upgrade tool tries what lies beside a database on a copy in this folder, "
    "and removes the folder when it is done.\n";
constexpr char kCopyName[] = "database";
constexpr const char* kCopySuffixes[] = {"", "-wal", "-journal", "-shm"};

// Locks the folder `dir` for this process, without waiting; an invalid
// descriptor where another process holds it.  An flock, unlike SQLite's
// record locks, is held by the open descriptor, so that even another
// descriptor of this process does not get it.
FileDescriptor LockFolder(const std::string& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The names in the folder open as `fd` (which the listing takes over),
// but "." and "..".
std::vector<std::string> Names(FileDescriptor fd) {
  std::vector<std::string> names;
  const Dir dir(::fdopendir(fd.get()));
  if (!dir) return names;
  (void)fd.Release();  // the listing closes it
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool IsCopyFile(const std::string& name) {
  for (const char* suffix : kCopySuffixes) {
    if (name == std::string(kCopyName) + suffix) return true;
  }
  return false;
}

// Whether the folder open as `dir` holds the marker with its text and
// nothing but the files of a copy, every one a regular file.
bool MadeByTheEngine(int dir, const std::vector<std::string>& names) {
  bool marked = false;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return false;
    }
    if (name == kMarkerName) {
      const FileDescriptor marker(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      std::string text(sizeof kMarkerText - 1, '\0');
      marked = marker.valid() && st.st_size == static_cast<off_t>(text.size()) &&
               ReadAt(marker.get(), 0, text.data(), text.size()) && text == kMarkerText;
    } else if (!IsCopyFile(name)) {
      return false;
    }
  }
  return marked;
}

// Removes the copy's folder `path`, open and locked as `dir`: its files,
// then the folder; nothing where it holds anything the engine did not put
// there.
void RemoveCopyFolder(const std::string& path, const FileDescriptor& dir) {
  const std::vector<std::string> names =
      Names(FileDescriptor(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!MadeByTheEngine(dir.get(), names)) return;
  for (const std::string& name : names) ::unlinkat(dir.get(), name.c_str(), 0);
  ::rmdir(path.c_str());
}

// Copies the file open as `from` to the new file `to`; why it failed, or
// nothing.
std::string CopyRegularFile(int from, const std::string& to) {
  const FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return std::strerror(errno);
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return {};
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::pwrite(out.get(), buffer.data() + put, got - put, at + put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::strerror(errno);
      put += n;
    }
    at += got;
  }
}

bool WriteMarker(const std::string& dir) {
  const FileDescriptor marker(
      ::open((dir + "/" + kMarkerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return marker.valid() && ::write(marker.get(), kMarkerText, sizeof kMarkerText - 1) ==
                               static_cast<ssize_t>(sizeof kMarkerText - 1);
}

// "12 MB", rounded up or down.
std::string Megabytes(uint64_t bytes, bool up) {
  constexpr uint64_t kMegabyte = 1000 * 1000;
  return std::to_string((bytes + (up ? kMegabyte - 1 : 0)) / kMegabyte) + " MB";
}

off_t SizeOf(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

void RemoveAbandonedCopies() {
  const std::string folder = TemporaryFolder();
  std::vector<std::string> candidates;
  for (const std::string& name :
       Names(FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))) {
    if (name.starts_with(kCopyFolderPrefix)) candidates.push_back(name);
  }
  for (const std::string& name : candidates) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // Only this user's own folders; another user's are not ours to judge.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    // A folder whose lock nobody holds belongs to a process that is gone.
    if (const FileDescriptor held = LockFolder(path); held.valid()) RemoveCopyFolder(path, held);
  }
}

RehearsalCopy::RehearsalCopy(const std::string& path, int file, const Leftovers& left,
                             off_t largest_file) {
  const std::string folder = TemporaryFolder();
  // The room the copy needs: the file at the largest size a leftover gives
  // it, the leftovers, and SQLite's index of a log (-shm) at most 64 KiB
  // and a sixty-fourth of the log.
  const auto blocks = [](off_t bytes) {
    return (static_cast<uint64_t>(bytes) + 4095) / 4096 * 4096;
  };
  const off_t wal = SizeOf(left.wal_file.get());
  const uint64_t needed = blocks(largest_file) + blocks(wal) +
                          blocks(SizeOf(left.journal_file.get())) + 65536 + blocks(wal / 64);
  struct statvfs room;
  if (::statvfs(folder.c_str(), &room) != 0) {
    Raise(kErrOpenFailed, "'" + path + "' cannot be opened yet: " + left.Named() +
                              " lies beside it, to be tried on a copy first, and the room in "
                              "the temporary folder '" +
                              folder + "' cannot be learned (" + std::strerror(errno) +
                              "). Set TMPDIR to a folder of your own with room for a copy of "
                              "the database, and try again.");
  }
  const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  if (free_bytes < needed) {
    Raise(kErrOpenFailed,
          "'" + path + "' cannot be opened yet: " + left.Named() +
              " lies beside it, and to try it on a copy first the folder '" + folder + "' needs " +
              Megabytes(needed, true) + " of room, where it has " + Megabytes(free_bytes, false) +
              ". Make room there, or set TMPDIR to a folder with room, and try again.");
  }
  // A folder of mkdtemp's is locked at once; where an abandoned copy's
  // removal took it in between, another is made.
  for (int attempt = 0; attempt < 3 && !lock_.valid(); ++attempt) {
    std::string pattern = folder + "/" + kCopyFolderPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      Raise(kErrOpenFailed, "No temporary folder can be made in '" + folder + "' to check " +
                                left.Named() + " in (" + std::strerror(errno) +
                                "). Set TMPDIR to a folder of your own with room for a copy of "
                                "the database, and try again.");
    }
    dir_ = pattern;
    lock_ = LockFolder(dir_);
  }
  if (!lock_.valid()) {
    Raise(kErrOpenFailed, "No temporary folder of its own can be held in '" + folder +
                              "' to check " + left.Named() +
                              " in. Set TMPDIR to a folder of your own, and try again.");
  }
  path_ = dir_ + "/" + kCopyName;
  if (!WriteMarker(dir_)) {
    const std::string why = std::strerror(errno);
    ::unlink((dir_ + "/" + kMarkerName).c_str());
    ::rmdir(dir_.c_str());
    Raise(kErrOpenFailed,
          "A copy cannot be made in '" + dir_ + "' to check " + left.Named() + " (" + why + ").");
  }
  std::string why;
  for (const auto& [from, fd, to] :
       {std::tuple{path, file, path_}, std::tuple{left.wal, left.wal_file.get(), path_ + "-wal"},
        std::tuple{left.journal, left.journal_file.get(), path_ + "-journal"}}) {
    if (from.empty() || !why.empty()) continue;  // nothing to copy, or a copy failed
    if (why = CopyRegularFile(fd, to); !why.empty()) why = "'" + from + "': " + why;
  }
  if (!why.empty()) {
    RemoveCopyFolder(dir_, lock_);
    Raise(kErrOpenFailed,
          "A copy cannot be made in '" + dir_ + "' to check " + left.Named() + " (" + why + ").");
  }
}

RehearsalCopy::~RehearsalCopy() { RemoveCopyFolder(dir_, lock_); }

}  // namespace dao::internal
