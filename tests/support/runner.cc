/*
 * Starts KAV_RUN_UPDATE in a child whose standard output goes into a pipe, setting the options'
 * environment variables and file size limit only in the child before exec. Finish reads that
 * output until end of file or the deadline and kills the child on timeout. It then reaps the child
 * and turns the output and status into a RunnerResult. BoxPrompts, ExpectedExitStatus and
 * PromptsOf read that result, and RunInFolder runs a shell command with its output captured
 * through temporary files.
 */
#include "tests/support/runner.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tests/support/harness.h"

#include "tests/support/files.h"

namespace kav::testing {

RunnerProcess::RunnerProcess(const std::string& mdb, const RunnerOptions& options)
    : seconds_(options.seconds) {
  int out[2] = {options.pipe[0], options.pipe[1]};
  // A pipe given in the options is used as it is; if a new one cannot be made, pid_ stays -1 and
  // Finish reports "not started".
  if (out[0] < 0 && pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.file_size_limit > 0) {
      const struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
      // Soft and hard limits are both set, so the runner cannot raise its own limit.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The runner meets SIGXFSZ as a user's shell would give it: not ignored.
    signal(SIGXFSZ, SIG_DFL);
    execl(KAV_RUN_UPDATE, KAV_RUN_UPDATE, mdb.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // On a failed fork the read end is closed too and pid_ stays -1.
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  output_ = out[0];
}

RunnerProcess::~RunnerProcess() {
  // A runner whose Finish was not called is still waited for, up to its time, and reaped.
  if (pid_ > 0) Finish();
}

RunnerResult RunnerProcess::Finish() {
  RunnerResult result;
  if (pid_ < 0) {
    result.ending = "not started";
    return result;
  }
  // The deadline is fixed once; each poll waits only what is left, so 120 s with 30 s gone waits
  // 90000 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  std::string text;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd ready = {output_, POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // A poll timeout loops back, so the deadline check above ends the loop.
    if (n <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file: every write end of the pipe has closed.
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (timed_out) kill(pid_, SIGKILL);
  close(output_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.prompts = BoxPrompts(text);
  // Timeout is checked first, so a killed runner reads as "timed out" and not as the kill's
  // signal.
  if (timed_out) {
    result.ending = "timed out";
  } else if (WIFSIGNALED(status)) {
    result.ending = "signal " + std::to_string(WTERMSIG(status));
  } else {
    result.ending = "exit " + std::to_string(WEXITSTATUS(status));
  }
  return result;
}

RunnerResult RunRunner(const std::string& mdb, const RunnerOptions& options) {
  return RunnerProcess(mdb, options).Finish();
}

std::vector<std::string> BoxPrompts(const std::string& text, std::string* other) {
  std::vector<std::string> prompts;
  for (size_t at = 0; at < text.size();) {
    // If no newline is left, the rest is taken as the last line: "a\nMSGBOX\tx\tHi" gives the
    // prompt "Hi" and "a" as another line.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("MSGBOX\t")) {
      prompts.push_back(line.substr(line.rfind('\t') + 1));
    } else if (other != nullptr) {
      *other += line + "\n";
    }
    at = end + 1;
  }
  return prompts;
}

int ExpectedExitStatus(const std::vector<std::string>& prompts) {
  return std::find(prompts.begin(), prompts.end(), kUpdateFailedText) != prompts.end() ? 1 : 0;
}

std::vector<std::string> PromptsOf(const RunnerResult& run) {
  std::vector<std::string> prompts = run.prompts;
  // A failure box with "exit 1" adds nothing; a "timed out" ending adds "<timed out>".
  if (run.ending != "exit " + std::to_string(ExpectedExitStatus(run.prompts))) {
    prompts.push_back("<" + run.ending + ">");
  }
  return prompts;
}

CommandOutcome RunInFolder(const std::string& dir, const std::string& program,
                           const std::string& arguments) {
  const std::string out = dir + "/.out", err = dir + "/.err";
  // arguments are left unquoted, so the shell splits them.
  const std::string command =
      "cd '" + dir + "' && '" + program + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  CommandOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = FileBytes(out);
  outcome.err = FileBytes(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return outcome;
}

}  // namespace kav::testing
