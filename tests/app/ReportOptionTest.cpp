// --report: refused before anything changes where it cannot go, and
// written at the end of every start.
#include <gtest/gtest.h>

#include "tests/app/ConsoleRun.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::kDataDir;
using testing::RunProgram;
using testing::SampleBase;
using Snapshot = MemoryFileSystem::Snapshot;

// A report that would land among the tables is a usage error, while a place that cannot be written
// is a failure. The table check must see through letter case, relative paths, "..", a final dot
// and a longer extension such as ".dat2".
TEST(ReportOption, WhereItCannotGoNothingIsTouched) {
  const struct {
    std::vector<std::string> arguments;
    int code;
    const char* message;
  } cases[] = {
      // A listing of the tables would take it for one: the next start would
      // convert it.
      {{"--report", kDataDir + "report.dat"}, kExitUsage, "лёг бы в DBF таблицей"},
      {{"--report", "DBF\\Report.DAT"}, kExitUsage, "лёг бы в DBF таблицей"},
      {{"--report", "C:\\Base\\Files\\..\\DBF\\r.dat2"}, kExitUsage, "лёг бы в DBF таблицей"},
      {{"--report=DBF\\r.dat.", "--dry-run"}, kExitUsage, "лёг бы в DBF таблицей"},
      {{"--report", ""}, kExitUsage, "после --report нужен файл отчёта"},
      {{"--report"}, kExitUsage, "после --report нужен файл отчёта"},
      {{"--report", "a.json", "--report", "b.json"}, kExitUsage, "указан дважды"},
      // Its directory is missing, or it is a directory itself.
      {{"--report", "C:\\Nowhere\\report.json"}, kExitFailed, "не записать: Invalid filename."},
      {{"--report", "C:\\Base\\BackUp"}, kExitFailed, "не записать: File access denied."},
  };
  for (const auto& c : cases) {
    // A fresh base for each case, so a file left by one cannot hide a fault in the next.
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    const Snapshot before = fs.TakeSnapshot();
    const testing::ProgramRun run = RunProgram(fs, c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The whole tree is compared, so a trial file left while probing the destination would show up
    // as well.
    EXPECT_EQ(fs.TakeSnapshot(), before) << c.arguments.back();
  }
}

// Success, dry run, refusal, error and busy base each have to leave a report whose outcome and
// exit code agree with how the program ended.
TEST(ReportOption, EveryStartLeavesOne) {
  // A report in the data directory that no listing of tables takes is fine.
  const std::string report = kDataDir + "report.json";
  const struct {
    const char* name;
    std::vector<std::string> options;
    // Brings about the outcome: a marker file for the refusal, a read-only table for the stop, a
    // locked data directory for the busy base.
    std::function<void(MemoryFileSystem&)> change;
    const char* outcome;
    int code;
  } cases[] = {
      {"converted", {}, [](MemoryFileSystem&) {}, "\"outcome\": \"converted\"", kExitConverted},
      {"dry run",
       {"--dry-run"},
       [](MemoryFileSystem&) {},
       "\"outcome\": \"would_convert\"",
       kExitConverted},
      {"refused",
       {},
       [](MemoryFileSystem& fs) { fs.AddFile(testing::kMarker, ""); },
       "\"outcome\": \"refused\"",
       kExitRefused},
      {"stopped",
       {},
       [](MemoryFileSystem& fs) { fs.SetReadOnly(kDataDir + "Etalon.dat", true); },
       "\"error\": {\"code\": 5, \"message\": \"File access denied.\", \"file\": "
       "\"DBF\\\\Etalon.dat\", \"step\": \"замена таблицы\"",
       kExitFailed},
      {"busy dry run",
       {"-n"},
       [](MemoryFileSystem& fs) { fs.SetLocked(kDataDir, true); },
       "\"outcome\": \"would_stop\"",
       75},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    // Applied after the sample is in place, since some changes act on its files, such as making
    // Etalon.dat read-only.
    c.change(fs);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("--report=" + report);
    const testing::ProgramRun run = RunProgram(fs, arguments);
    EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
    const std::optional<std::string> json = fs.ReadFile(report);
    // Ends the test if there is no report, because the checks below dereference it.
    ASSERT_TRUE(json.has_value()) << c.name;
    EXPECT_NE(json->find(c.outcome), std::string::npos) << c.name << ": " << *json;
    // The code inside the report must be the one the program returned, for example 75 for the busy
    // dry run.
    EXPECT_NE(json->find("\"exit_code\": " + std::to_string(c.code)), std::string::npos) << c.name;
    // Holds for the stopped run too: an error must not leave work files behind.
    EXPECT_TRUE(testing::WorkFilesIn(fs.TakeSnapshot()).empty()) << c.name;
  }
}

}  // namespace
}  // namespace o2t
