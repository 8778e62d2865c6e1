// kav-make-sample DIR [--persons N] [--fast-login]: writes the sample v4.0
// database KAV.MDB, its workgroup file KAV.mdw and a Wine prefix that
// registers the database program into DIR, for trying the tool.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/error.h"
#include "tools/sample.h"

namespace {

const char kUsage[] =
    "usage: kav-make-sample DIR [--persons N] [--fast-login]\n"
    "       kav-make-sample --help\n"
    "\n"
    "Writes the sample v4.0 database DIR/KAV.MDB, its workgroup file DIR/KAV.mdw\n"
    "and a Wine prefix DIR/wine whose machine registry registers the database\n"
    "program, for trying the tool.  DIR is made where it is missing; files of\n"
    "those names in it are replaced.\n"
    "\n"
    "  --persons N   the number of persons in the sample, a whole number from 0\n"
    "                (20 when not given)\n"
    "  --fast-login  hash the workgroup's password at libsodium's minimum cost\n"
    "                instead of its interactive one, which takes 64 MiB at every\n"
    "                log-on (the test suites' samples are made so)\n"
    "  --help        print this text and exit\n";

// The whole of `text` as a number of persons: digits only, from 0 to the
// largest int; nothing where it is not one.
std::optional<int> ReadPersons(const std::string& text) {
  int persons = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, persons);
  if (text.empty() || error != std::errc() || stop != end || persons < 0) return std::nullopt;
  return persons;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  kav::sample::SampleOptions options;
  options.cost = dao::PasswordCost::kInteractive;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--persons") {
      const std::optional<int> persons = i + 1 < argc ? ReadPersons(argv[++i]) : std::nullopt;
      understood = persons.has_value();
      if (persons) options.persons = *persons;
    } else if (arg == "--fast-login") {
      options.cost = dao::PasswordCost::kMinimum;
    } else if (dir.empty() && !arg.starts_with("-")) {
      dir = arg;
    } else {
      understood = false;  // an unknown option, or a second folder
    }
  }
  if (!understood || dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    std::filesystem::create_directories(dir);
    kav::sample::WriteSampleDatabase(dir, options);
  } catch (const kav::Error& e) {
    std::fprintf(stderr, "kav-make-sample: error %ld: %s\n", e.number(), e.description().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kav-make-sample: %s\n", e.what());
    return 1;
  }
  // A Wine prefix whose machine hive registers the database program, so the
  // tool's prerequisite check passes on a machine without it.
  std::filesystem::create_directories(dir + "/wine");
  std::ofstream(dir + "/wine/system.reg")
      << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
      << "[Software\\\\Classes\\\\Access.Application.11\\\\shell\\\\open\\\\command] 1134567890\n"
      << "@=\"\\\"C:\\\\Program Files\\\\Microsoft Office\\\\OFFICE11\\\\MSACCESS.EXE\\\" "
         "/NOSTARTUP \\\"%1\\\"\"\n";
  std::printf("%s/KAV.MDB\n", dir.c_str());
  return 0;
}
