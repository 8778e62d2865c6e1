/*
 * Gives tests temporary folders, a folder every user can reach, the sample database, and ways to
 * open it through dao. OpenAsDriverDoes fills the driver's globals gsMdbPath, gwsUpdate, gsMdwPath
 * and gdbUpdate; OpenForCheck opens the database in a workspace of its own. Both log on through
 * LogOn, which sets the engine singleton's system database first. TraceRecorder, FaultInjector and
 * AtFirstCall each install themselves with dao::SetCallObserver when made and put back the
 * observer they replaced when they go. Nested ones should therefore end in the reverse order of
 * their making.
 */
#include "tests/support/harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "stages/globals.h"
#include "update/driver_globals.h"
#include "update/update.h"

namespace kav::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  // mkdtemp replaces the trailing XXXXXX in place, so on success `pattern` holds the new folder's
  // path, e.g. "/tmp/kav-test-a1B2c3".
  std::string pattern = (std::filesystem::path(parent) / "kav-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a removal that fails is ignored.
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Whether every folder from the root down to `dir` lets other users pass,
// and this process may write in `dir`.
bool EveryUserReaches(const std::string& dir) {
  std::error_code ec;
  // canonical resolves links, so the walk below checks the real folders; a folder that does not
  // exist fails here.
  const std::filesystem::path full = std::filesystem::canonical(dir, ec);
  if (ec || ::access(full.c_str(), W_OK | X_OK) != 0) return false;
  for (std::filesystem::path at = full;; at = at.parent_path()) {
    struct stat st;
    // S_IXOTH is the search bit for other users. A path through a folder of mode 0700, such as a
    // home folder, fails here.
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
    // The parent of the root is the root itself, so the loop has to stop here or it would never
    // end.
    if (at == at.root_path()) return true;
  }
}
}  // namespace

std::string DirectoryEveryUserReaches() {
  // The system's temporary folder is tried first; the fixed folders after it are tried in this
  // order.
  for (const std::string& dir :
       {std::filesystem::temp_directory_path().string(), std::string("/tmp"),
        std::string("/var/tmp"), std::string("/dev/shm")}) {
    if (EveryUserReaches(dir)) return dir;
  }
  throw std::runtime_error("no temporary directory that every user may enter");
}

SampleOptions Persons(int persons) {
  SampleOptions options;
  options.persons = persons;
  return options;
}

std::string MakeSample(const TempDir& dir, const SampleOptions& options) {
  WriteSampleDatabase(dir.path(), options);
  // The file name is fixed; WriteSampleDatabase writes it into `dir`.
  return dir.File("KAV.MDB");
}

namespace {
dao::Workspace LogOn(const std::string& mdb_path) {
  std::optional<std::string> mdw = kav::update::FindWorkgroupFile(mdb_path);
  // A database with no workgroup file beside it cannot be logged on to, so this throws.
  if (!mdw) throw std::runtime_error("no workgroup file beside " + mdb_path);
  dao::DBEngine& engine = dao::DBEngine::Instance();
  // The system database is set on the single engine, so every later workspace uses it until the
  // next LogOn changes it.
  engine.SetSystemDB(*mdw);
  return engine.CreateWorkspace("", "KAVOwner", "TelvoRm", dao::dbUseJet);
}
}  // namespace

void OpenAsDriverDoes(const std::string& mdb_path) {
  gsMdbPath = mdb_path;
  gwsUpdate = LogOn(mdb_path);
  // This is read back from the engine after LogOn has set it, so gsMdwPath names the workgroup
  // file actually in use.
  gsMdwPath = dao::DBEngine::Instance().SystemDB();
  gdbUpdate = gwsUpdate.OpenDatabase(mdb_path);
}

dao::Database OpenForCheck(const std::string& mdb_path) {
  dao::Workspace ws = LogOn(mdb_path);
  return ws.OpenDatabase(mdb_path);
}

std::vector<std::string> VersionRows(const std::string& mdb) {
  dao::Database db = OpenForCheck(mdb);
  std::vector<std::string> rows = Rows(db,
                                       "Select tbl_kav_version_info.kav_database_version from "
                                       "tbl_kav_version_info;");
  db.Close();
  return rows;
}

std::string Version(const std::string& mdb) {
  const std::vector<std::string> rows = VersionRows(mdb);
  return rows.empty() ? "<no row>" : rows.front();
}

std::vector<std::string> Rows(dao::Database& db, const std::string& sql) {
  // Forward-only, so the recordset is read once from start to end.
  dao::Recordset rs = db.OpenRecordset(sql, dao::dbOpenForwardOnly);
  return Rows(rs);
}

std::vector<std::string> Rows(dao::Recordset& rs) {
  std::vector<std::string> rows;
  while (!rs.IsEOF()) {
    std::string row;
    for (int i = 0; i < rs.FieldCount(); ++i) {
      // Example: a row with the values 4 and "x" becomes "4|x".
      if (i > 0) row += "|";
      row += rs.Fields(i).GetValue().ToString();
    }
    rows.push_back(row);
    rs.MoveNext();
  }
  return rows;
}

TraceRecorder::TraceRecorder(bool with_other_calls)
    : with_other_calls_(with_other_calls), previous_(dao::SetCallObserver(this)) {}

TraceRecorder::~TraceRecorder() { dao::SetCallObserver(previous_); }

void TraceRecorder::OnCall(const dao::Call& call) {
  // Calls of kind kOther are recorded only when the constructor asked for them; errors from those
  // calls are filtered the same way.
  if (call.kind == dao::CallKind::kOther && !with_other_calls_) return;
  lines_.push_back(TraceLine(call));
}

void TraceRecorder::OnError(const dao::Call& call, const kav::Error& error) {
  if (call.kind == dao::CallKind::kOther && !with_other_calls_) return;
  // Example: an error numbered 3021 is recorded as "ERR\t3021".
  lines_.push_back("ERR\t" + std::to_string(error.number()));
}

FaultInjector::FaultInjector() : previous_(dao::SetCallObserver(this)) {}

FaultInjector::~FaultInjector() { dao::SetCallObserver(previous_); }

void FaultInjector::FailNth(std::function<bool(const dao::Call&)> match, int nth, long number,
                            std::string description) {
  rules_.push_back(Rule{std::move(match), nth, 0, number, std::move(description)});
}

void FaultInjector::FailNth(dao::CallKind kind, int nth, long number, std::string text,
                            std::string description) {
  FailNth(
      [kind, text](const dao::Call& call) {
        // `text` is captured by value, so the rule keeps it after the caller's copy is gone; an
        // empty text matches a call with any text.
        return call.kind == kind && (text.empty() || call.text == text);
      },
      nth, number, std::move(description));
}

void FaultInjector::OnCall(const dao::Call& call) {
  // Calls are recorded before any rule can throw, so the failed call also shows in lines().
  if (call.kind != dao::CallKind::kOther) lines_.push_back(TraceLine(call));
  // Every rule counts the call before any of them fails it.
  const Rule* failing = nullptr;
  for (Rule& rule : rules_) {
    // The count rises only on a match, and seen only grows, so each rule fails at most one call.
    // Example: two rules, both with nth 2, match the same call; at the second such call both
    // counts reach 2, but only the first rule in rules_ throws.
    if (rule.match(call) && ++rule.seen == rule.nth && failing == nullptr) failing = &rule;
  }
  if (failing != nullptr) {
    // The exception is thrown out of OnCall with the rule's number and description.
    throw kav::Error(failing->number, failing->description, "FaultInjector");
  }
}

void FaultInjector::OnError(const dao::Call& call, const kav::Error& error) {
  if (call.kind != dao::CallKind::kOther) {
    lines_.push_back("ERR\t" + std::to_string(error.number()));
  }
}

AtFirstCall::AtFirstCall(std::function<void()> action)
    : action_(std::move(action)), previous_(dao::SetCallObserver(this)) {}

AtFirstCall::~AtFirstCall() { dao::SetCallObserver(previous_); }

void AtFirstCall::OnCall(const dao::Call&) {
  if (!action_) return;
  // The action is taken out and cleared before it runs, so an engine call made by the action
  // itself finds nothing here and the action runs only once.
  std::function<void()> action = std::move(action_);
  action_ = nullptr;
  action();
}

}  // namespace kav::testing
