/*
 * Runs the journal-writer program as a child process, with one pipe feeding its standard input and
 * another carrying its standard output back. NextLine splits that output into lines, keeping any
 * partial line in pending_ until it is complete. GoOn sends one newline. Finish closes the input,
 * drains the remaining lines and reaps the child. The destructor kills and reaps a child that is
 * still running.
 */
#include "tests/support/rollback_journal_writer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kav::testing {

RollbackJournalWriter::RollbackJournalWriter(const std::string& mdb, bool no_log) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // The child closes every original pipe end after dup2. Otherwise its own copy of in[1] would
    // keep its standard input from ever reaching end of file.
    for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    // Without no_log, the third argument is already the null pointer that ends the list.
    execl(KAV_ROLLBACK_JOURNAL_WRITER, KAV_ROLLBACK_JOURNAL_WRITER, mdb.c_str(),
          no_log ? "--no-log" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes the child's ends, so a read sees end of file once the child exits.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

RollbackJournalWriter::~RollbackJournalWriter() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

std::string RollbackJournalWriter::NextLine(int seconds) {
  for (;;) {
    // A complete line already buffered is returned before anything more is read.
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    struct pollfd ready = {output_, POLLIN, 0};
    // The timeout is in milliseconds: the default 60 seconds waits 60000 ms.
    const int n = poll(&ready, 1, seconds * 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return "<timed out>";
    char buffer[256];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "<ended>";
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

void RollbackJournalWriter::GoOn() { (void)!write(input_, "\n", 1); }

std::vector<std::string> RollbackJournalWriter::Finish() {
  // End of file on the child's standard input releases any wait for a line.
  close(input_);
  input_ = -1;
  std::vector<std::string> lines;
  // A timeout also ends the loop; the child is then still running and is killed below.
  for (std::string line = NextLine(); line != "<ended>" && line != "<timed out>";
       line = NextLine()) {
    lines.push_back(line);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);  // where it did not end within its time
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return lines;
}

}  // namespace kav::testing
