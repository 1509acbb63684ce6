// Tests of writing, reading and checking the journal.
#include <gtest/gtest.h>

#include "conversion/Journal.h"
#include "conversion/WorkFiles.h"
#include "platform/InOutError.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::kDataDir;

// kDataDir already ends in its separator, so the journal's name follows it directly.
const std::string kJournal = kDataDir + std::string(kJournalName);

TEST(Journal, NamesOfAnyBytesComeBackAsWritten) {
  MemoryFileSystem fs;
  fs.AddDirectory(kDataDir);
  // The names hold the journal's own syntax: a tab separates fields, CR LF ends a line and a
  // percent sign opens an escape. Left unescaped, the last name would be taken for one that holds
  // an escape.
  const std::vector<CommitEntry> entries = {
      {"o2t-0.o2t-new", "Etalon.dat"},
      {"o2t-1.o2t-new", "\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat"},      // raw Windows-1251
      {"o2t-2.o2t-new", "\xD0\x9E\xD0\x91 100% \t\r\n\x1A.dat"},  // UTF-8 and control bytes
      {"o2t-3.o2t-new", "%41%.dat"},
  };
  WriteJournal(fs, kJournal, entries);
  std::vector<CommitEntry> read;
  ASSERT_TRUE(ReadJournal(fs, kJournal, read));
  EXPECT_EQ(read, entries);
  EXPECT_TRUE(fs.UnflushedFiles().empty()) << "the journal is durable when written";
  const std::string bytes = *fs.ReadFile(kJournal);
  // Six is the heading line, four entries and the closing "end" line. The third name holds a line
  // feed of its own, so writing it raw would give seven.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6) << "one line per entry";
}

TEST(Journal, PrintsOfStagedFilesComeBackAsWritten) {
  MemoryFileSystem fs;
  fs.AddDirectory(kDataDir);
  // A print of two zeros must stay distinct from no print at all, which the last entry has. The
  // second size does not fit in 32 bits, and its other number is above the largest signed 64-bit
  // value, so a narrower or signed parse would lose it.
  const std::vector<CommitEntry> entries = {
      {"o2t-0.o2t-new", "Etalon.dat", CommitEntry::Print{0, 0}},
      {"o2t-1.o2t-new", "History.dat", CommitEntry::Print{123456789012, 0xFEDCBA9876543210u}},
      {"o2t-2.o2t-new", "Old.dat"},  // as a journal of an older version has it
  };
  WriteJournal(fs, kJournal, entries);
  std::vector<CommitEntry> read;
  ASSERT_TRUE(ReadJournal(fs, kJournal, read));
  EXPECT_EQ(read, entries);
}

TEST(Journal, EmptyListIsAJournalToo) {
  MemoryFileSystem fs;
  fs.AddDirectory(kDataDir);
  WriteJournal(fs, kJournal, {});
  // The list starts with a leftover entry, so the test also shows that reading replaces what the
  // caller's list held instead of adding to it.
  std::vector<CommitEntry> read = {{"x", "y"}};
  ASSERT_TRUE(ReadJournal(fs, kJournal, read));
  EXPECT_TRUE(read.empty());
}

TEST(Journal, NoJournalWithoutTheFileOrItsDirectory) {
  MemoryFileSystem fs;
  std::vector<CommitEntry> read;
  // A missing directory is answered like a missing file, with false and no exception.
  EXPECT_FALSE(ReadJournal(fs, kJournal, read));
  fs.AddDirectory(kDataDir);
  EXPECT_FALSE(ReadJournal(fs, kJournal, read));
}

TEST(Journal, DamagedJournalIsAnError) {
  const std::string good = "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\r\nend\r\n";
  // Each text breaks one rule of the format. The "end" line tells a whole journal from one cut
  // short, and nothing may follow it; the last text loses a single byte and so closes with
  // "end\r".
  const std::string damaged[] = {
      "",
      "orvesk2talvero commit journal\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\r\n",
      "something else\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new A.dat\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA%4.dat\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA%zz.dat\r\nend\r\n",
      // Prints: both fields, a decimal size and sixteen capital hex digits.
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t12\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t\t00000000000000FF\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t-1\t00000000000000FF\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t1\tFF\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t1\t00000000000000ff\r\nend\r\n",
      "orvesk2talvero commit journal\r\no2t-0.o2t-new\tA.dat\t1\t00000000000000FF\tx\r\nend\r\n",
      good + "more",
      good.substr(0, good.size() - 1),
  };
  for (const std::string& bytes : damaged) {
    MemoryFileSystem fs;
    fs.AddFile(kJournal, bytes);
    std::vector<CommitEntry> read;
    // Damage has to throw, because false means that there is no journal: a start given false could
    // pass over a half-done commit.
    EXPECT_THROW(ReadJournal(fs, kJournal, read), EInOutError) << bytes;
  }
  MemoryFileSystem fs;
  fs.AddFile(kJournal, good);
  std::vector<CommitEntry> read;
  // The undamaged text is accepted, so the failures above come from what was changed in it and not
  // from the parts the texts share.
  EXPECT_TRUE(ReadJournal(fs, kJournal, read));
}

TEST(Journal, FailedWriteLeavesNoJournal) {
  // Opening its directory, creating the temporary file, writing it,
  // committing it, renaming it into place.
  for (std::uint64_t index : {0u, 1u, 2u, 3u, 4u}) {
    // A fresh tree for each index lets the failure meet the same state every time. At index 4 the
    // rename fails with the temporary file already written, so the writer has to remove it.
    MemoryFileSystem fs;
    fs.AddDirectory(kDataDir);
    FaultInjectingFileSystem faults(fs);
    faults.FailAt(index, kDiskFull);
    EXPECT_THROW(WriteJournal(faults, kJournal, {{"o2t-0.o2t-new", "A.dat"}}), EInOutError);
    // The checks ask the memory file system itself, past the injected faults.
    EXPECT_FALSE(fs.Exists(kJournal));
    EXPECT_TRUE(testing::WorkFilesIn(fs.TakeSnapshot()).empty());
  }
}

TEST(Journal, JournalNamingOtherFilesIsRefusedBeforeAnythingMoves) {
  // A journal is only ever written by the run; one that would move other
  // files, or files outside the data directory, is not followed.
  const std::vector<CommitEntry> suspicious[] = {
      {{"Etalon.dat", "MaskObj.dat"}},      {{"o2t-0.o2t-new", "..\\Outside.dat"}},
      {{"o2t-0.o2t-new", "Sub/Inner.dat"}}, {{"o2t-0.o2t-new", "Notes.txt"}},
      {{"o2t-x.o2t-new", "Etalon.dat"}},
  };
  // In turn: a source that is no staged file, a target in the parent directory, one in a
  // subdirectory, one that is no table, and a staged name without a number.
  for (const auto& entries : suspicious) {
    MemoryFileSystem fs;
    fs.AddFile(kDataDir + "Etalon.dat", "table");
    fs.AddFile(kDataDir + "o2t-0.o2t-new", "staged");
    // Writing does not check the names, so the journal is well formed and the refusal has to come
    // from the start that reads it.
    WriteJournal(fs, kJournal, entries);
    const auto before = fs.TakeSnapshot();
    const auto result = testing::StartProgram(fs);
    ASSERT_TRUE(result.error) << entries.front().original;
    EXPECT_EQ(result.error->Code(), kGeneralFailure) << entries.front().original;
    EXPECT_EQ(fs.TakeSnapshot(), before) << entries.front().original;
  }
}

// The journal takes exactly the names a "*.dat" listing of the data
// directory can give: a plain name whose extension begins with "dat".
TEST(Journal, TakesTheNamesOfAListingAndNoOther) {
  using Style = MemoryFileSystem::Style;
  // Several names change sides with the style: a colon or a backslash is an ordinary character on
  // POSIX, but part of a path on Windows. The last name is built with its length, 9, because a
  // plain literal would end at the zero byte.
  const struct {
    Style style;
    std::string name;
    bool taken;
  } cases[] = {
      {Style::kWindows, "Mask.dat", true},
      {Style::kWindows, "Mask.data", true},  // listed through its short name
      {Style::kWindows, "MASK.DAT", true},
      {Style::kWindows, "Dot.dat.", true},    // matched without its trailing dots
      {Style::kWindows, "Trail.dat ", true},  // and spaces
      {Style::kPosix, "Dot.dat.", false},
      {Style::kPosix, "C:x.dat", true},
      {Style::kPosix, "a\\b.dat", true},
      {Style::kWindows, "../x.dat", false},
      {Style::kPosix, "../x.dat", false},
      {Style::kWindows, "a/b.dat", false},
      {Style::kPosix, "a/b.dat", false},
      {Style::kWindows, "a\\b.dat", false},
      {Style::kWindows, "C:x.dat", false},
      {Style::kWindows, "Notes.txt", false},
      {Style::kWindows, "Mask.da", false},
      {Style::kWindows, "", false},
      {Style::kPosix, std::string("Mask\0.dat", 9), false},
  };
  for (const auto& c : cases) {
    const std::string label =
        std::string(c.style == Style::kPosix ? "POSIX " : "Windows ") + c.name;
    MemoryFileSystem fs(c.style);
    const std::string dataDir = fs.ProgramDirectory() + "DBF" + std::string(fs.Separator());
    fs.AddDirectory(dataDir);
    // With this directory present, "a/b.dat" has a real place to go, so it is refused for its name
    // and not for a missing directory.
    fs.AddDirectory(dataDir + "a");
    fs.AddFile(dataDir + "o2t-0.o2t-new", "staged");
    fs.AddFile(fs.ProgramDirectory() + "Files" + std::string(fs.Separator()) + "MaskObj.dat", "t");
    // A refused name gets no file, while a taken one gets a table for the staged file to replace.
    if (c.taken) fs.AddFile(dataDir + c.name, "table");
    WriteJournal(fs, dataDir + std::string(kJournalName), {{"o2t-0.o2t-new", c.name}});
    const auto before = fs.TakeSnapshot();
    const auto result = testing::StartProgram(fs);
    if (c.taken) {
      // The message is evaluated only when the check fails, so the error is dereferenced only when
      // there is one.
      EXPECT_FALSE(result.error) << label << ": " << result.error->what();
      // Finding the staged bytes under the table's name shows that the commit was carried out, not
      // just that the name was accepted.
      EXPECT_EQ(fs.ReadFile(dataDir + c.name), "staged") << label;
    } else {
      ASSERT_TRUE(result.error) << label;
      // A name that Windows cannot open is refused as such, naming it.
      const bool unopenable = c.style == Style::kWindows && c.name.find(':') != std::string::npos;
      // Of these cases only "C:x.dat" on Windows gives 123; the other refused names give the
      // general failure.
      EXPECT_EQ(result.error->Code(), unopenable ? 123u : kGeneralFailure) << label;
      if (unopenable) {
        EXPECT_NE(result.error->Detail().find("DBF\\" + c.name), std::string::npos) << label;
      }
      EXPECT_EQ(fs.TakeSnapshot(), before) << label << ": something moved";
    }
  }
}

// A journal, or a staged file it names, that another user planted or may
// change never drives a commit: the start stops with 5, says why, and
// changes nothing.
TEST(Journal, AnotherUsersJournalOrStagedFileStopsTheStart) {
  for (const bool foreignJournal : {true, false}) {
    MemoryFileSystem fs;
    fs.AddDirectory(kDataDir);
    fs.AddFile(kDataDir + "o2t-0.o2t-new", "staged");
    fs.AddFile(kDataDir + "A.dat", "table");
    WriteJournal(fs, kJournal, {{"o2t-0.o2t-new", "A.dat"}});
    // The journal and both files are otherwise in order, so the foreign mark alone can stop the
    // start. It is set before the snapshot, which therefore already includes it.
    fs.SetForeign(foreignJournal ? kJournal : kDataDir + "o2t-0.o2t-new", true);
    const auto before = fs.TakeSnapshot();
    const auto result = testing::StartProgram(fs);
    ASSERT_TRUE(result.error) << foreignJournal;
    EXPECT_EQ(result.error->Code(), kAccessDenied);
    // The message has to point at the file at fault: the Russian word for the journal, or the
    // staged file's name.
    EXPECT_NE(result.error->Detail().find(foreignJournal ? "журнал" : "o2t-0.o2t-new"),
              std::string::npos)
        << result.error->Detail();
    EXPECT_EQ(fs.TakeSnapshot(), before) << foreignJournal << ": something changed";
  }
}

}  // namespace
}  // namespace o2t
