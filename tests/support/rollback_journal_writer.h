// Test support: kav-rollback-journal-writer (rollback_journal_writer_main.cc
// says what it does) started in a child process, its report lines read as
// they come, and the lines that let it go on sent to it.

#ifndef KAV_TESTS_SUPPORT_ROLLBACK_JOURNAL_WRITER_H_
#define KAV_TESTS_SUPPORT_ROLLBACK_JOURNAL_WRITER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace kav::testing {

class RollbackJournalWriter {
 public:
  // Starts the program on the file `mdb`; with `no_log`, its look for the
  // log waits for GoOn and finds none.
  RollbackJournalWriter(const std::string& mdb, bool no_log);
  // Kills a program that has not finished.
  ~RollbackJournalWriter();
  RollbackJournalWriter(const RollbackJournalWriter&) = delete;
  RollbackJournalWriter& operator=(const RollbackJournalWriter&) = delete;

  // The program's next report line; "<ended>" where it ended first, and
  // "<timed out>" after `seconds` without one.
  std::string NextLine(int seconds = 60);
  // Lets the program go on from where it waits for a line.
  void GoOn();
  // Lets it go on to its end and returns the report lines not yet read.
  std::vector<std::string> Finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace kav::testing

#endif  // KAV_TESTS_SUPPORT_ROLLBACK_JOURNAL_WRITER_H_
