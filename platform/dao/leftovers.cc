// Logs and journals left beside a database file.
//
// SQLite plays a log or a hot journal that lies beside a file into it as
// soon as it reads the file, and it cannot know whether they belong to the
// file as it stands: a backup copied over KAV.MDB after a program was cut
// off gets that program's log or journal played into it, and loses the
// changes made since (SQLite's howtocorrupt.html, "mispairing database
// files and hot journals").  Nothing in a file's header tells its states
// apart: the change counter rises once per lock in exclusive locking mode,
// not once per commit, and a commit in WAL mode that leaves the first page
// alone leaves it as it was.  So a leftover is played only where the engine
// has proven that playing it loses nothing of the file as it stands, by one
// of two proofs:
//
//   1. Playing it changes nothing.  A journal is played into a copy of the
//      file by SQLite itself, and the copy must come out as the file is,
//      but for the first page's fields that hold no data (PageFingerprint);
//      every program changes those on its own.
//   2. Every page the log would overwrite holds either a version of the
//      page the log itself holds, or what the log's writer found there
//      before it first changed the page.  The engine records the latter
//      beside every log it writes (log_base.h); for any other log the
//      first alone counts.  Pages the log does not hold are not touched by
//      playing it, and pages it cuts off must hold nothing.  Then nothing
//      of the file is overwritten that the log's writer did not see: not a
//      backup's older state, nor a change made since by another program.
//
// Anything else is refused before SQLite reads the file, and the file and
// what lies beside it stay as they are.  What passes is also played into a
// copy first, and the copy goes through every check the real open makes
// (open_file.cc).

#include "platform/dao/internal/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "platform/dao/internal/log_base.h"
#include "platform/dao/internal/log_file.h"

namespace dao::internal {

namespace {

// SQLite's locks lie in the 512 bytes at 1 GiB of the file (the pending
// byte, the reserved byte and the shared range), whatever the file's size.
constexpr off_t kLockBytes = 0x40000000;
constexpr off_t kLockBytesLength = 512;

// A rollback journal, as the file format describes it: a header padded to
// the sector size, then records of a page number, the page as it was
// before the transaction changed it, and a checksum; at its end, where the
// transaction spanned several databases, the name of its super-journal.
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

struct JournalHeader {
  uint32_t initial_pages = 0;  // the file's size before the transaction
  uint32_t sector = 0;
  uint32_t page_size = 0;
};

bool PowerOfTwoIn(uint32_t value, uint32_t low, uint32_t high) {
  return value >= low && value <= high && (value & (value - 1)) == 0;
}

// The journal's first header; false where SQLite would play nothing of it.
bool ReadJournalHeader(int fd, uint32_t file_page_size, JournalHeader& out) {
  unsigned char bytes[28];
  if (!ReadAt(fd, 0, bytes, sizeof bytes) ||
      std::memcmp(bytes, kJournalMagic, sizeof kJournalMagic) != 0) {
    return false;
  }
  out.initial_pages = BigEndian32(bytes + 16);
  out.sector = BigEndian32(bytes + 20);
  out.page_size = BigEndian32(bytes + 24);
  if (out.page_size == 0) out.page_size = file_page_size;
  return PowerOfTwoIn(out.page_size, 512, 65536) && PowerOfTwoIn(out.sector, 32, 65536);
}

// The super-journal the journal open as `fd` names, as SQLite reads it
// (readSuperJournal in pager.c): at the journal's end its length, its
// checksum and the journal's magic number, before them the name; a name
// whose checksum does not hold is none.
std::string SuperJournal(int fd, off_t size) {
  constexpr uint32_t kLongestName = 512;  // the longest path SQLite's file system takes
  unsigned char tail[16];
  if (size < 16 || !ReadAt(fd, size - 16, tail, sizeof tail) ||
      std::memcmp(tail + 8, kJournalMagic, sizeof kJournalMagic) != 0) {
    return {};
  }
  const uint32_t length = BigEndian32(tail);
  if (length == 0 || length > kLongestName || length > size - 16) return {};
  std::string name(length, '\0');
  if (!ReadAt(fd, size - 16 - length, name.data(), length)) return {};
  uint32_t checksum = BigEndian32(tail + 4);
  for (const char c : name) checksum -= static_cast<uint32_t>(static_cast<signed char>(c));
  return checksum == 0 ? name : std::string{};
}

// A journal SQLite would play back: non-empty and its header not zeroed
// (a journal whose first byte is zero has been committed and is ignored).
// One that cannot be read is taken for hot: nothing can say it is not.
bool IsHotJournal(int fd) {
  struct stat st;
  unsigned char first = 0;
  return ::fstat(fd, &st) == 0 && st.st_size > 0 && (!ReadAt(fd, 0, &first, 1) || first != 0);
}

// The fingerprint of page `number` of the file open as `fd` as SQLite would
// read it: zeros past its end.
uint64_t FilePage(int fd, off_t size, uint32_t number, uint32_t page_size,
                  std::vector<unsigned char>& page) {
  page.assign(page_size, 0);
  const off_t at = static_cast<off_t>(number - 1) * page_size;
  if (at < size) {
    const auto n = static_cast<size_t>(std::min<off_t>(page_size, size - at));
    if (!ReadAt(fd, at, page.data(), n)) page.assign(page_size, 0xff);  // matches nothing
  }
  return PageFingerprint(number, page.data(), page.size());
}

// Proof 2 (see the top of this file) for the log `log` beside the file
// open as `fd`, of `size` bytes, with the engine's record `base` of it.
bool LogLosesNothing(int fd, off_t size, const LogFile& log,
                     const std::map<uint32_t, std::vector<uint64_t>>& base) {
  const uint32_t page_size = log.page_size;
  const auto holds = [](const std::map<uint32_t, std::vector<uint64_t>>& pages, uint32_t number,
                        uint64_t fingerprint) {
    auto it = pages.find(number);
    return it != pages.end() &&
           std::find(it->second.begin(), it->second.end(), fingerprint) != it->second.end();
  };
  const auto seen = [&](uint32_t number, uint64_t fingerprint) {
    return holds(log.versions, number, fingerprint) || holds(base, number, fingerprint);
  };
  std::vector<unsigned char> page;
  for (const auto& [number, versions] : log.versions) {
    if (!seen(number, FilePage(fd, size, number, page_size, page))) return false;
  }
  // The pages past the database's size after the log's last commit are cut
  // off when the log is merged.
  const uint64_t file_pages = (static_cast<uint64_t>(size) + page_size - 1) / page_size;
  const std::vector<unsigned char> zeros(page_size, 0);
  for (uint64_t number = uint64_t{log.pages_after} + 1; number <= file_pages; ++number) {
    const auto n = static_cast<uint32_t>(number);
    const uint64_t fingerprint = FilePage(fd, size, n, page_size, page);
    if (fingerprint != PageFingerprint(n, zeros.data(), zeros.size()) && !seen(n, fingerprint)) {
      return false;
    }
  }
  return true;
}

// Opens `path` if a regular file lies there; `*not_regular` where anything
// else does.
FileDescriptor OpenBeside(const std::string& path, std::string* not_regular) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    if (not_regular->empty()) *not_regular = path;
    return {};
  }
  return OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
}

}  // namespace

std::string Leftovers::Named() const {
  std::string out;
  for (const std::string* file : {&wal, &journal}) {
    if (file->empty()) continue;
    if (!out.empty()) out += " and ";
    out += "'" + *file + "'";
  }
  return out;
}

std::string Leftovers::NamedToRemove() const {
  std::vector<std::string> names;
  for (const std::string* file : {&wal, &journal}) {
    if (!file->empty()) names.push_back(*file);
  }
  if (!wal.empty()) names.insert(names.end(), companions.begin(), companions.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

Leftovers FindLeftovers(const std::string& path) {
  Leftovers left;
  FileDescriptor journal = OpenBeside(path + "-journal", &left.not_regular);
  FileDescriptor wal = OpenBeside(path + "-wal", &left.not_regular);
  for (const char* suffix : {"-shm", "-base"}) {
    if (OpenBeside(path + suffix, &left.not_regular).valid())
      left.companions.push_back(path + suffix);
  }
  if (!left.not_regular.empty()) return left;
  struct stat st;
  if (wal.valid() && ::fstat(wal.get(), &st) == 0 && st.st_size > 0) {
    left.wal = path + "-wal";
    left.wal_file = std::move(wal);
  }
  if (journal.valid() && IsHotJournal(journal.get())) {
    left.journal = path + "-journal";
    left.journal_file = std::move(journal);
  }
  return left;
}

bool OpenElsewhere(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBytes;
  lock.l_len = kLockBytesLength;
  return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

LeftoverJudgement JudgeLeftovers(int file, const DatabaseHeader& header, off_t size,
                                 const std::string& path, const Leftovers& left) {
  LeftoverJudgement out;
  out.largest_file = size;
  if (!left.wal.empty() && !left.journal.empty()) {
    out.refusal = "a log and a journal lie beside it together";
    return out;
  }
  if (!left.journal.empty()) {
    const int fd = left.journal_file.get();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      out.refusal = "the journal cannot be read";
      return out;
    }
    out.super_journal = SuperJournal(fd, st.st_size);
    if (!out.super_journal.empty()) return out;
    JournalHeader journal;
    // A journal whose header SQLite does not take is deleted unplayed: the
    // copy shows that.
    if (!ReadJournalHeader(fd, header.PageSize(), journal)) return out;
    // Played back, the journal gives the file its size from before the
    // transaction, growing the copy to it.  A transaction that cut the file
    // short saved each page it cut that it had changed, so the file had at
    // most the pages it has now, those the journal holds, and the page of
    // the lock bytes, which is never written; only pages on the free list
    // cut off unsaved (auto-vacuum) go beyond that.  A size beyond it is
    // not tried on a copy, which it could grow without end: such a journal
    // is refused, also in that rare case, for the user's remedy to play.
    const uint64_t file_pages =
        (static_cast<uint64_t>(size) + journal.page_size - 1) / journal.page_size;
    const uint64_t records =
        st.st_size > journal.sector ? (st.st_size - journal.sector) / (journal.page_size + 8) : 0;
    if (journal.initial_pages > file_pages + records + 1) {
      out.refusal = "it gives the file " + std::to_string(journal.initial_pages) +
                    " pages before the change it undoes, more than the file and the journal "
                    "can have held";
      return out;
    }
    out.largest_file =
        std::max<off_t>(size, static_cast<off_t>(journal.initial_pages) * journal.page_size);
    return out;
  }
  LogFile log;
  if (!ReadLogFile(left.wal_file.get(), log)) {
    out.refusal = "the log cannot be read";
    return out;
  }
  if (log.unknown_version) {
    out.refusal = "the log is of a version that SQLite does not read";
    return out;
  }
  // A log SQLite does not take, or that holds no commit, plays nothing.
  if (!log.valid || log.pages_after == 0) {
    out.log_proven = true;
    return out;
  }
  if (log.pages_after > MostPagesAfterMerge(size, log.frames, log.page_size)) {
    out.damage = "the log's last commit gives the file " + std::to_string(log.pages_after) +
                 " pages, more than the file and the log can make (" +
                 std::to_string(MostPagesAfterMerge(size, log.frames, log.page_size)) + ")";
    return out;
  }
  if (log.page_size != header.PageSize()) {
    out.refusal = "the log holds pages of " + std::to_string(log.page_size) +
                  " bytes, where the file's pages are " + std::to_string(header.PageSize()) +
                  " bytes";
    return out;
  }
  std::map<uint32_t, std::vector<uint64_t>> base;
  if (const FileDescriptor record = OpenRegularFile(LogBasePath(path), O_RDONLY | O_NOFOLLOW);
      record.valid()) {
    base = ReadBaseEntries(record.get(), log.salt1, log.salt2);
  }
  out.log_proven = LogLosesNothing(file, size, log, base);
  return out;
}

bool PlayedChangesNoData(int played, int file) {
  struct stat sa, sb;
  if (::fstat(played, &sa) != 0 || ::fstat(file, &sb) != 0 || sa.st_size != sb.st_size) {
    return false;
  }
  constexpr size_t kChunk = 1 << 20;
  std::vector<unsigned char> a(kChunk), b(kChunk);
  for (off_t at = 0; at < sa.st_size; at += kChunk) {
    const auto n = static_cast<size_t>(std::min<off_t>(kChunk, sa.st_size - at));
    if (!ReadAt(played, at, a.data(), n) || !ReadAt(file, at, b.data(), n)) return false;
    if (at == 0 && n >= 100) {
      // The first page's fields that hold no data, as the fingerprints
      // leave them out.
      const uint64_t page_a = PageFingerprint(1, a.data(), 100);
      const uint64_t page_b = PageFingerprint(1, b.data(), 100);
      if (page_a != page_b || std::memcmp(a.data() + 100, b.data() + 100, n - 100) != 0) {
        return false;
      }
      continue;
    }
    if (std::memcmp(a.data(), b.data(), n) != 0) return false;
  }
  return true;
}

}  // namespace dao::internal
