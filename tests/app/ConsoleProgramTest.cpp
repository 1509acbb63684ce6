// Tests of the console program as a whole, on the in-memory file system:
// the second line of an error report that names the file and the step, and
// the base that --base names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>

#include "app/console/ConsoleProgram.h"
#include "tests/app/ConsoleRun.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::FaultyMemory;
using testing::kBackupDir;
using testing::kDataDir;
using testing::ProgramRun;
using testing::RunProgram;
using testing::SampleBase;
using Snapshot = MemoryFileSystem::Snapshot;

// ---- The file and the step of a failure ----

struct FailurePoint {
  // Shown as the test's name once each character other than a letter or digit has become an
  // underscore, so two entries must still differ after that.
  const char* name;
  // Compared with starts_with, so an entry such as "Sync " matches whatever path follows, and the
  // earliest match is the one that fails.
  const char* operation;  // the first operation logged with this prefix fails
  ErrorCode code;
  // Compared as a prefix, and its line feeds are counted too, so it must hold whole lines, each
  // ending with a line feed.
  const char* report;  // the error stream: the message, then the note
  // Entries that leave it out expect kExitFailed. The sharing violations expect kExitBusy, except
  // the one met while a table is being replaced.
  int exit = kExitFailed;
};

// The sample base, where the run stops at each point in turn.
const FailurePoint kFailurePoints[] = {
    {"legacy move", "MoveFile C:\\Base\\DBF\\MaskGraph.bin", kSharingViolation,
     "I/O error 32.\nDBF\\MaskGraph.bin: перенос в MaskGraph.dat\n", kExitBusy},
    {"listing the tables", "List *.dat", kAccessDenied,
     "File access denied.\nDBF: чтение списка таблиц\n"},
    {"listing leftovers", "List *.o2t~", kAccessDenied,
     "File access denied.\nDBF: чтение каталога\n"},
    {"inspecting a table", "InspectFollowed Etalon.dat", kAccessDenied,
     "File access denied.\nDBF\\Etalon.dat: чтение таблицы\n"},
    {"free space", "FreeSpace ", 21, "I/O error 21.\nDBF: проверка свободного места\n"},
    {"opening a table", "OpenFollowed History.dat", kSharingViolation,
     "I/O error 32.\nDBF\\History.dat: чтение таблицы\n", kExitBusy},
    {"reading a table", "Read History.dat", 23,
     "I/O error 23.\nDBF\\History.dat: чтение таблицы\n"},
    {"writing the staged copy", "Write o2t-1.o2t-new", kDiskFull,
     "I/O error 112.\nDBF\\History.dat: запись конвертированной копии\n"},
    {"committing the staged copy", "Commit o2t-0.o2t-new", kDiskFull,
     "I/O error 112.\nDBF\\Etalon.dat: запись конвертированной копии\n"},
    {"table not replaceable", "CheckReplaceable Etalon.dat", kAccessDenied,
     "File access denied.\nDBF\\Etalon.dat: замена таблицы\n"},
    {"marker not creatable", "CheckReplaceable Delen.bin", kAccessDenied,
     "File access denied.\nDBF\\Delen.bin: создание метки\n"},
    {"backup not removable", "CheckTreeRemovable BackUp", kSharingViolation,
     "I/O error 32.\nBackUp: удаление каталога\n", kExitBusy},
    {"syncing the data directory", "Sync ", kGeneralFailure,
     "I/O error 31.\nDBF: запись на диск\n"},
    {"writing the journal", "CreateNew o2t-commit", kDiskFull,
     "I/O error 112.\nDBF\\o2t-commit.o2t-journal: запись журнала\n"},
    {"replacing a table", "Replace o2t-2.o2t-new", kAccessDenied,
     "File access denied.\nDBF\\MaskGraph.dat: замена таблицы\n"},
    // Held once tables are in place: not a stop to retry blindly.
    {"replacing a held table", "Replace o2t-2.o2t-new", kSharingViolation,
     "I/O error 32.\nDBF\\MaskGraph.dat: замена таблицы\n"},
    {"the template held open", "OpenInput Files\\MaskObj.dat", kSharingViolation,
     "I/O error 32.\nC:\\Base\\Files\\MaskObj.dat: чтение шаблона (текущий каталог C:\\Base\\)\n",
     kExitBusy},
    {"creating the marker", "CreateEmpty Delen.bin", kDiskFull,
     "I/O error 112.\nDBF\\Delen.bin: создание метки\n"},
};

class FailureNote : public ::testing::TestWithParam<FailurePoint> {};

// The index of the first operation of a clean run that `prefix` begins.
std::uint64_t FirstOperation(std::string_view prefix) {
  // The index comes from a separate run on its own memory, so the caller's file system is
  // untouched. It fits the caller's run only while both start from the same sample base and log
  // the same operations up to that point, with or without --quiet.
  FaultyMemory clean;
  SampleBase().AddTo(clean.memory);
  RunProgram(clean.faults, {});
  const std::vector<std::string>& log = clean.faults.OperationLog();
  for (std::size_t index = 0; index < log.size(); ++index) {
    if (log[index].starts_with(prefix)) return index;
  }
  // ADD_FAILURE marks the test failed without returning, which a function with a result needs. The
  // 0 after it only lets the caller go on; the test has failed by then.
  ADD_FAILURE() << "no operation " << prefix;
  return 0;
}

// Runs once for each entry of kFailurePoints: a clean run finds where the operation falls, then a
// fresh base is run with that one operation failing.
TEST_P(FailureNote, SecondLineNamesTheFileAndTheStep) {
  const FailurePoint& point = GetParam();
  const std::uint64_t index = FirstOperation(point.operation);
  FaultyMemory fs;
  SampleBase().AddTo(fs.memory);
  // The fault is set after the base is put in place and before the program starts, with the index
  // taken from the clean run's log.
  fs.faults.FailAt(index, point.code);
  const ProgramRun run = RunProgram(fs.faults, {"--quiet"});
  EXPECT_EQ(run.code, point.exit);
  // Then one line more, of what it means.
  EXPECT_TRUE(run.err.starts_with(point.report)) << run.err;
  // A report of two lines holds two line feeds, so three are expected in the error stream: the
  // message, the note and one line of meaning. A warning printed besides them would break the
  // count.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
            std::count(point.report, point.report + std::strlen(point.report), '\n') + 1)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FailureNote, ::testing::ValuesIn(kFailurePoints),
                         [](const auto& point) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "legacy move" becomes "legacy_move".
                           std::string name = point.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char,
                             // which a byte above 127 can be.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(FailureNotes, OutOfMemoryNamesTheFileAndTheStepToo) {
  // Two ways to the same error 8, one injected into the file system and one caused by the table's
  // own contents; both must give the same two lines and the same start of the third.
  const struct {
    const char* name;
    std::function<void(FaultyMemory&)> make;
  } cases[] = {
      {"the system's memory",
       [](FaultyMemory& fs) {
         // FirstOperation makes its clean run here, on memory of its own, while the base of this
         // case is already filled and waiting.
         fs.faults.FailAt(FirstOperation("OpenFollowed History.dat"), kNotEnoughMemory);
       }},
      // Beyond the last column a table can hold: about two million cells.
      {"a row too wide",
       [](FaultyMemory& fs) {
         // Two million tabs part 2,000,001 cells on a single line, so the width of the row, and no
         // injected fault, makes the load fail.
         fs.memory.AddFile(kDataDir + "History.dat", std::string(2'000'000, '\t') + "\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyMemory fs;
    SampleBase().AddTo(fs.memory);
    // Comes after the sample base is added, as a case may put its own History.dat at a path the
    // base uses.
    c.make(fs);
    const ProgramRun run = RunProgram(fs.faults, {});
    EXPECT_EQ(run.code, kExitFailed);
    EXPECT_TRUE(
        run.err.starts_with("I/O error 8.\nDBF\\History.dat: чтение таблицы\nне хватило памяти: "))
        << run.err;
    // The prefix above covers two lines and the start of the third; three line feeds show that the
    // third is ended and no further full line follows.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3);
  }
}

// Builds a small base by hand under a POSIX root, and makes its table read-only so that the run
// stops with a note naming a path. The note must read DBF/Etalon.dat, where the other tests expect
// a backslash.
TEST(FailureNotes, PosixPathsUseSlashes) {
  MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
  fs.AddFile("/base/DBF/Etalon.dat", "a\tb\r\n");
  fs.AddFile("/base/Files/MaskObj.dat", "t\r\n");
  fs.SetReadOnly("/base/DBF/Etalon.dat", true);
  const ProgramRun run = RunProgram(fs, {});
  EXPECT_TRUE(run.err.starts_with("File access denied.\nDBF/Etalon.dat: замена таблицы\n"))
      << run.err;
}

// The third line says what the failure means where the run met it, so a
// read-only table reads otherwise than a hidden one or a missing template.
TEST(FailureNotes, ThirdLineSaysWhatItMeansAndWhatToDo) {
  const struct {
    const char* name;
    // Applied to a complete sample base, so each case differs from a convertible one by this
    // change alone.
    std::function<void(MemoryFileSystem&)> change;
    int exit;
    // Only the beginning is compared; the causes that end with a colon and a space go on with text
    // this test leaves open.
    const char* cause;  // how the third line begins
  } cases[] = {
      {"read-only table",
       [](MemoryFileSystem& fs) { fs.SetReadOnly(kDataDir + "Etalon.dat", true); }, kExitFailed,
       "у файла атрибут «Только чтение»"},
      {"hidden table", [](MemoryFileSystem& fs) { fs.SetHidden(kDataDir + "Etalon.dat", true); },
       kExitFailed, "у файла атрибут «Скрытый»"},
      {"system table", [](MemoryFileSystem& fs) { fs.SetSystem(kDataDir + "Etalon.dat", true); },
       kExitFailed, "у файла атрибут «Системный»"},
      {"a directory named like a table",
       [](MemoryFileSystem& fs) { fs.AddDirectory(kDataDir + "Archive.dat"); }, kExitFailed,
       "здесь не обычный файл"},
      {"table held open",
       [](MemoryFileSystem& fs) {
         // An exclusively held table and a locked data directory, the next case, share one exit
         // code and one cause, since the message names both possibilities.
         fs.SetHolder(kDataDir + "Etalon.dat", MemoryFileSystem::Holder::kExclusive);
       },
       kExitBusy, "файл открыт другой программой или базу сейчас конвертирует другой запуск: "},
      {"base held by another start", [](MemoryFileSystem& fs) { fs.SetLocked(kDataDir, true); },
       kExitBusy, "файл открыт другой программой или базу сейчас конвертирует другой запуск: "},
      {"no template", [](MemoryFileSystem& fs) { fs.Remove(testing::kTemplate); }, kExitFailed,
       "шаблона нет: "},
      {"no data directory", [](MemoryFileSystem& fs) { fs.Remove("C:\\Base\\DBF"); }, kExitFailed,
       "путь не найден: "},
      {"full disk", [](MemoryFileSystem& fs) { fs.SetCapacity(100); }, kExitFailed,
       "на диске не хватает места: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    c.change(fs);
    // The dry run goes first and must leave the file system as it was. The real run then meets the
    // same state, which is what makes comparing their codes and error streams meaningful.
    const MemoryFileSystem::Snapshot beforeDry = fs.TakeSnapshot();
    const ProgramRun dry = RunProgram(fs, {"--dry-run"});
    EXPECT_EQ(fs.TakeSnapshot(), beforeDry);
    const ProgramRun run = RunProgram(fs, {});
    // The dry run foretells the code and the report.
    EXPECT_EQ(run.code, c.exit) << run.err;
    EXPECT_EQ(dry.code, c.exit) << dry.out;
    EXPECT_EQ(dry.err, run.err);
    // Starting at size - 2 steps over the final line feed, so the search finds the one before the
    // last line. For "A\nB\nC\n", of size 6, it starts at 4 and finds 3, and the last line begins
    // at 4.
    const std::size_t third = run.err.rfind('\n', run.err.size() - 2);
    // Has to end the test here: npos + 1 wraps to 0, and the check below would then compare the
    // first line as if it were the third.
    ASSERT_NE(third, std::string::npos);
    EXPECT_TRUE(run.err.substr(third + 1).starts_with(c.cause)) << run.err;
  }
}

// The dry run names the table that would stop the run with the same two
// lines, and the template line names the system's paths.
TEST(FailureNotes, DryRunReportsTheSameNote) {
  // Both attributes must give the same first two lines, though their third lines differ, so the
  // comparison below stops after the second.
  for (const bool hidden : {false, true}) {
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    if (hidden) {
      fs.SetHidden(kDataDir + "History.dat", true);
    } else {
      fs.SetReadOnly(kDataDir + "History.dat", true);
    }
    const Snapshot before = fs.TakeSnapshot();
    const ProgramRun dry = RunProgram(fs, {"--dry-run"});
    EXPECT_EQ(fs.TakeSnapshot(), before);
    EXPECT_EQ(dry.code, kExitFailed);
    EXPECT_TRUE(dry.err.starts_with("File access denied.\nDBF\\History.dat: замена таблицы\n"))
        << hidden;
    // The plan still names the template although a table would stop the run. Its 10 bytes are the
    // eight letters of "template" with a carriage return and a line feed.
    EXPECT_NE(dry.out.find("Шаблон Files\\MaskObj.dat (10 байт) заменит "
                           "C:\\Base\\DBF\\MaskObj.dat."),
              std::string::npos)
        << dry.out;
  }
}

TEST(FailureNotes, TemplateCopyThatFailsAfterTheCommitIsAWarning) {
  FaultyMemory fs;
  SampleBase().AddTo(fs.memory);
  // Fails the opening of the replacement for MaskObj.dat, a step that by the expected result comes
  // too late to undo the conversion: the exit code stays kExitConverted and the failure is told as
  // a warning.
  fs.faults.FailAt(FirstOperation("OpenReplacement MaskObj.dat"), kSharingViolation);
  const ProgramRun run = RunProgram(fs.faults, {});
  EXPECT_EQ(run.code, kExitConverted);
  // Then the account, where "MaskObj.dat" keeps its conversion.
  EXPECT_TRUE(run.err.starts_with(
      "Шаблон Files\\MaskObj.dat не скопирован в DBF\\MaskObj.dat: I/O error 32.\n"
      "В новую базу не попало:\n"))
      << run.err;
  // The account must not claim that the template replaced the table, since the copy failed.
  EXPECT_EQ(run.err.find("заменена шаблоном"), std::string::npos) << run.err;
}

TEST(FailureNotes, BackupThatCannotBeRemovedAfterTheCommitIsAWarning) {
  FaultyMemory fs;
  SampleBase().AddTo(fs.memory);
  // Only the removal of the backup fails. The tables are in place by then, so the run counts as
  // converted and asks the user to delete the directory by hand.
  fs.faults.FailAt(FirstOperation("RemoveTree BackUp"), kAccessDenied);
  const ProgramRun run = RunProgram(fs.faults, {"--quiet"});
  EXPECT_EQ(run.code, kExitConverted);
  // Compared whole, not as a prefix: with --quiet the warning must be the only text in the error
  // stream.
  EXPECT_EQ(run.err,
            "Предупреждение: BackUp: удаление каталога - File access denied. База "
            "конвертирована; удалите это вручную.\n");
  // The marker stands and the journal is gone, so the conversion is complete, while the backup
  // stays whole for the user to remove. The template's contents in MaskObj.dat show that its copy
  // was made despite the failed removal.
  EXPECT_TRUE(fs.memory.Exists(testing::kMarker));
  EXPECT_TRUE(fs.memory.Exists(kBackupDir));
  EXPECT_FALSE(fs.memory.Exists(kDataDir + "o2t-commit.o2t-journal"));
  EXPECT_EQ(fs.memory.ReadFile(kDataDir + "MaskObj.dat"), "template\r\n");
}

// ---- --base ----

class BaseOption : public ::testing::Test {
 protected:
  // The program lies in C:\Program\, the base elsewhere.
  BaseOption() { fs.SetProgramDirectory("C:\\Program\\"); }

  // Puts the sample base into `directory` (ending with "\").
  void AddBase(const std::string& directory) { testing::AddSampleBaseAt(fs, directory); }

  // Shared by all the cases of one test, so what an earlier case leaves in it is still there for
  // the later ones.
  MemoryFileSystem fs;
};

TEST_F(BaseOption, WrongUseTouchesNothing) {
  AddBase("C:\\Bases\\One\\");
  fs.AddFile("C:\\Bases\\file", "x");
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* message;
  };
  // Arguments that are malformed in themselves expect kExitUsage; a well-formed --base that names
  // no directory, an empty name included, expects kExitFailed.
  const Case cases[] = {
      {{"--base"}, kExitUsage, "после --base нужен каталог базы"},
      {{"--dry-run", "--base"}, kExitUsage, "после --base нужен каталог базы"},
      {{"--base", "C:\\Bases\\One", "--base", "C:\\Bases\\One"}, kExitUsage, "дважды"},
      {{"--base", "C:\\Bases\\Two"}, kExitFailed, "каталог базы \"C:\\Bases\\Two\" не найден"},
      {{"--base", "C:\\Bases\\Two", "-n"}, kExitFailed, "не найден"},
      {{"--base", ""}, kExitFailed, "каталог базы \"\" не найден"},
      {{"--base", "C:\\Bases\\file"}, kExitFailed, "\"C:\\Bases\\file\" - не каталог"},
      {{"--base", "C:\\Bases\\One", "--template"},
       kExitUsage,
       "после --template нужен файл шаблона"},
      {{"--template=a", "--template", "b"}, kExitUsage, "параметр --template указан дважды"},
  };
  // Taken once, before the first case, and compared after each, so the cases can share one file
  // system without affecting one another.
  const Snapshot before = fs.TakeSnapshot();
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(fs, c.arguments);
    EXPECT_EQ(run.code, c.code) << c.arguments.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fs.TakeSnapshot(), before);
  }
}

TEST_F(BaseOption, ConvertsTheBaseInTheDirectoryGiven) {
  struct Case {
    const char* directory;  // where the base lies
    const char* current;    // the current directory
    // Either the value for a separate --base or, when it starts with "--base=", the whole
    // argument.
    std::string argument;   // as given
  };
  const Case cases[] = {
      {"C:\\Bases\\One\\", "C:\\Bases\\One\\", "C:\\Bases\\One"},
      {"C:\\Bases\\Eq\\", "C:\\Bases\\Eq\\", "--base=C:\\Bases\\Eq\\"},
      {"C:\\Bases\\Two\\", "C:\\Bases\\", "Two"},
      {"C:\\Bases\\With spaces\\", "C:\\", "Bases\\With spaces"},
      {"C:\\Базы\\Склад №2\\", "C:\\Базы\\", "Склад №2\\"},
      {"C:\\Bases\\Up\\", "C:\\Bases\\Other\\", "..\\Up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    AddBase(c.directory);
    fs.SetCurrentDirectory(c.current);
    std::vector<std::string> arguments = {"--base", c.argument};
    if (c.argument.starts_with("--base=")) arguments = {c.argument};
    const std::string data = std::string(c.directory) + "DBF\\";
    // The template is the current directory's: where the base is not the
    // current directory there is none, and the start stops before any
    // table changes, naming where it looked; --template names it.
    std::string templateArgument = "Files\\MaskObj.dat";
    // The conversion to std::string makes this compare the text; two const char pointers would be
    // compared by address.
    if (std::string(c.directory) != c.current) {
      const ProgramRun stopped = RunProgram(fs, arguments);
      EXPECT_EQ(stopped.code, kExitFailed);
      EXPECT_TRUE(stopped.err.starts_with(std::string("File not found.\n") + c.current +
                                          "Files\\MaskObj.dat: чтение шаблона (текущий каталог " +
                                          c.current + ")\n"))
          << stopped.err;
      // No marker and a backup still in place show that the stopped start left the base
      // unconverted, so the runs below can use it.
      EXPECT_FALSE(fs.Exists(data + "Delen.bin"));
      EXPECT_TRUE(fs.Exists(std::string(c.directory) + "BackUp"));
      templateArgument = std::string(c.directory) + "Files\\MaskObj.dat";
      // Stays in the list for the dry run, the real run and the repeated one.
      arguments.push_back("--template=" + templateArgument);
    }

    // The lambda adds --dry-run to a copy, as the real run below must get the same arguments
    // without it.
    const ProgramRun dry = RunProgram(fs, [&] {
      auto a = arguments;
      a.push_back("--dry-run");
      return a;
    }());
    EXPECT_EQ(dry.code, kExitConverted) << dry.err;
    EXPECT_FALSE(fs.Exists(data + "Delen.bin"));

    const ProgramRun run = RunProgram(fs, arguments);
    EXPECT_EQ(run.code, kExitConverted) << run.err;
    EXPECT_TRUE(fs.Exists(data + "Delen.bin"));
    EXPECT_TRUE(fs.Exists(data + "MaskGraph.dat"));
    EXPECT_FALSE(fs.Exists(std::string(c.directory) + "BackUp"));
    // The program's own directory must not be taken for the base, whichever way the base was
    // given.
    EXPECT_FALSE(fs.Exists("C:\\Program\\DBF"));
    // The template is the current directory's: there is one only where the
    // base is the current directory.
    EXPECT_EQ(fs.ReadFile(data + "MaskObj.dat"), "template\r\n");
    // The plan repeats the template's path as it was given, or the relative default where none
    // was, and not a resolved path.
    EXPECT_NE(dry.out.find("Шаблон " + templateArgument + " (10 байт)"), std::string::npos)
        << dry.out;

    // The same command on a base just converted must be refused, so a repeated start does not
    // convert it twice.
    EXPECT_EQ(RunProgram(fs, arguments).code, kExitRefused);
  }
}

}  // namespace
}  // namespace o2t
