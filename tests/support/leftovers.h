// Test support: what a process that was cut off leaves beside a database
// file, made as such a process makes it (a killed runner, another program's
// transaction cut off), and the file formats' few fields the tests change
// or read.

#ifndef KAV_TESTS_SUPPORT_LEFTOVERS_H_
#define KAV_TESTS_SUPPORT_LEFTOVERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::testing {

// Another program's work on the file, cut off: a child process runs `sql`
// through plain SQLite and ends without closing its connection, as a
// killed process would.  A transaction it began is left unfinished, with
// its journal hot beside the file; a commit in WAL mode is left in the log.
void CutOff(const std::string& mdb, const std::string& sql);

// Runs the headless runner with --trace on `mdb` in a child on a pseudo
// terminal (so its output is line-buffered and it cannot run far ahead of
// the reader) and kills it with SIGKILL after its `lines`-th output line.
// Returns an empty text when the child died of that signal, else what
// happened and the end of the child's output.
std::string RunAndKillAfter(const std::string& mdb, size_t lines);

uint32_t BigEndian32(const std::string& bytes, size_t at);
void PutBigEndian32(std::string& bytes, size_t at, uint32_t value);

// The page numbers of the records in the first segment of the journal at
// `journal`, of pages of `page_size` bytes where its header gives none.
std::vector<uint32_t> JournalPages(const std::string& journal, uint32_t page_size);

// Gives the last frame of the log `wal`, a commit, the database size
// `pages`, with its checksum made anew, as SQLite would have written it.
void SetLastCommitSize(const std::string& wal, uint32_t pages);

// Writes at `wal` a log as SQLite writes one, of pages of `page_size`
// bytes: a frame for each of `frames` (a page number and the page's
// bytes), in their order, the last a commit that gives the database
// `pages_after` pages.
struct LogFrame {
  uint32_t page;
  std::string bytes;
};
void WriteLog(const std::string& wal, uint32_t page_size, const std::vector<LogFrame>& frames,
              uint32_t pages_after);

// Appends to the journal `journal` the record that names `super_journal`
// as the super-journal of its transaction, as SQLite writes it at the end
// of a journal of a transaction across several databases.
void NameSuperJournal(const std::string& journal, const std::string& super_journal);

// The command a box's `prompt` gives to run, set off by two blanks on each
// side and beginning with "sqlite3 "; "" where it gives none.
std::string CommandInBox(const std::string& prompt);
// Runs that command as a user types it into a shell; false where the box
// gives none or the command fails.
bool RunCommandOfBox(const std::string& prompt);

}  // namespace kav::testing

#endif  // KAV_TESTS_SUPPORT_LEFTOVERS_H_
