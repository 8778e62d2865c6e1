// Test support: leftovers made as cut-off processes make them.

#include "tests/support/leftovers.h"

#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace kav::testing {

void CutOff(const std::string& mdb, const std::string& sql) {
  const pid_t pid = fork();
  // In the child, which exits without closing its connection.
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(mdb.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // _exit skips destructors and atexit handlers, so nothing closes the connection or finishes
    // its transaction. The exit status is 0 only when every statement in `sql` succeeded.
    _exit(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The parent waits for the child and then asserts that it exited normally with status 0; `sql`
  // is shown in the message when it did not.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

std::string RunAndKillAfter(const std::string& mdb, size_t lines) {
  int master = -1;
  // The child gets a pseudo terminal as its controlling terminal, and `master` is the parent's end
  // of it.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "<no pseudo terminal>";
  if (pid == 0) {
    // On success execl does not return, so ExecFailed is reached only when the runner could not be
    // started.
    execl(KAV_RUN_UPDATE, KAV_RUN_UPDATE, "--trace", mdb.c_str(), static_cast<char*>(nullptr));
    ExecFailed(KAV_RUN_UPDATE);
  }
  size_t seen = 0;
  char buffer[4096];
  bool killed = false;
  std::string output;
  while (!killed) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its terminal: it ended
    output.append(buffer, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n && !killed; ++i) {
      if (buffer[i] == '\n' && ++seen == lines) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  int status = 0;
  // Retrying on EINTR makes sure the child is reaped and `status` is filled in.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(master);
  // Success needs both that the kill was sent and that the child died of it; a child that ended by
  // itself first is reported.
  if (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {};
  // At most the last 500 bytes of output are kept, so a long run still gives a short message.
  return "<exit status " + std::to_string(status) + " after " + std::to_string(seen) + " lines> " +
         output.substr(output.size() - std::min<size_t>(output.size(), 500));
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  // Each byte is cast to unsigned char so that bytes of 0x80 and above do not sign-extend.
  // Example: the bytes 00 00 10 00 read as 4096.
  return (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
  // The most significant byte is written first, mirroring BigEndian32.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::vector<uint32_t> JournalPages(const std::string& journal, uint32_t page_size) {
  const std::string bytes = FileBytes(journal);
  std::vector<uint32_t> pages;
  // Bytes 20 to 27 of the header are read, so a file of fewer than 28 bytes gives no pages.
  if (bytes.size() < 28) return pages;
  const uint32_t sector = BigEndian32(bytes, 20);
  if (BigEndian32(bytes, 24) != 0) page_size = BigEndian32(bytes, 24);
  // Records begin at the sector-size offset; each one is a 4-byte page number, the page, and a
  // 4-byte checksum, hence the step of page_size + 8. Example: sector 512 and page 4096 put
  // records at 512, 4616 and so on.
  for (size_t at = sector; at + 4 <= bytes.size(); at += page_size + 8) {
    const uint32_t page = BigEndian32(bytes, at);
    // A zero page number, as in zeroed bytes, ends the list.
    if (page == 0) break;
    pages.push_back(page);
  }
  return pages;
}

namespace {

// The log's checksum of `bytes` from `from` to `to`, run on from `s1`, `s2`,
// in big-endian words (the magic number 0x377f0683 says so).
void LogChecksum(const std::string& bytes, size_t from, size_t to, uint32_t& s1, uint32_t& s2) {
  // Two 4-byte words are added per step, so from..to has to be a multiple of 8 bytes long.
  for (size_t at = from; at < to; at += 8) {
    s1 += BigEndian32(bytes, at) + s2;
    s2 += BigEndian32(bytes, at + 4) + s1;
  }
}

}  // namespace

void WriteLog(const std::string& wal, uint32_t page_size, const std::vector<LogFrame>& frames,
              uint32_t pages_after) {
  std::string bytes(32, '\0');
  PutBigEndian32(bytes, 0, 0x377f0683);
  PutBigEndian32(bytes, 4, 3007000);
  PutBigEndian32(bytes, 8, page_size);
  PutBigEndian32(bytes, 16, 0x1234abcd);  // the salts
  PutBigEndian32(bytes, 20, 0x5678ef01);
  uint32_t s1 = 0, s2 = 0;
  // The header checksum covers its first 24 bytes, and it is stored right after them at 24 and 28.
  LogChecksum(bytes, 0, 24, s1, s2);
  PutBigEndian32(bytes, 24, s1);
  PutBigEndian32(bytes, 28, s2);
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t at = bytes.size();
    std::string frame(24, '\0');
    PutBigEndian32(frame, 0, frames[i].page);
    // Only the last frame carries a database size, which marks it as the commit; the frames before
    // it carry 0.
    PutBigEndian32(frame, 4, i + 1 == frames.size() ? pages_after : 0);
    // Each frame header repeats the two salts from header bytes 16 to 23.
    frame.replace(8, 8, bytes.substr(16, 8));
    bytes += frame + frames[i].bytes;
    // The page is padded with zeros to page_size, or cut down to it when it is longer.
    bytes.resize(at + 24 + page_size, '\0');
    // The checksum runs on from the previous frame's, or from the header's for the first frame,
    // over the frame header's first 8 bytes and then the page.
    LogChecksum(bytes, at, at + 8, s1, s2);
    LogChecksum(bytes, at + 24, at + 24 + page_size, s1, s2);
    PutBigEndian32(bytes, at + 16, s1);
    PutBigEndian32(bytes, at + 20, s2);
  }
  WriteBytes(wal, bytes);
}

void SetLastCommitSize(const std::string& wal, uint32_t pages) {
  std::string bytes = FileBytes(wal);
  ASSERT_GE(bytes.size(), 32u);
  // The low bit of the magic number selects the byte order of the checksum words: set means
  // big-endian, clear means little-endian.
  const bool big_endian = (BigEndian32(bytes, 0) & 1) != 0;
  const size_t frame_size = 24 + BigEndian32(bytes, 8);
  // Example: with page size 4096 a frame takes 4120 bytes, so a log of 8272 bytes holds 2 frames
  // and the last one begins at 4152.
  const size_t frames = (bytes.size() - 32) / frame_size;
  ASSERT_GT(frames, 0u);
  const size_t last = 32 + (frames - 1) * frame_size;
  // Only a commit frame has a nonzero size, so this also stops the test when the last frame is not
  // a commit.
  ASSERT_NE(BigEndian32(bytes, last + 4), 0u) << "the last frame is no commit";
  PutBigEndian32(bytes, last + 4, pages);
  // The checksum runs on from the one before: the header's, or the frame
  // before this one's.
  const size_t before = frames == 1 ? 24 : last - frame_size + 16;
  uint32_t s1 = BigEndian32(bytes, before), s2 = BigEndian32(bytes, before + 4);
  // When the byte order is little-endian, the big-endian read is byte-swapped, which gives the
  // word as little-endian.
  const auto word = [&](size_t at) {
    uint32_t value = BigEndian32(bytes, at);
    return big_endian ? value : __builtin_bswap32(value);
  };
  const auto add = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += 8) {
      s1 += word(at) + s2;
      s2 += word(at + 4) + s1;
    }
  };
  // These are the same ranges WriteLog sums: the frame header's first 8 bytes, then the page after
  // the 24-byte header.
  add(last, last + 8);
  add(last + 24, last + frame_size);
  PutBigEndian32(bytes, last + 16, s1);
  PutBigEndian32(bytes, last + 20, s2);
  WriteBytes(wal, bytes);
}

void NameSuperJournal(const std::string& journal, const std::string& super_journal) {
  // The record: the page number SQLite reserves for it, the name, its
  // length, the sum of its bytes as signed numbers, the journal's magic.
  std::string bytes = FileBytes(journal);
  const std::string magic = bytes.substr(0, 8);
  const uint32_t page_size = BigEndian32(bytes, 24);
  std::string record(4, '\0');
  PutBigEndian32(record, 0, 0x40000000 / page_size + 1);
  record += super_journal;
  uint32_t sum = 0;
  // Each byte counts as a signed value, and the total wraps modulo 2^32: a byte 0xC3 adds -61.
  for (const char c : super_journal) sum += static_cast<uint32_t>(static_cast<signed char>(c));
  std::string numbers(8, '\0');
  PutBigEndian32(numbers, 0, static_cast<uint32_t>(super_journal.size()));
  PutBigEndian32(numbers, 4, sum);
  // The record goes after everything the journal already holds, and it ends with the journal's own
  // first 8 bytes.
  WriteBytes(journal, bytes + record + numbers + magic);
}

bool RunCommandOfBox(const std::string& prompt) {
  const std::string command = CommandInBox(prompt);
  // The command runs from "/", so a relative path in it does not resolve against the test's
  // working folder. Its output is discarded, and only a shell exit status of 0 counts as success.
  return !command.empty() && std::system(("cd / && " + command + " >/dev/null").c_str()) == 0;
}

std::string CommandInBox(const std::string& prompt) {
  const size_t from = prompt.find("  sqlite3 ");
  if (from == std::string::npos) return {};
  // The search for the closing two blanks begins after the opening two blanks.
  const size_t to = prompt.find("  ", from + 2);
  // Example: "Run  sqlite3 a.db .recover  now" gives "sqlite3 a.db .recover"; when there are no
  // closing blanks, the rest of the prompt is taken.
  return prompt.substr(from + 2, to == std::string::npos ? std::string::npos : to - from - 2);
}

}  // namespace kav::testing
