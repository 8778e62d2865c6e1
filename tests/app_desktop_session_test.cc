// The tool and the desktop session its windows need: started without one
// it says so in one line and exits with 1 (Qt would abort, advising to
// reinstall it), by the same table of cases that scripts/run's check is
// held to.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/desktop_session.h"
#include "tests/support/desktop_sessions.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"

extern char** environ;

namespace kav::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The variables that choose a desktop session, which a child gets only
// where a test gives them.
constexpr const char* kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                             "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};

// Starts `program` in `dir` with this process's environment less the
// session's variables, plus `environment`; its stdout and stderr go to the
// files `out` and `err`.  Returns its pid, or -1.
pid_t Start(const std::vector<std::string>& program, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& environment,
            const std::string& out, const std::string& err) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool session = false;
    for (const char* name : kSessionVariables) {
      session = session || var.starts_with(std::string(name) + "=");
    }
    if (!session) env.push_back(var);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  for (const std::string& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for the child `pid` to end and returns its wait
// status; kills it and returns -1 where it has not ended by then.
int WaitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The environment of `c` as the tool's check reads it.
std::string WhyNoDesktopSessionFor(const DesktopCase& c) {
  return WhyNoDesktopSession([&c](const char* name) { return c.Value(name); });
}

TEST(DesktopSessionTest, TheToolChecksAsScriptsRunDoes) {
  const DesktopSessions sessions;
  ASSERT_TRUE(sessions.ready());
  for (const DesktopCase& c : sessions.cases()) {
    SCOPED_TRACE(c.Describe());
    const std::string why = WhyNoDesktopSessionFor(c);
    if (c.expected == DesktopCase::kGoesOn) {
      EXPECT_THAT(why, IsEmpty());
      continue;
    }
    EXPECT_THAT(why, StartsWith(kNeedsDesktop));
    EXPECT_THAT(why,
                HasSubstr(c.expected == DesktopCase::kNoDisplay     ? kNamesNoDisplay
                          : c.expected == DesktopCase::kUnreachable ? kCannotBeReached
                                                                    : "neither DISPLAY nor "
                                                                      "WAYLAND_DISPLAY is set"));
    for (const std::string& named : c.named) EXPECT_THAT(why, HasSubstr(named));
  }
}

// The tool started without a desktop session says why in one line on
// stderr, and exits with 1: no abort, and nothing else.
TEST(DesktopSessionTest, StartedWithoutOneTheToolSaysSoAndExitsWithOne) {
  const DesktopSessions sessions;
  ASSERT_TRUE(sessions.ready());
  TempDir dir;
  int refused = 0;
  for (const DesktopCase& c : sessions.cases()) {
    if (c.expected == DesktopCase::kGoesOn) continue;
    SCOPED_TRACE(c.Describe());
    ++refused;
    const pid_t pid =
        Start({KAV_UPDATE}, dir.path(), c.environment, dir.File("out"), dir.File("err"));
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_EQ(FileBytes(dir.File("err")), "kav-update: " + WhyNoDesktopSessionFor(c) + "\n");
    EXPECT_THAT(FileBytes(dir.File("out")), IsEmpty());
  }
  EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace kav::testing
