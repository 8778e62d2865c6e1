// The headless runner kav-run-update: its command line, and an exit status
// that tells an update that ended in its failure box from every other end.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/runner.h"

namespace kav::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the runner with `arguments` (as the shell reads them), from `dir`.
CommandOutcome RunRunner(const TempDir& dir, const std::string& arguments) {
  return RunInFolder(dir.path(), KAV_RUN_UPDATE, arguments);
}

TEST(RunUpdateTest, HelpPrintsTheUsageAndAWrongCommandLineGetsItOnStderr) {
  TempDir dir;
  const CommandOutcome help = RunRunner(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: kav-run-update [--trace] PATH\n"));
  EXPECT_THAT(help.out, HasSubstr("Exit status:"));
  EXPECT_THAT(help.err, IsEmpty());
  for (const char* arguments : {"", "--trace", "--bogus KAV.MDB", "-x KAV.MDB", "A.MDB B.MDB"}) {
    SCOPED_TRACE(arguments);
    const CommandOutcome wrong = RunRunner(dir, arguments);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.out, IsEmpty()) << "no update was run";
    EXPECT_EQ(wrong.err, help.out);
  }
}

// The last line `out` holds.
std::string LastLine(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

// 1 only for an update that ended in its failure box, as every error ends
// it, a file refused at open among them; a completed update, a file whose
// version refuses it and a missing workgroup file end with 0.
TEST(RunUpdateTest, ExitsWithOneOnlyWhenTheUpdateEndedInItsFailureBox) {
  TempDir dir, read_only, lone, not_database, two_names, older;
  const std::string mdb = MakeSample(dir);
  // A file marked read-only is refused with the engine's error, after the
  // failure box.
  const std::string refused = MakeSample(read_only);
  ASSERT_EQ(chmod(refused.c_str(), 0444), 0);
  std::ofstream(lone.File("KAV.MDB")) << "";  // without its workgroup file
  // Refused at open: a file that is not a database, and one with a second
  // name.
  const std::string text = MakeSample(not_database);
  std::ofstream(text, std::ios::trunc) << "This is not a database.\n";
  const std::string linked = MakeSample(two_names);
  ASSERT_EQ(link(linked.c_str(), two_names.File("COPY.MDB").c_str()), 0);
  SampleOptions v39;
  v39.version = "v3.9";
  const std::string v39_mdb = MakeSample(older, v39);
  struct Case {
    const char* name;
    std::string path;
    int status;
    const char* last_box;  // in the last line of output
  };
  const Case cases[] = {
      {"completed", mdb, 0, "Database Update completed."},
      {"already updated", mdb, 0, "This database has already been updated"},
      {"missing workgroup file", lone.File("KAV.MDB"), 0, "missing it's MDW file"},
      {"a version other than v4.0", v39_mdb, 0, "This database is v3.9"},
      {"failure box", refused, 1, "read-only"},
      {"not a database", text, 1, " 3343  :  "},
      {"a second name", linked, 1, "(hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOutcome run = RunRunner(dir, "'" + c.path + "'");
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(LastLine(run.out), AllOf(StartsWith("MSGBOX\t"), HasSubstr(c.last_box)));
    EXPECT_EQ(run.out.find(kUpdateFailedText) != std::string::npos, c.status == 1) << run.out;
  }
}

}  // namespace
}  // namespace kav::testing
