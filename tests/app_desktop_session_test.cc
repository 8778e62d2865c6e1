// The tool and the desktop session its windows need: started without one
// it says so in one line and exits with 1 (Qt would abort, advising to
// reinstall it), by the same table of cases that scripts/run's check is
// held to; and it starts on a Wayland session that has no X server beside
// it.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include "tests/support/child_process.h"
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

// Waits up to `seconds` for `done` to hold.
template <typename Condition>
bool Within(int seconds, Condition done) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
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

// Whether something accepts a connection at the Unix socket `path`.
bool Answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answers =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return answers;
}

// Weston, the reference Wayland compositor, on its headless backend, at a
// socket of its own in a runtime folder of its own; ended when it goes.
class HeadlessWayland {
 public:
  static constexpr const char* kSocket = "kav-test-wayland";
  HeadlessWayland() {
    pid_ = Start({"/usr/bin/weston", "--backend=headless-backend.so", "--no-config",
                  std::string("--socket=") + kSocket, "--idle-time=0"},
                 runtime_.path(), {{"XDG_RUNTIME_DIR", runtime_.path()}}, log_.File("out"),
                 log_.File("err"));
  }
  ~HeadlessWayland() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 10);
    }
  }
  HeadlessWayland(const HeadlessWayland&) = delete;
  HeadlessWayland& operator=(const HeadlessWayland&) = delete;

  // Whether it accepts connections, waiting for it up to 10 seconds.
  bool Up() const {
    return pid_ > 0 && Within(10, [this] { return Answers(runtime_.File(kSocket)); });
  }
  const std::string& runtime() const { return runtime_.path(); }
  std::string Log() const { return FileBytes(log_.File("err")); }

 private:
  TempDir runtime_, log_;
  pid_t pid_ = -1;
};

// Debian's Qt chooses its Wayland platform where WAYLAND_DISPLAY is set:
// without the plugin (qt6-wayland, which scripts/install-deps installs)
// the tool aborted.  It shows its first window, the start-up question,
// and a SIGTERM ends it as closing its windows does.
TEST(DesktopSessionTest, TheToolStartsOnAWaylandSessionWithoutAnXServer) {
  ASSERT_TRUE(fs::exists("/usr/bin/weston"))
      << "weston is missing: scripts/install-deps installs it";
  HeadlessWayland wayland;
  ASSERT_TRUE(wayland.Up()) << wayland.Log();
  TempDir dir;
  const pid_t pid = Start({KAV_UPDATE}, dir.path(),
                          {{"WAYLAND_DISPLAY", HeadlessWayland::kSocket},
                           {"XDG_RUNTIME_DIR", wayland.runtime()},
                           // Qt's Wayland client notes each window the
                           // compositor shows.
                           {"QT_LOGGING_RULES", "qt.qpa.wayland=true"}},
                          dir.File("out"), dir.File("err"));
  ASSERT_GT(pid, 0);
  const bool shown = Within(20, [&] {
    return FileBytes(dir.File("err")).find("xdg_toplevel.configure") != std::string::npos ||
           waitpid(pid, nullptr, WNOHANG) != 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
  EXPECT_TRUE(shown && running) << (running ? "no window was shown" : "the tool ended") << "\n"
                                << FileBytes(dir.File("err"));
  if (!running) return;
  kill(pid, SIGTERM);
  const int status = WaitFor(pid, 10);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                             << FileBytes(dir.File("err"));
}

}  // namespace
}  // namespace kav::testing
