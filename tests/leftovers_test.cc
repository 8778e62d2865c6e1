// What a cut-off process leaves beside the database or its workgroup file:
// logs and journals of this tool's runs and of other programs, paired with
// the states of the file a user may put beside them; a FIFO in a leftover's
// place; a file in WAL mode that is refused; and the copies a leftover is
// tried on.  The runner meets each as a user would, in a process of its
// own, under a time limit and a file-size limit, so that a hang or a file
// grown without end fails the test instead of stopping the run or filling
// the disk.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/dao_fixture.h"
#include "tests/support/dump.h"
#include "tests/support/files.h"
#include "tests/support/harness.h"
#include "tests/support/leftovers.h"
#include "tests/support/open_hook.h"
#include "tests/support/runner.h"
#include "tests/support/runs.h"
#include "tests/support/small_disk.h"
#include "tests/support/stage_checks.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Enough for any file these tests make, and far below what a file grown by
// a size no state can have would take.
constexpr off_t kFileSizeLimit = off_t{256} << 20;

RunnerOptions Limited(std::vector<std::pair<std::string, std::string>> environment = {}) {
  RunnerOptions options;
  options.environment = std::move(environment);
  options.file_size_limit = kFileSizeLimit;
  options.seconds = 60;
  return options;
}

// Another program's data transaction that changes values in place, cut
// off after its changes reached the file: SQLite has synced its journal,
// and the journal holds no copy of the file's first page, which the
// transaction did not change.
const char* const kCutOffInPlace =
    "PRAGMA cache_size = 5; BEGIN; "
    "UPDATE tbl_kav_persons_quals SET pq_qual_risk_type = 'XX' WHERE pq_id <= 3000";

// Another program's commits in WAL mode, left in its log.
const char* const kLoggedCommit =
    "PRAGMA journal_mode=WAL; "
    "UPDATE tbl_kav_persons_quals SET pq_qual_risk_type = 'XX' WHERE pq_id <= 3000";

// Leaves another program's log of one commit beside the file, the file in
// WAL mode.
void LeaveLog(const std::string& mdb) {
  CutOff(mdb, kLoggedCommit);
  ASSERT_GT(fs::file_size(mdb + "-wal"), 0u);
}

// As CutOff, but the cut-off program first runs `first`, after which the
// file is copied to `before`, then `last`, in which it is cut off.
void CutOffAfter(const std::string& mdb, const std::string& first, const std::string& before,
                 const std::string& last) {
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(mdb.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(1);
    std::error_code error;
    fs::copy_file(mdb, before, fs::copy_options::overwrite_existing, error);
    if (error) _exit(2);
    _exit(sqlite3_exec(db, last.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first << " / " << last;
}

// ---------------------------------------------------------------------------
// The one rule, pair by pair.

// What a cut-off process left: the file before the transaction it was cut
// off in, the file as it left it, the files it left beside it (by suffix),
// and the file as SQLite's own recovery of the pair leaves it.
struct Leftover {
  std::string before;
  std::string very;
  std::map<std::string, std::string> beside;
  std::string recovered;
  std::string workgroup;  // the workgroup file the database belongs to
  std::string named;      // the suffix of the leftover a refusal names
  // Where set, the journal is given the record of a super-journal naming
  // the workgroup file beside the database, wherever the pair is put.
  bool names_workgroup = false;
};

// The file `bytes` with `beside` as SQLite's recovery leaves it: a plain
// connection that can write reads the file, which plays a journal back,
// and closes it, which merges a log into the file.
std::string Recovered(const std::string& bytes, const std::map<std::string, std::string>& beside) {
  TempDir scratch;
  const std::string mdb = scratch.File("KAV.MDB");
  WriteBytes(mdb, bytes);
  for (const auto& [suffix, content] : beside) {
    if (suffix != "-shm") WriteBytes(mdb + suffix, content);
  }
  EXPECT_EQ(dao_test::SqliteError(mdb, "PRAGMA quick_check"), "");
  return FileBytes(mdb);
}

// Takes what lies beside `mdb` (but the engine's own record, which goes
// with the log only).
std::map<std::string, std::string> Beside(const std::string& mdb) {
  std::map<std::string, std::string> out;
  for (const char* suffix : {"-wal", "-journal", "-shm", "-base"}) {
    if (fs::exists(mdb + suffix)) out[suffix] = FileBytes(mdb + suffix);
  }
  return out;
}

constexpr int kTablePersons = 2000;

// The leftover named by `named` ("-wal" or "-journal") that `cut_off`
// leaves beside a fresh sample `mdb`, cut off by it in a transaction; it
// copies the file to `before` where that transaction does not begin on the
// sample as it is.
Leftover Made(
    const char* named,
    const std::function<void(const std::string& mdb, const std::string& before)>& cut_off) {
  TempDir dir;
  const std::string mdb = MakeSample(dir, Persons(kTablePersons));
  const std::string before = dir.File("before");
  fs::copy_file(mdb, before);
  cut_off(mdb, before);
  Leftover out;
  out.workgroup = FileBytes(dir.File("KAV.mdw"));
  out.before = FileBytes(before);
  out.very = FileBytes(mdb);
  out.beside = Beside(mdb);
  EXPECT_TRUE(out.beside.contains(named)) << "nothing was left beside the file";
  out.recovered = Recovered(out.very, out.beside);
  out.named = named;
  return out;
}

// A run of this tool killed after `lines` lines of its trace, after it has
// merged its log into the file at least once where `merged`, else before.
Leftover KilledRun(size_t lines, bool merged) {
  Leftover out = Made("-wal", [&](const std::string& mdb, const std::string&) {
    EXPECT_EQ(RunAndKillAfter(mdb, lines), "") << "not killed at " << lines;
  });
  // The switch to WAL mode changes the first page's header alone.
  EXPECT_EQ(out.very.substr(100) != out.before.substr(100), merged);
  EXPECT_TRUE(out.beside.contains("-base"));
  return out;
}

// Another program's transaction cut off, in its normal or in exclusive
// locking mode; in exclusive mode after two commits, which raise the
// change counter once between them.
Leftover CutOffJournal(bool exclusive) {
  Leftover out = Made("-journal", [&](const std::string& mdb, const std::string& before) {
    CutOffAfter(mdb,
                exclusive ? "PRAGMA locking_mode=EXCLUSIVE; "
                            "UPDATE tbl_kav_persons SET p_agency = 'T1' WHERE p_id = 2; "
                            "UPDATE tbl_kav_courses SET course_title = 'T2' WHERE rowid = 1"
                          : "SELECT 1",
                before, kCutOffInPlace);
  });
  EXPECT_NE(out.very, out.before) << "nothing of the transaction reached the file";
  return out;
}

// Another program's commit in WAL mode, left in its log.
Leftover OtherProgramsLog() {
  return Made("-wal", [](const std::string& mdb, const std::string&) { LeaveLog(mdb); });
}

// A program that vacuums the file in WAL mode, merges its log into the
// file, commits once more and is cut off: its log starts afresh after the
// merge and holds that commit only, on a file that the vacuum made
// smaller.
Leftover VacuumedLog() {
  return Made("-wal", [](const std::string& mdb, const std::string& before) {
    dao_test::Sqlite(mdb, "DELETE FROM tbl_kav_persons_quals WHERE pq_id % 2 = 0");
    CutOffAfter(mdb, "PRAGMA journal_mode=WAL; VACUUM; PRAGMA wal_checkpoint;", before,
                "UPDATE tbl_kav_persons_quals SET pq_qual_risk_type = 'XX' WHERE pq_id <= 3000");
  });
}

// The journal of `journal`, naming a super-journal: the workgroup file.
// SQLite's recovery would delete that file, so the pair's "after" states
// start from the recovery of the journal without it.
Leftover NamingSuperJournal(Leftover journal) {
  journal.names_workgroup = true;
  return journal;
}

// A log of pages of 1,024 bytes beside a file of pages of 4,096: another
// program's log of the file after it was rebuilt with the smaller pages.
Leftover LogOfAnotherPageSize() {
  TempDir dir, small_dir;
  const std::string mdb = MakeSample(dir, Persons(kTablePersons));
  const std::string small = small_dir.File("KAV.MDB");
  fs::copy_file(mdb, small);
  dao_test::Sqlite(small, "PRAGMA page_size = 1024; VACUUM");
  LeaveLog(small);
  Leftover out;
  out.workgroup = FileBytes(dir.File("KAV.mdw"));
  out.before = out.very = out.recovered = FileBytes(mdb);
  out.beside = {{"-wal", FileBytes(small + "-wal")}};
  out.named = "-wal";
  return out;
}

// Another program's commit number `n` on the file: it changes values in
// two tables and the file's header.
std::string LaterCommit(int n) {
  const std::string mark = std::to_string(n);
  return "BEGIN; UPDATE tbl_kav_persons SET p_first_name = p_first_name || '" + mark +
         "'; UPDATE tbl_kav_persons_quals SET pq_comments = ifnull(pq_comments, '') || '" + mark +
         "'; PRAGMA user_version = " + mark + "; COMMIT";
}

// `bytes` with `sql` run on them by another program.
std::string Changed(const std::string& bytes, const std::string& sql) {
  TempDir scratch;
  const std::string mdb = scratch.File("KAV.MDB");
  WriteBytes(mdb, bytes);
  dao_test::Sqlite(mdb, sql);
  EXPECT_FALSE(fs::exists(mdb + "-wal") || fs::exists(mdb + "-journal"));
  return FileBytes(mdb);
}

enum class State { kVery, kBefore, kAfterOne, kAfterThree, kEditedEqualCounter, kWalMode };

const char* NameOf(State state) {
  switch (state) {
    case State::kVery:
      return "the very file the leftover was left on";
    case State::kBefore:
      return "a copy from before the leftover's transaction";
    case State::kAfterOne:
      return "a copy from after it with one later commit";
    case State::kAfterThree:
      return "a copy from after it with three later commits";
    case State::kEditedEqualCounter:
      return "a copy edited elsewhere with the very file's change counter";
    case State::kWalMode:
      return "a copy in WAL mode";
  }
  return "";
}

// The file in `state` for the leftover `left`.
std::string StateBytes(const Leftover& left, State state) {
  switch (state) {
    case State::kVery:
      return left.very;
    case State::kBefore:
      return left.before;
    case State::kAfterOne:
      return Changed(left.recovered, LaterCommit(1));
    case State::kAfterThree:
      return Changed(left.recovered, LaterCommit(1) + ";" + LaterCommit(2) + ";" + LaterCommit(3));
    case State::kEditedEqualCounter: {
      // The edit raises the change counter; it is set back to the very
      // file's, as a program in exclusive locking mode, or one whose
      // commits leave the first page alone, would leave it.
      std::string edited = Changed(left.before, LaterCommit(1));
      for (const size_t at : {size_t{24}, size_t{92}}) {
        PutBigEndian32(edited, at, BigEndian32(left.very, 24));
      }
      return edited;
    }
    case State::kWalMode:
      return Changed(left.before, "PRAGMA journal_mode=WAL");
  }
  return {};
}

// Puts the file `bytes` and `left`'s files into `dir`; returns the path of
// the database.
std::string PutPair(const TempDir& dir, const std::string& bytes, const Leftover& left,
                    bool with_leftover = true) {
  const std::string mdb = dir.File("KAV.MDB");
  WriteBytes(dir.File("KAV.mdw"), left.workgroup);
  if (!with_leftover) {
    WriteBytes(mdb, bytes);
    return mdb;
  }
  WriteBytes(mdb, bytes);
  for (const auto& [suffix, content] : left.beside) WriteBytes(mdb + suffix, content);
  if (left.names_workgroup) NameSuperJournal(mdb + "-journal", dir.File("KAV.mdw"));
  return mdb;
}

// Every file in `dir`, with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : Names(dir)) out[name] = FileBytes(dir + "/" + name);
  return out;
}

enum Outcome { kUpdated, kRefused };

// One rule holds for every pair of a file state and a leftover: either the
// leftover is shown to lose nothing of the file as it stands, and the run
// is a clean update of the file with the leftover played in, or it is
// refused, naming the leftover, and every file stays byte for byte, with
// nothing new beside it.  This tool's own log is shown to belong by the
// record the engine keeps beside it, also beside the file it began on in
// either journal mode; another program's journal where playing it changes
// nothing; nothing else.
TEST(LeftoverProofTest, EveryPairIsACleanUpdateOrARefusalByteForByte) {
  // The runner's trace, one line per engine call: where to kill it.
  const std::vector<std::string> trace = [] {
    TempDir dir;
    const std::string mdb = MakeSample(dir, Persons(kTablePersons));
    TraceRecorder recorder(true);
    EXPECT_THAT(RunHere(mdb), ElementsAre(kCompleted));
    CloseDriverDatabase();
    return recorder.lines();
  }();
  // A hundred calls before the version stamp's open: the last stage runs,
  // the end's merge has not begun.  The runner runs on a little while its
  // output is read, and a kill at the stamp itself could come after it.
  const size_t end = static_cast<size_t>(
      std::find(trace.rbegin(), trace.rend(), "CALL\tOpenDatabase").base() - trace.begin() - 100);
  struct Row {
    const char* name;
    std::function<Leftover()> make;
    Outcome very, before, after_one, after_three, edited, wal;
  };
  const Row rows[] = {
      {"this tool's log, killed early", [] { return KilledRun(200, false); },  //
       kUpdated, kUpdated, kRefused, kRefused, kRefused, kUpdated},
      {"this tool's log, killed after a merge", [&] { return KilledRun(end * 4 / 10, true); },
       kUpdated, kRefused, kRefused, kRefused, kRefused, kRefused},
      {"this tool's log, killed just before the end", [&] { return KilledRun(end, true); },
       kUpdated, kRefused, kRefused, kRefused, kRefused, kRefused},
      {"another program's journal", [] { return CutOffJournal(false); },  //
       kRefused, kUpdated, kRefused, kRefused, kRefused, kUpdated},
      {"another program's journal in exclusive locking mode", [] { return CutOffJournal(true); },
       kRefused, kUpdated, kRefused, kRefused, kRefused, kUpdated},
      {"another program's log", OtherProgramsLog,  //
       kRefused, kRefused, kRefused, kRefused, kRefused, kRefused},
      {"the log of a program that vacuumed and merged", VacuumedLog,  //
       kRefused, kRefused, kRefused, kRefused, kRefused, kRefused},
      {"a journal that names a super-journal",
       [] { return NamingSuperJournal(CutOffJournal(false)); },  //
       kRefused, kRefused, kRefused, kRefused, kRefused, kRefused},
      {"a log of another page size", LogOfAnotherPageSize,  //
       kRefused, kRefused, kRefused, kRefused, kRefused, kRefused},
  };
  for (const Row& row : rows) {
    const Leftover left = row.make();
    const std::pair<State, Outcome> cells[] = {
        {State::kVery, row.very},
        {State::kBefore, row.before},
        {State::kAfterOne, row.after_one},
        {State::kAfterThree, row.after_three},
        {State::kEditedEqualCounter, row.edited},
        {State::kWalMode, row.wal},
    };
    for (const auto& [state, expected] : cells) {
      SCOPED_TRACE(std::string(row.name) + ", " + NameOf(state));
      const std::string bytes = StateBytes(left, state);
      TempDir dir;
      const std::string mdb = PutPair(dir, bytes, left);
      const std::map<std::string, std::string> files = Files(dir.path());
      // What a clean update of the pair gives: SQLite's recovery of it, on
      // a copy, updated with nothing beside it.
      std::vector<std::string> clean;
      if (expected == kUpdated) {
        TempDir clean_dir;
        const std::string clean_mdb =
            PutPair(clean_dir, Recovered(bytes, left.beside), left, /*with_leftover=*/false);
        EXPECT_THAT(RunRunner(clean_mdb, Limited()).prompts, ElementsAre(kCompleted));
        clean = DumpDatabase(clean_mdb);
      }
      // A log is refused before anything is copied, by what it holds: a
      // copy would meet a temporary folder that is no folder, and say so.
      TempDir tmp;
      const bool refused_log = expected == kRefused && left.named == "-wal";
      if (refused_log) WriteBytes(tmp.File("no-folder"), "");
      const RunnerResult run =
          RunRunner(mdb, Limited({{"TMPDIR", refused_log ? tmp.File("no-folder") : tmp.path()}}));
      if (expected == kUpdated) {
        if (run.prompts != std::vector<std::string>{kCompleted}) {
          ADD_FAILURE() << "not updated: " << ::testing::PrintToString(run.prompts) << run.ending;
          continue;
        }
        EXPECT_EQ(DumpDifference(clean, DumpDatabase(mdb)), "");
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"KAV.MDB", "KAV.mdw"}));
        continue;
      }
      if (run.prompts.size() != 2u) {
        ADD_FAILURE() << "not refused: " << ::testing::PrintToString(run.prompts) << run.ending;
        continue;
      }
      EXPECT_EQ(run.prompts[0], kUpdateFailedText);
      EXPECT_THAT(run.prompts[1],
                  AllOf(StartsWith(" 3343  :  "), HasSubstr("'" + mdb + left.named + "'"),
                        Not(HasSubstr("does not belong"))));
      EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
    }
  }
}

// Logs whose every frame holds what the file holds at that page: the log
// of a merge cut off before its end.  Such a log loses nothing where it
// leaves the file as long as it is, and is played; where its last commit
// cuts off pages of the file that hold anything, played, it would lose
// them, and where its pages have another size than the file's, SQLite
// would read them as the file's: both are refused, saying why, and the
// file and the log stay as they were.
TEST(LeftoverProofTest, LogOfTheFilesOwnPagesIsPlayedUnlessItCutsOffOrResizesThem) {
  struct Case {
    const char* name;
    uint32_t page_size;
    uint32_t kept;        // pages of the file the commit keeps; 0: all
    const char* refusal;  // in the box; nullptr: played
  };
  const Case cases[] = {
      {"its own pages, the file as long", 4096, 0, nullptr},
      {"its own pages, the file cut short by the commit", 4096, 8, "nothing shows that it belongs"},
      {"the file's bytes in pages of 1,024", 1024, 0, "pages of 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string mdb = MakeSample(dir, Persons(50));
    const std::string file = FileBytes(mdb);
    const uint32_t file_pages = static_cast<uint32_t>(file.size() / c.page_size);
    const uint32_t kept = c.kept == 0 ? file_pages : c.kept;
    std::vector<LogFrame> frames;
    for (uint32_t page = 1; page <= kept; ++page) {
      frames.push_back({page, file.substr(size_t{page - 1} * c.page_size, c.page_size)});
    }
    WriteLog(mdb + "-wal", c.page_size, frames, kept);
    const std::map<std::string, std::string> files = Files(dir.path());
    const RunnerResult run = RunRunner(mdb, Limited());
    if (c.refusal == nullptr) {
      EXPECT_THAT(run.prompts, ElementsAre(kCompleted)) << run.ending;
      continue;
    }
    ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
    EXPECT_THAT(run.prompts[1], AllOf(StartsWith(" 3343  :  "), HasSubstr("'" + mdb + "-wal'"),
                                      HasSubstr(c.refusal)));
    EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
  }
}

// The command a refusal gives for the case where no backup was restored,
// run exactly as the box gives it, makes SQLite play the leftover back;
// the next run is then a clean update of the file as SQLite's recovery
// leaves it: the cut-off transaction undone, or the logged commits in.
TEST(RemedyTest, TheCommandTheBoxGivesLeadsToACleanUpdate) {
  struct Case {
    const char* name;
    std::function<Leftover()> make;
  };
  const Case cases[] = {
      {"another program's journal", [] { return CutOffJournal(false); }},
      {"another program's journal in exclusive locking mode", [] { return CutOffJournal(true); }},
      {"another program's log", OtherProgramsLog},
      {"the log of a program that vacuumed and merged", VacuumedLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Leftover left = c.make();
    TempDir clean_dir, dir;
    const std::string clean_mdb =
        PutPair(clean_dir, Recovered(left.very, left.beside), left, /*with_leftover=*/false);
    ASSERT_THAT(RunRunner(clean_mdb, Limited()).prompts, ElementsAre(kCompleted));
    const std::string mdb = PutPair(dir, left.very, left);
    const RunnerResult refused = RunRunner(mdb, Limited());
    ASSERT_EQ(refused.prompts.size(), 2u) << ::testing::PrintToString(refused.prompts);
    EXPECT_THAT(refused.prompts[1],
                AllOf(HasSubstr("restored from a backup, remove '" + mdb + left.named + "'"),
                      HasSubstr("  sqlite3 '" + mdb + "' 'PRAGMA quick_check'  ")));
    ASSERT_TRUE(RunCommandOfBox(refused.prompts[1])) << refused.prompts[1];
    EXPECT_THAT(RunRunner(mdb, Limited()).prompts, ElementsAre(kCompleted));
    EXPECT_EQ(DumpDifference(DumpDatabase(clean_mdb), DumpDatabase(mdb)), "");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"KAV.MDB", "KAV.mdw"}));
  }
}

// A journal that names a super-journal, the record of a change a program
// made to several databases at once, is refused before anything is
// played, not even into a copy: SQLite, playing it, may delete the file it
// names, which may be any file.  The box names both, and every file stays
// as it was, the one named too.
TEST(SuperJournalTest, NamedFileIsNeverTouchedAndNothingIsPlayed) {
  for (const char* named : {"KAV.mdw", "KAV.MDB", "notes.txt"}) {
    SCOPED_TRACE(named);
    const Leftover left = CutOffJournal(false);
    TempDir dir, tmp;
    const std::string mdb = PutPair(dir, left.very, left);
    WriteBytes(dir.File("notes.txt"), "the user's own notes\n");
    NameSuperJournal(mdb + "-journal", dir.File(named));
    const std::map<std::string, std::string> files = Files(dir.path());
    // A copy made in spite of the rule would meet a temporary folder that
    // is no folder, and say so instead.
    WriteBytes(tmp.File("no-folder"), "");
    const RunnerResult run = RunRunner(mdb, Limited({{"TMPDIR", tmp.File("no-folder")}}));
    ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
    EXPECT_THAT(run.prompts[1], AllOf(StartsWith(" 3343  :  "), HasSubstr("'" + mdb + "-journal'"),
                                      HasSubstr("names '" + dir.File(named) + "'")));
    EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
  }
}

// A file that the workspace may not open, beside a journal that belongs to
// it, is refused as such, and the journal is not played into it first:
// the checks the real open makes run on the copy, the owner's included.
TEST(RefusedFileTest, FileOfAnotherOwnerKeepsItsBelongingJournalUnplayed) {
  TempDir dir;
  const std::string mdb = MakeSample(dir, Persons(kTablePersons));
  dao_test::Sqlite(mdb, "UPDATE daosys_database SET owner = 'Somebody Else'");
  const std::string before = dir.File("before");
  CutOffAfter(mdb, "SELECT 1", before, kCutOffInPlace);
  // The state the transaction began on: playing the journal changes nothing.
  fs::rename(before, mdb);
  const std::map<std::string, std::string> files = Files(dir.path());
  const RunnerResult run = RunRunner(mdb, Limited());
  ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
  EXPECT_THAT(run.prompts[1], StartsWith(" 3033  :  "));
  EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
}

// A log or journal whose sizes no state of the file can have: merged or
// played, it would grow the file to the size it claims.  A log whose last
// commit gives more pages than the file and the log can make is one that
// SQLite's own merge takes for damaged; a journal whose size before its
// transaction is beyond what the file and the journal can have held is not
// tried on a copy.  Both are refused before anything is copied or written,
// naming the size, and both files stay as they were.
TEST(LeftoverSizeTest, LogOrJournalClaimingSizesNoStateCanHaveIsRefused) {
  struct Case {
    const char* name;
    bool log;       // else a journal
    int64_t pages;  // < 0: that many pages more than the file has
  };
  const Case cases[] = {
      {"a log whose commit gives the file 0xFFFFFFFF pages", true, 0xFFFFFFFF},
      {"a log whose commit gives the file 10,000 pages more than it has", true, -10000},
      {"a journal whose initial size is 0x7FFFFFFF pages", false, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string mdb = MakeSample(dir, Persons(700));
    const uint32_t file_pages = static_cast<uint32_t>(fs::file_size(mdb) / 4096);
    const uint32_t pages = static_cast<uint32_t>(c.pages < 0 ? file_pages - c.pages : c.pages);
    std::string leftover;
    if (c.log) {
      LeaveLog(mdb);
      leftover = mdb + "-wal";
      SetLastCommitSize(leftover, pages);
    } else {
      CutOff(mdb, kCutOffInPlace);
      leftover = mdb + "-journal";
      std::string bytes = FileBytes(leftover);
      PutBigEndian32(bytes, 16, pages);  // the initial size: no checksum covers it
      WriteBytes(leftover, bytes);
    }
    const std::map<std::string, std::string> files = Files(dir.path());
    const RunnerResult run = RunRunner(mdb, Limited());
    ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
    EXPECT_EQ(run.prompts[0], kUpdateFailedText);
    EXPECT_THAT(run.prompts[1], AllOf(StartsWith(" 3343  :  "), HasSubstr("'" + leftover + "'"),
                                      HasSubstr(std::to_string(pages) + " pages")));
    if (c.log) {
      EXPECT_THAT(run.prompts[1], HasSubstr("which is damaged"));
    }
    EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
  }
}

// A FIFO in the place of a journal, log, index or record of the database or
// of its workgroup file would keep SQLite (or the engine) waiting on it for
// ever.  It is refused at once, with a box that names it, and left as it
// is.
TEST(NotRegularLeftoverTest, FifoBesideEitherFileIsRefusedAtOnceNamingIt) {
  for (const char* file : {"KAV.MDB", "KAV.mdw"}) {
    for (const char* suffix : {"-journal", "-wal", "-shm", "-base"}) {
      const std::string name = std::string(file) + suffix;
      SCOPED_TRACE(name);
      TempDir dir;
      const std::string mdb = MakeSample(dir, Persons(20));
      const std::string fifo = dir.File(name);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const std::string bytes = FileBytes(mdb);
      RunnerOptions options = Limited();
      options.seconds = 20;
      const RunnerResult run = RunRunner(mdb, options);
      EXPECT_EQ(run.ending.rfind("exit", 0), 0u) << run.ending;
      ASSERT_FALSE(run.prompts.empty());
      EXPECT_THAT(run.prompts.back(), HasSubstr("'" + fifo + "'"));
      EXPECT_THAT(run.prompts.back(), HasSubstr("not a regular file"));
      EXPECT_TRUE(FileBytes(mdb) == bytes) << "the database changed";
      struct stat st;
      EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
  }
}

// A file in WAL mode, refused at open (here for an engine relation trigger
// another program dropped), keeps what lies beside it as it was and gains
// nothing: no -wal, no -shm, whether nothing lay beside it, an index, or an
// empty log with its index.
TEST(RefusedFileTest, FileInWalModeKeepsWhatLiesBesideItAndGainsNothing) {
  struct Case {
    const char* name;
    std::vector<const char*> beside;
  };
  const Case cases[] = {
      {"nothing beside it", {}},
      {"an index beside it", {"-shm"}},
      {"an empty log and its index beside it", {"-wal", "-shm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, other;
    const std::string mdb = MakeSample(dir, Persons(20));
    const std::vector<std::string> triggers = dao_test::Query(
        mdb, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'daosys_rel_%'");
    ASSERT_FALSE(triggers.empty());
    dao_test::Sqlite(mdb, "PRAGMA journal_mode=WAL; DROP TRIGGER \"" + triggers[0] + "\"");
    ASSERT_EQ(ModeBytes(mdb), "2 2") << "the file is not in WAL mode";
    // An index as SQLite leaves it: that of another file in WAL mode, read.
    const std::string other_mdb = MakeSample(other, Persons(1));
    {
      sqlite3* db = nullptr;
      sqlite3_open_v2(other_mdb.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM tbl_kav_persons", nullptr,
                   nullptr, nullptr);
      for (const char* suffix : c.beside) {
        fs::copy_file(other_mdb + suffix, mdb + suffix);
        if (std::string(suffix) == "-wal") fs::resize_file(mdb + suffix, 0);
      }
      sqlite3_close(db);
    }
    const std::map<std::string, std::string> files = Files(dir.path());
    const RunnerResult run = RunRunner(mdb, Limited());
    ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
    EXPECT_THAT(run.prompts[1], StartsWith(" 3343  :  "));
    EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
  }
}

// Runs killed while they try a leftover on a copy leave their copies in
// the temporary folder; the next run removes them, and nothing stays there
// once it has ended.  The runs are held at the copy's open (an OpenHook in
// a child process), so that each is killed while its copy is there.
TEST(RehearsalCopyTest, CopiesOfRunsKilledWhileCopyingGoWithTheNextRun) {
  TempDir dir, tmp;
  const std::string mdb = MakeSample(dir, Persons(50));
  ASSERT_EQ(RunAndKillAfter(mdb, 200), "");
  ASSERT_TRUE(fs::exists(mdb + "-wal"));
  for (int kill_number = 1; kill_number <= 3; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(held[0]);
      setenv("TMPDIR", tmp.path().c_str(), 1);
      const OpenHook hook(
          [&](const std::string& name, int) {
            if (name.find("/kav-check-") != std::string::npos) {
              (void)!write(held[1], "x", 1);
              pause();
            }
            return SQLITE_OK;
          },
          nullptr);
      RunHere(mdb);
      _exit(1);
    }
    close(held[1]);
    char c = 0;
    const bool copying = read(held[0], &c, 1) == 1;
    close(held[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(copying) << "the run made no copy";
    EXPECT_FALSE(fs::is_empty(tmp.path())) << "the killed run's copy is gone already";
  }
  EXPECT_THAT(RunRunner(mdb, Limited({{"TMPDIR", tmp.path()}})).prompts, ElementsAre(kCompleted));
  EXPECT_THAT(Names(tmp.path()), ::testing::IsEmpty());
}

// The copies' folders are removed only where the engine can show that it
// made them: a user's folders whose names begin as the copies' do, and a
// folder with the engine's marker that holds a file of the user's too, stay
// as they were through an update that tries a leftover on a copy.
TEST(RehearsalCopyTest, FoldersTheEngineCannotShowItMadeStay) {
  TempDir dir, tmp;
  const std::string mdb = MakeSample(dir, Persons(50));
  ASSERT_EQ(RunAndKillAfter(mdb, 200), "");
  for (const char* folder : {"kav-check-notes", "kav-check-2024-backup", "kav-check-marked"}) {
    fs::create_directory(tmp.File(folder));
  }
  WriteBytes(tmp.File("kav-check-notes/notes.txt"), "notes\n");
  WriteBytes(tmp.File("kav-check-2024-backup/KAV.MDB"), FileBytes(mdb));
  WriteBytes(tmp.File("kav-check-marked/made-by-kav-update"),
             "The KAV upgrade tool tries what lies beside a database on a copy in this folder, "
             "and removes the folder when it is done.\n");
  WriteBytes(tmp.File("kav-check-marked/mine.txt"), "mine\n");
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (entry.is_regular_file()) before[entry.path()] = FileBytes(entry.path());
  }
  EXPECT_THAT(RunRunner(mdb, Limited({{"TMPDIR", tmp.path()}})).prompts, ElementsAre(kCompleted));
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (entry.is_regular_file()) after[entry.path()] = FileBytes(entry.path());
  }
  EXPECT_TRUE(after == before) << "a file in the temporary folder changed, went or came";
}

// SQLite plays a journal back into the copy at the first read.  Where that
// read fails, nothing is shown of what playing the journal does: the file
// is refused with what failed, though a later read of the copy could play
// the journal after all, and the file and the journal stay as they were.
TEST(RehearsalCopyTest, AFailedReadOfTheCopyShowsNothing) {
  const Leftover left = CutOffJournal(false);
  TempDir dir;
  const std::string mdb = PutPair(dir, left.very, left);
  const std::map<std::string, std::string> files = Files(dir.path());
  bool failed = false;
  std::vector<std::string> prompts;
  {
    const OpenHook hook(
        [&](const std::string& name, int) {
          const bool copy_journal =
              name.find("/kav-check-") != std::string::npos && name.ends_with("-journal");
          if (!copy_journal || failed) return SQLITE_OK;
          failed = true;
          return SQLITE_IOERR;
        },
        nullptr);
    prompts = RunHere(mdb);
    CloseDriverDatabase();
  }
  ASSERT_TRUE(failed) << "the copy's journal was never opened";
  ASSERT_EQ(prompts.size(), 2u) << ::testing::PrintToString(prompts);
  EXPECT_THAT(prompts[1],
              AllOf(StartsWith(" 3051  :  "), HasSubstr("cannot be checked on a copy")));
  EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
}

// A temporary folder with too little room for the copy a leftover is tried
// on, or room for the copy but not for SQLite's index of the log, stops the
// run before anything is copied, with a box that names the folder and the
// room it needs; the file and its log stay as they were, and with room the
// run completes.
TEST(RehearsalCopyTest, TooLittleRoomIsSaidBeforeAnythingIsCopied) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  const std::string mdb = MakeSample(dir, Persons(2000));
  ASSERT_EQ(RunAndKillAfter(mdb, 200), "");
  const auto blocks = [](uintmax_t bytes) {
    return static_cast<long>((bytes + 4095) / 4096 * 4096);
  };
  const long copy = blocks(fs::file_size(mdb)) + blocks(fs::file_size(mdb + "-wal"));
  const std::map<std::string, std::string> files = Files(dir.path());
  for (const long room : {copy / 2, copy + 8192}) {
    SCOPED_TRACE("room " + std::to_string(room));
    TempDir holder;
    SmallDisk tmp(holder, room);
    if (!tmp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmp.error();
    const RunnerResult run = RunRunner(mdb, Limited({{"TMPDIR", tmp.path()}}));
    ASSERT_EQ(run.prompts.size(), 2u) << ::testing::PrintToString(run.prompts) << run.ending;
    EXPECT_EQ(run.prompts[0], kUpdateFailedText);
    EXPECT_THAT(run.prompts[1], AllOf(StartsWith(" 3051  :  "), HasSubstr("'" + tmp.path() + "'"),
                                      HasSubstr(" MB of room"), Not(HasSubstr("Success"))));
    EXPECT_TRUE(Files(dir.path()) == files) << "a file changed, went or came";
    EXPECT_THAT(Names(tmp.path()), ::testing::IsEmpty());
  }
  TempDir roomy;
  EXPECT_THAT(RunRunner(mdb, Limited({{"TMPDIR", roomy.path()}})).prompts, ElementsAre(kCompleted));
}

}  // namespace
}  // namespace kav::testing
