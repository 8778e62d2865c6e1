// The sample builder kav-make-sample: its command line.  A command line it
// does not understand, a number of persons that cannot be read among
// them, gets the usage on stderr and status 2, and nothing is written;
// --help prints the usage on stdout.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/runner.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the sample builder with `arguments` (as the shell reads them), from
// `dir`.
CommandOutcome RunMakeSample(const TempDir& dir, const std::string& arguments) {
  return RunInFolder(dir.path(), KAV_MAKE_SAMPLE, arguments);
}

TEST(MakeSampleTest, HelpPrintsTheUsageAndAWrongCommandLineGetsItOnStderr) {
  TempDir dir;
  const CommandOutcome help = RunMakeSample(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: kav-make-sample DIR [--persons N] [--fast-login]\n"));
  EXPECT_THAT(help.out, HasSubstr("--fast-login"));
  EXPECT_THAT(help.err, IsEmpty());
  for (const char* arguments :
       {"", "--persons 5", "sample --persons", "sample --persons abc", "sample --persons 12x",
        "sample --persons ''", "sample --persons -1", "sample --persons +3",
        "sample --persons 99999999999", "sample --bogus", "sample -x", "sample other"}) {
    SCOPED_TRACE(arguments);
    const CommandOutcome wrong = RunMakeSample(dir, arguments);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.out, IsEmpty());
    EXPECT_EQ(wrong.err, help.out);
    EXPECT_THAT(Names(dir.path()), IsEmpty()) << "something was written";
  }
}

TEST(MakeSampleTest, WritesTheSampleWithTheNumberOfPersonsGiven) {
  TempDir dir;
  struct Case {
    const char* arguments;
    int persons;
  };
  for (const Case& c : {Case{"sample --fast-login", 20}, Case{"--persons 0 sample --fast-login", 0},
                        Case{"sample --persons 7 --fast-login", 7}}) {
    SCOPED_TRACE(c.arguments);
    const CommandOutcome run = RunMakeSample(dir, c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sample/KAV.MDB\n");
    EXPECT_EQ(Version(dir.File("sample/KAV.MDB")), "v4.0");
    dao::Database db = OpenForCheck(dir.File("sample/KAV.MDB"));
    EXPECT_EQ(Rows(db, "SELECT p_id FROM tbl_kav_persons").size(), static_cast<size_t>(c.persons));
    db.Close();
    EXPECT_TRUE(fs::is_regular_file(dir.File("sample/wine/system.reg")));
  }
}

}  // namespace
}  // namespace kav::testing
