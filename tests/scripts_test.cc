// The commands of scripts/: what scripts/run does with and without a
// desktop session, and what scripts/build builds.  Each runs the real script
// in a copy of the project's folder whose other scripts, tools and cmake
// are stand-ins that only write down how they were called, so nothing is
// installed, built or started.

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/desktop_sessions.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  int status = -1;     // the exit status
  std::string output;  // stdout and stderr
};

Outcome Shell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A copy of the project's folder for one script: the script itself, and
// stand-ins that append "NAME ARGUMENTS" to calls.txt.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.File("scripts"));
    fs::create_directories(folder.File("bin"));
  }

  void CopyScript(const std::string& name) {
    fs::copy_file(std::string(KAV_SOURCE_DIR) + "/scripts/" + name, folder.File("scripts/" + name));
  }

  // A stand-in at `path` (in the copy) that notes its call as `name`, then
  // runs `more`.
  void StandIn(const std::string& path, const std::string& name, const std::string& more = "") {
    const std::string file = folder.File(path);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "#!/usr/bin/env bash\necho \"" << name << " $*\" >> '"
                        << folder.File("calls.txt") << "'\n"
                        << more;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  }

  // Runs scripts/`script` of the copy with `environment` (assignments for
  // env, after DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and QT_QPA_PLATFORM
  // are removed), the stand-ins of bin/ first on PATH.
  Outcome Run(const std::string& script, const std::string& environment,
              const std::string& arguments = "") {
    return Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM PATH='" +
                 folder.File("bin") + "':\"$PATH\" " + environment + " '" +
                 folder.File("scripts/" + script) + "' " + arguments);
  }

  std::vector<std::string> Calls() { return Lines(folder.File("calls.txt")); }

  TempDir folder;
};

// The environment of `c` as assignments for env, each value quoted.
std::string Assignments(const DesktopCase& c) {
  std::string text;
  for (const auto& [name, value] : c.environment) text += " " + name + "='" + value + "'";
  return text;
}

// The table of desktop sessions is the one the tool's own check is held to
// (app_desktop_session_test.cc).
TEST_F(ScriptsTest, RunSaysThatItNeedsADesktopSessionThatAnswersBeforeItDoesAnything) {
  CopyScript("run");
  StandIn("scripts/install-deps", "install-deps");
  StandIn("scripts/build", "build");
  // The sample builder writes the files run looks for; the tool notes the
  // prefix and the folder it starts in.
  StandIn("build/tools/kav-make-sample", "kav-make-sample",
          "mkdir -p \"$1/wine\" && touch \"$1/KAV.MDB\" \"$1/KAV.mdw\" \"$1/wine/system.reg\"\n");
  StandIn("build/app/kav-update", "kav-update",
          "echo \"in $(basename \"$PWD\") with $(basename \"$WINEPREFIX\")\" >> '" +
              folder.File("calls.txt") + "'\n");
  const DesktopSessions sessions;
  ASSERT_TRUE(sessions.ready());
  for (const DesktopCase& c : sessions.cases()) {
    SCOPED_TRACE(c.Describe());
    fs::remove(folder.File("calls.txt"));
    fs::remove_all(folder.File("sample"));
    const Outcome outcome = Run("run", Assignments(c));
    if (c.expected != DesktopCase::kGoesOn) {
      EXPECT_NE(outcome.status, 0);
      EXPECT_THAT(outcome.output, StartsWith(std::string("scripts/run: ") + kNeedsDesktop));
      EXPECT_THAT(outcome.output, HasSubstr(c.expected == DesktopCase::kNoDisplay ? kNamesNoDisplay
                                            : c.expected == DesktopCase::kUnreachable
                                                ? kCannotBeReached
                                                : "neither DISPLAY nor WAYLAND_DISPLAY is set"));
      for (const std::string& named : c.named) EXPECT_THAT(outcome.output, HasSubstr(named));
      EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1)
          << "not one line";
      EXPECT_THAT(Calls(), IsEmpty());
      EXPECT_FALSE(fs::exists(folder.File("sample")));
      continue;
    }
    // It says in one line what it does, and how long the first build takes;
    // only the tool, the sample builder and the headless runner are built.
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_THAT(outcome.output,
                StartsWith("scripts/run: installs what is missing, builds the tool"));
    EXPECT_THAT(outcome.output, HasSubstr("the first build takes a minute or two"));
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    EXPECT_THAT(outcome.output, Not(HasSubstr(kNeedsDesktop)));
    EXPECT_THAT(Calls(),
                ElementsAre("install-deps ",
                            "build --target kav-update --target kav-make-sample --target "
                            "kav-run-update build",
                            "kav-make-sample sample", "kav-update ", "in sample with wine"));
  }
}

TEST_F(ScriptsTest, BuildBuildsTheTargetsItIsGivenAndElseEverything) {
  CopyScript("build");
  StandIn("bin/cmake", "cmake");
  StandIn("bin/nproc", "nproc", "echo 4\n");
  struct Case {
    const char* arguments;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"",
       {"cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo", "nproc ",
        "cmake --build build -j4"}},
      // As scripts/test builds.
      {"build-asan -DKAV_SANITIZE=ON -DKAV_WERROR=ON",
       {"cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_SANITIZE=ON "
        "-DKAV_WERROR=ON",
        "nproc ", "cmake --build build-asan -j4"}},
      // As scripts/run builds.
      {"--target kav-update --target kav-make-sample --target kav-run-update build",
       {"cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo", "nproc ",
        "cmake --build build -j4 --target kav-update kav-make-sample kav-run-update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    fs::remove(folder.File("calls.txt"));
    Outcome outcome = Run("build", "", c.arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(Calls(), c.calls);
  }
  // A --target without its name is refused.
  fs::remove(folder.File("calls.txt"));
  Outcome outcome = Run("build", "", "--target");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_THAT(Calls(), IsEmpty());
}

// On a machine that has none of them, install-deps installs every package
// the tool and its tests need: Qt's Wayland plugin among them, without which
// the tool aborts on a Wayland session, and the Wayland compositor the
// tests start it on.
TEST_F(ScriptsTest, InstallDepsInstallsWhatIsMissingTheWaylandPluginAmongIt) {
  CopyScript("install-deps");
  StandIn("bin/dpkg-query", "dpkg-query", "exit 1\n");  // nothing is installed
  StandIn("bin/apt-get", "apt-get");
  StandIn("bin/sudo", "sudo", "exec \"$@\"\n");
  // Both locales are there already.
  StandIn("bin/locale", "locale", "printf 'C\\nde_DE.utf8\\nde_DE.iso88591\\n'\n");
  StandIn("bin/localedef", "localedef");
  const Outcome outcome = Run("install-deps", "");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  std::vector<std::string> installs;
  for (const std::string& call : Calls()) {
    if (call.starts_with("apt-get install")) installs.push_back(call + " ");
  }
  ASSERT_EQ(installs.size(), 1u) << ::testing::PrintToString(Calls());
  for (const char* package : {"qt6-base-dev", "qt6-wayland", "weston", "libgtest-dev"}) {
    EXPECT_THAT(installs[0], HasSubstr(std::string(" ") + package + " ")) << package;
  }
  EXPECT_THAT(Calls(), Not(Contains(StartsWith("localedef"))));
}

// The include check passes on the project's sources, and fails, naming the
// file, for an include that goes up a layer (from a source, too, above the
// layer of its header) or into the engine's private headers from outside
// it, and for a file that no layer holds.
TEST_F(ScriptsTest, CheckIncludesRefusesAnIncludeThatGoesUp) {
  CopyScript("check-includes");
  for (const char* layer : {"app", "platform", "stages", "update"}) {
    fs::copy(std::string(KAV_SOURCE_DIR) + "/" + layer, folder.File(layer),
             fs::copy_options::recursive);
  }
  Outcome outcome = Run("check-includes", "");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  struct Case {
    const char* file;
    const char* line;
    const char* complaint;
  };
  const Case cases[] = {
      {"platform/dao/internal/sqlite.h", "#include \"platform/dao/internal/schema.h\"",
       "platform/dao/internal/sqlite.h includes platform/dao/internal/schema.h, a layer above it"},
      {"platform/dao/value.cc", "#include \"platform/dao/dao.h\"",
       "platform/dao/value.cc includes platform/dao/dao.h, a layer above it"},
      {"stages/stage.cc", "#include \"update/update.h\"",
       "stages/stage.cc includes update/update.h, a layer above it"},
      {"app/frm_start.cc", "#include \"platform/dao/internal/catalog.h\"",
       "which is the engine's own"},
      {"platform/new_topic.cc", "", "platform/new_topic.cc: in no layer"},
      // A source is in the layer of its header, below the public calls.
      {"platform/dao/database.cc", "#include \"platform/dao/internal/execute.h\"",
       "platform/dao/database.cc includes platform/dao/internal/execute.h, a layer above it"},
      {"platform/dao/new_topic.cc", "", "platform/dao/new_topic.cc: in no layer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder.File(c.file);
    const std::string before = FileBytes(path);
    std::ofstream(path, std::ios::app) << c.line << "\n";
    outcome = Run("check-includes", "");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.output, HasSubstr(c.complaint));
    if (before.empty()) {
      fs::remove(path);
    } else {
      std::ofstream(path, std::ios::trunc) << before;
    }
  }
  EXPECT_EQ(Run("check-includes", "").status, 0);
}

}  // namespace
}  // namespace kav::testing
