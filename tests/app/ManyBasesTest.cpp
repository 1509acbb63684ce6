// Tests of a command over many bases: how its options are read, the exit
// code of the command from those of its bases, its summary, and the bases
// refused together before anything changes (Windows names, in memory).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "app/console/ConsoleOptions.h"
#include "app/console/ConsoleProgram.h"
#include "app/console/ManySummary.h"
#include "platform/ForwardingFileSystem.h"
#include "platform/InOutError.h"
#include "tests/app/ConsoleRun.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::ProgramRun;
using testing::RunProgram;
using testing::SampleBase;

// `--base` may be repeated and keeps the order given, while a second `--jobs` is refused. Without
// options the list of bases stays empty and the jobs are 1. Both spellings, with a space and with
// "=", are covered, and so are the two ends of the range: 1 and 64 pass, 0 and 65 do not.
TEST(ManyBasesOptions, RepeatedBaseAndJobs) {
  struct Case {
    std::vector<std::string> arguments;
    bool accepted;
    std::vector<std::string> bases;
    unsigned jobs;
    const char* message;  // on the error stream, when refused
  };
  // In the refused rows the bases and jobs are placeholders, not compared with anything.
  const Case cases[] = {
      {{}, true, {}, 1, ""},
      {{"--base", "a"}, true, {"a"}, 1, ""},
      {{"--base", "a", "--base=b", "--base", "c"}, true, {"a", "b", "c"}, 1, ""},
      {{"--jobs", "4", "--base", "a", "--base", "b"}, true, {"a", "b"}, 4, ""},
      {{"--jobs=64"}, true, {}, 64, ""},
      {{"--jobs", "1"}, true, {}, 1, ""},
      {{"--jobs", "0"}, false, {}, 1, "после --jobs нужно число от 1 до 64, а не \"0\""},
      {{"--jobs", "65"}, false, {}, 1, "а не \"65\""},
      {{"--jobs", "-2"}, false, {}, 1, "а не \"-2\""},
      {{"--jobs", "2x"}, false, {}, 1, "а не \"2x\""},
      {{"--jobs="}, false, {}, 1, "а не \"\""},
      {{"--jobs"}, false, {}, 1, "после --jobs нужен число баз"},
      {{"--jobs", "2", "--jobs", "3"}, false, {}, 1, "параметр --jobs указан дважды"},
      {{"--base"}, false, {}, 1, "после --base нужен каталог базы"},
      {{"--base", "a", "--base"}, false, {}, 1, "после --base нужен каталог базы"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // The last member, which creates the file system, is null: parsing has to decide from the
    // arguments alone.
    const ConsoleEnvironment env{"orvesk2talvero", "1.0", "/", out, err, false, nullptr};
    Options options;
    const bool accepted = ParseOptions(c.arguments, options, env);
    EXPECT_EQ(accepted, c.accepted) << err.str();
    if (accepted) {
      EXPECT_EQ(options.bases, c.bases);
      EXPECT_EQ(options.jobs, c.jobs);
    } else {
      // A part of the message is enough, so most rows of bad numbers give just the end that quotes
      // the rejected value.
      EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
  }
}

// Errors outrank busy bases, and busy ones outrank the rest. Two refused bases give
// `kExitConverted`, not `kExitRefused`: a command repeated over finished bases counts as a
// success.
TEST(ManyBasesExitCode, OneCodeForTheCommand) {
  struct Case {
    std::vector<int> bases;
    int command;
  };
  const Case cases[] = {
      {{kExitConverted, kExitConverted}, kExitConverted},
      // Converted already counts as converted.
      {{kExitRefused, kExitConverted}, kExitConverted},
      {{kExitRefused, kExitRefused}, kExitConverted},
      {{kExitConverted, kExitBusy, kExitRefused}, kExitBusy},
      {{kExitBusy, kExitBusy}, kExitBusy},
      // An error outweighs a busy base, wherever it comes.
      {{kExitBusy, kExitFailed}, kExitFailed},
      {{kExitFailed, kExitBusy}, kExitFailed},
      {{kExitConverted, kExitFailed, kExitConverted}, kExitFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombinedExitCode(c.bases), c.command) << ::testing::PrintToString(c.bases);
  }
}

// The counts in the heading come from the exit codes, and the lines below keep the order of
// `ends`, not grouped by outcome.
TEST(ManyBasesSummary, OneLinePerBaseInTheOrderGiven) {
  // Bases that were converted, now or earlier, carry no exception. The stopped one carries the
  // error whose code, message and context its line shows.
  const std::vector<BaseEnd> ends = {
      {"/srv/a", kExitConverted, nullptr},
      {"/srv/b", kExitFailed,
       std::make_exception_ptr(EInOutError(kAccessDenied, "DBF/Etalon.dat: замена таблицы"))},
      {"/srv/c", kExitRefused, nullptr},
      {"/srv/d", kExitBusy, std::make_exception_ptr(EInOutError(kSharingViolation, "занята"))},
  };
  // The busy base has a fixed sentence: the text of its exception, "занята", is not appended as it
  // is for the stopped one.
  EXPECT_EQ(SummaryText(ends, /*dryRun=*/false),
            "Итог по базам: 4, конвертированы 1, уже конвертированы 1, остановлены 1, заняты 1.\n"
            "  /srv/a: конвертирована\n"
            "  /srv/b: остановлена: код 5 (File access denied.), DBF/Etalon.dat: замена таблицы\n"
            "  /srv/c: уже была конвертирована\n"
            "  /srv/d: занята другим запуском или программой, запустите позже\n");
  // A dry run speaks of the future, "остановится" instead of "остановлена", with the same details
  // after it.
  EXPECT_NE(SummaryText(ends, /*dryRun=*/true)
                .find("  /srv/b: остановится: код 5 (File access denied.), DBF/Etalon.dat"),
            std::string::npos);
}

// Two bases on a Windows file system, in memory.
class ManyBasesCommand : public ::testing::Test {
 protected:
  // The template lies outside both bases, so the commands below name it with `--template`.
  ManyBasesCommand() {
    fs.SetProgramDirectory("C:\\Program\\");
    for (const char* directory : {"C:\\Bases\\One\\", "C:\\Bases\\Two\\"}) AddBase(directory);
    fs.AddFile("C:\\Program\\MaskObj.dat", "template\r\n");
  }

  // `directory` has to end with the separator, because the rest of each sample path is appended to
  // it directly.
  void AddBase(const std::string& directory) { testing::AddSampleBaseAt(fs, directory); }

  // GoogleTest builds the fixture anew for each test, so conversions in one test do not reach
  // another.
  MemoryFileSystem fs;
};

// Clashes between the paths of one command end in `kExitUsage` with the whole tree unchanged. The
// cases share one file system, which works because each must leave it as it was.
TEST_F(ManyBasesCommand, ClashingBasesAreRefusedBeforeAnythingChanges) {
  // Appended to each case, so a missing template cannot be what stops the command. The underscore
  // is there because `template` is a keyword.
  const std::vector<std::string> template_ = {"--template", "C:\\Program\\MaskObj.dat"};
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* message;
  };
  // Paths have to be compared by the place they lead to: "Two\..\One" is One again, and the first
  // case differs in both letter case and a final backslash. The nested base is named before the
  // one around it, so the check must not depend on their order.
  const Case cases[] = {
      {"letter case",
       {"--base", "C:\\Bases\\One", "--base", "c:\\bases\\one\\"},
       "база указана дважды"},
      {"through ..",
       {"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\Two\\..\\One"},
       "база указана дважды"},
      {"a base in another's BackUp",
       {"--base", "C:\\Bases\\One\\BackUp\\Inner", "--base", "C:\\Bases\\One"},
       "лежит в DBF или BackUp базы"},
      {"a report that a base would take for a table",
       {"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\Two", "--report",
        "C:\\Bases\\Two\\DBF\\report.dat"},
       "лёг бы в DBF таблицей"},
      {"a copy inside another base",
       {"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\Two", "--keep-original",
        "C:\\Bases\\One\\DBF\\kept"},
       "лежит в DBF или BackUp"},
  };
  // A real base in the nested place, so the refusal is about where it lies, not about its absence.
  // It is added before the snapshot, which therefore includes it.
  AddBase("C:\\Bases\\One\\BackUp\\Inner\\");
  const MemoryFileSystem::Snapshot before = fs.TakeSnapshot();
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), template_.begin(), template_.end());
    const ProgramRun run = RunProgram(fs, arguments);
    EXPECT_EQ(run.code, kExitUsage) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(fs.TakeSnapshot(), before) << c.what;
  }
}

// Counts the opens of one file, on the file system the program creates
// (once for the command, once for each base).
class CountingOpens final : public ForwardingFileSystem {
 public:
  // The counter belongs to the test and is held by reference, so the opens made through separate
  // instances add up in one number. It must outlive them all.
  CountingOpens(FileSystem& target, std::string path, int& opens)
      : ForwardingFileSystem(target), path_(std::move(path)), opens_(opens) {}

  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override {
    // Counted before the call is forwarded, so a failed open counts too. The path is compared
    // exactly: an open under another spelling would be missed.
    if (path == path_) ++opens_;
    return ForwardingFileSystem::OpenInput(path, out);
  }

 private:
  std::string path_;
  int& opens_;
};

// The dry run comes first. In the other order it would meet two bases already converted.
TEST_F(ManyBasesCommand, TheTemplateIsReadOnceForAllBases) {
  for (const bool dryRun : {true, false}) {
    int opens = 0;
    std::ostringstream out;
    std::ostringstream err;
    // `RunProgram` wraps the file system in `Lent`, which counts nothing, so the environment is
    // built by hand here.
    const ConsoleEnvironment env{"orvesk2talvero", "1.0", "\\", out, err, false, [&] {
                                   return std::make_unique<CountingOpens>(
                                       fs, "C:\\Program\\MaskObj.dat", opens);
                                 }};
    std::vector<std::string> arguments = {"--base",     "C:\\Bases\\One",
                                          "--base",     "C:\\Bases\\Two",
                                          "--template", "C:\\Program\\MaskObj.dat"};
    if (dryRun) arguments.push_back("--dry-run");
    EXPECT_EQ(RunConsoleProgram(arguments, env), kExitConverted) << err.str();
    // Two bases reading the template separately would make this 2.
    EXPECT_EQ(opens, 1) << (dryRun ? "dry run" : "run");
  }
}

// Checks that sharing one template still gives each base its own file, and that `--quiet` keeps
// both streams empty on success.
TEST_F(ManyBasesCommand, EachBaseIsConvertedWithTheOneTemplate) {
  const ProgramRun run = RunProgram(fs, {"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\Two",
                                         "--template", "C:\\Program\\MaskObj.dat", "--quiet"});
  EXPECT_EQ(run.code, kExitConverted) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  for (const char* base : {"C:\\Bases\\One\\", "C:\\Bases\\Two\\"}) {
    EXPECT_EQ(fs.ReadFile(std::string(base) + "DBF\\MaskObj.dat"), "template\r\n") << base;
    // Just the presence of a write year is checked, not which year it is.
    EXPECT_TRUE(fs.LastWriteYear(std::string(base) + "DBF\\Delen.bin")) << base;
  }
  // Both converted now: 0 for the command, 2 for one of them alone.
  EXPECT_EQ(RunProgram(fs, {"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\Two", "--template",
                            "C:\\Program\\MaskObj.dat", "--quiet"})
                .code,
            kExitConverted);
  // A single base passes its own code on, without the folding that turns two refusals into
  // `kExitConverted`.
  EXPECT_EQ(RunProgram(fs, {"--base", "C:\\Bases\\One", "--template", "C:\\Program\\MaskObj.dat",
                            "--quiet"})
                .code,
            kExitRefused);
}

}  // namespace
}  // namespace o2t
