// Tests of whole runs on a base in memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/Notices.h"
#include "conversion/WorkFiles.h"
#include "platform/TextEncoding.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::ConvertedTable;
using testing::kBackupDir;
using testing::kDataDir;
using testing::kMarker;
using testing::kTemplate;
using testing::NumberedTable;
using testing::RecordingShell;
using testing::Rows;
using testing::SampleBase;
using testing::StartProgram;
using testing::TableBytes;
using Snapshot = MemoryFileSystem::Snapshot;
using Events = std::vector<std::string>;

// The events are compared as a whole list, so a missing, extra or misplaced one fails the test:
// both grids are hidden before the notice, and closing comes last.
const Events kConvertedEvents = {"hide source", "hide target",
                                 "notice " + std::string(kConvertedNotice), "close"};
// A refused run hides the source grid but not the target one, because it stops at the marker
// before reaching that step.
const Events kRefusedEvents = {"hide source", "notice " + std::string(kAlreadyConvertedNotice),
                               "close"};

// GoogleTest builds a new fixture for each test, so every TEST_F starts from an untouched sample
// base and may change it freely.
class ConversionRun : public ::testing::Test {
 protected:
  // Members are initialised before the constructor's body runs, so both base and fs exist here
  // although they are declared further down.
  ConversionRun() { base.AddTo(fs); }

  SampleBase base;
  MemoryFileSystem fs;
};

// The sample base with one change, converted in one start: the tree is the
// converted base, with the change's own difference.
struct ChangedBase {
  std::string description;
  // Applied before the expected tree is worked out, so that files added here are taken into
  // account there.
  std::function<void(MemoryFileSystem&)> change;
  std::function<void(const SampleBase&, Snapshot&)> differs;  // may be empty
};

TEST_F(ConversionRun, ConvertsEveryTableAndFinishesTheBase) {
  const ChangedBase cases[] = {
      {"as it is", [](auto&) {}, {}},
      {"leftovers of a run killed while staging are discarded",
       [](auto& files) {
         // Three kinds of leftovers: a staged file, the temporary file of a staged file, and the
         // temporary file of a table itself. All have to be gone at the end.
         files.AddFile(kDataDir + "o2t-0.o2t-new", "half a table");
         files.AddFile(kDataDir + "o2t-1.o2t-new.o2t~", "a quarter");
         files.AddFile(kDataDir + "Etalon.dat.o2t~", "temporary");
       },
       {}},
      {"staged names never match the table pattern through short names",
       [](auto& files) { files.SetShortNameMatching(true); },
       {}},
      {"the template is found from the current directory",
       [](auto& files) {
         // The template is looked up relative to the current directory, so moving that directory
         // makes another file the template, even though the program's own one is still there.
         files.AddFile("D:\\Elsewhere\\Files\\MaskObj.dat", "other template");
         files.SetCurrentDirectory("D:\\Elsewhere\\");
       },
       [](const SampleBase&, Snapshot& expected) {
         expected[kDataDir + "MaskObj.dat"].content = "other template";
       }},
  };
  for (const ChangedBase& c : cases) {
    MemoryFileSystem local;
    base.AddTo(local);
    c.change(local);
    // The expected tree has to be taken before the start, while the file system still holds the
    // unconverted base.
    Snapshot expected = base.Converted(local);
    if (c.differs) c.differs(base, expected);
    const auto result = StartProgram(local);
    // GoogleTest evaluates a streamed message only when the check fails, so the error is not
    // dereferenced when there is none. The same holds for front() on the list of unflushed files
    // below.
    ASSERT_FALSE(result.error) << c.description << ": " << result.error->what();
    EXPECT_EQ(result.outcome, RunOutcome::kConverted) << c.description;
    EXPECT_EQ(result.events, kConvertedEvents) << c.description;
    EXPECT_EQ(local.TakeSnapshot(), expected) << c.description;
    EXPECT_TRUE(testing::WorkFilesIn(local.TakeSnapshot()).empty()) << c.description;
    // A correct tree is not enough: content that was written but never flushed could be lost in a
    // power failure after the run has reported success.
    EXPECT_TRUE(local.UnflushedFiles().empty())
        << c.description << ": " << local.UnflushedFiles().front();
  }
}

TEST_F(ConversionRun, ConvertedBaseIsRefusedAfterTheLegacyRemovals) {
  const std::string legacy = Cp1251ToUtf8("\xC2\xCD\xC5\xD8\xCD\xC8\xC5 \xD1\xC2\xDF\xC7\xC8.dat");
  fs.AddFile(kDataDir + legacy, "legacy");
  // An existing marker, even an empty one, makes the base count as converted.
  fs.AddFile(kMarker, "");
  const Snapshot before = fs.TakeSnapshot();
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.outcome, RunOutcome::kRefused);
  EXPECT_EQ(result.events, kRefusedEvents) << "the target grid stays visible";
  // Only FormCreate's work: the moves and removals, no table written.
  Snapshot expected = before;
  expected.erase(kDataDir + legacy);
  expected.erase(kDataDir + "\xD0\x9E\xD0\x91\xD0\xAA\xD0\x95\xD0\x9A\xD0\xA2\xD0\xAB.dat");
  for (const auto& [legacyName, newName] :
       {std::pair{"MaskGraph.bin", "MaskGraph.dat"}, std::pair{"MaskObj.bin", "MaskObj.dat"},
        std::pair{"CmBox0.bin", "Object.bin"}}) {
    // The whole entry moves to the new name, not just its content. at() throws if the sample lacks
    // the legacy file, so a changed sample can't slip an empty entry into the expectation.
    expected[kDataDir + newName] = expected.at(kDataDir + legacyName);
    expected.erase(kDataDir + legacyName);
  }
  EXPECT_EQ(fs.TakeSnapshot(), expected);
}

TEST_F(ConversionRun, MarkerRemovedWhileTheNoticeIsOpenLetsTheRunGoOn) {
  fs.AddFile(kMarker, "");
  const auto result = StartProgram(fs, [&](testing::RecordingShell& shell) {
    shell.onNotice = [&] {
      // While the first notice is open the events are "hide source" and that notice, hence 2. At
      // the final notice there are six, so the new marker is not removed as well.
      if (shell.events.size() == 2) fs.Remove(kMarker);  // the already-converted notice
    };
  });
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.outcome, RunOutcome::kConverted);
  // Both lists appear in full: the program asks to close after the refusal, and the run still goes
  // on once it finds the marker gone.
  Events expected = kRefusedEvents;
  expected.insert(expected.end(), kConvertedEvents.begin(), kConvertedEvents.end());
  EXPECT_EQ(result.events, expected);
  EXPECT_TRUE(fs.Exists(kMarker));
  EXPECT_FALSE(fs.Exists(kBackupDir));
}

TEST(ConversionRunBase, MissingDataDirectoryStopsBeforeRemovingTheBackup) {
  MemoryFileSystem fs;
  // The old backup is the thing at risk here: removing it before checking for the data directory
  // would destroy it in a run that can't produce anything.
  fs.AddFile(kBackupDir + "\\old.dat", "keep me");
  fs.AddFile(kTemplate, "template");
  const Snapshot before = fs.TakeSnapshot();
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), 3u);
  EXPECT_STREQ(result.error->what(), "Invalid filename");
  // Not even "hide source" is there, so the stop comes before the run touches the window.
  EXPECT_TRUE(result.events.empty());
  EXPECT_EQ(fs.TakeSnapshot(), before);
}

TEST(ConversionRunBase, EmptyDataDirectoryIsFinishedAllTheSame) {
  MemoryFileSystem fs;
  // No tables means nothing to stage, yet the closing steps still run: the backup goes, the empty
  // marker appears and the template is copied.
  fs.AddDirectory(kDataDir);
  fs.AddFile(kBackupDir + "\\old.dat", "old");
  fs.AddFile(kTemplate, "template");
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.events, kConvertedEvents);
  EXPECT_FALSE(fs.Exists(kBackupDir));
  EXPECT_EQ(fs.ReadFile(kMarker), "");
  // The file is created from the template here; no "MaskObj.dat" existed to be replaced.
  EXPECT_EQ(fs.ReadFile(kDataDir + "MaskObj.dat"), "template");
  EXPECT_TRUE(testing::WorkFilesIn(fs.TakeSnapshot()).empty());
}

// A table that cannot be converted stops the run before anything changed:
// all tables as they were (under the names FormCreate gave them), the
// backup there, no marker, nothing of the run left behind.
struct StoppingTable {
  std::string description;
  // Receives the path of the extra table "Zz.dat"; cases about the disk, the backup, the marker or
  // the template ignore it.
  std::function<void(MemoryFileSystem&, const std::string& path)> prepare;
  ErrorCode code;
  std::string message;
  // Cases that leave this out expect kUnknown, which means that the error code alone describes the
  // failure.
  FailureCause cause = FailureCause::kUnknown;
};

TEST_F(ConversionRun, TableThatCannotBeConvertedChangesNothing) {
  // A reported size of 5 << 30 is 5,368,709,120 bytes, claimed without storing them. The shift is
  // done in 64 bits because it would overflow a 32-bit int.
  const StoppingTable cases[] = {
      {"read-only", [](auto& files, auto& path) { files.SetReadOnly(path, true); }, 5,
       "File access denied", FailureCause::kReadOnly},
      {"hidden", [](auto& files, auto& path) { files.SetHidden(path, true); }, 5,
       "File access denied", FailureCause::kHidden},
      {"system", [](auto& files, auto& path) { files.SetSystem(path, true); }, 5,
       "File access denied", FailureCause::kSystem},
      {"held open by a reader",
       [](auto& files, auto& path) {
         // A holder that lets others read is still an obstacle, because the table has to be
         // replaced and not just read.
         files.SetHolder(path, MemoryFileSystem::Holder::kReadersAllowed);
       },
       32, "I/O error 32"},
      {"held open exclusively",
       [](auto& files, auto& path) { files.SetHolder(path, MemoryFileSystem::Holder::kExclusive); },
       32, "I/O error 32"},
      {"a directory", [](auto& files, auto& path) { files.AddDirectory(path); }, 5,
       "File access denied", FailureCause::kNotADiskFile},
      {"a device or FIFO", [](auto& files, auto& path) { files.SetDevice(path, true); }, 5,
       "File access denied", FailureCause::kNotADiskFile},
      {"too large for the table store",
       [](auto& files, auto& path) { files.SetReportedSize(path, std::uint64_t{5} << 30); }, 8,
       "I/O error 8"},
      {"more than the disk can hold beside the originals",
       [](auto& files, auto&) { files.SetCapacity(100); }, 112, "I/O error 112"},
      {"a mount point inside the backup directory",
       [](auto& files, auto&) {
         // The run removes the backup directory, so an entry in it that can't be removed has to be
         // noticed before the first change, not halfway through.
         files.AddDirectory(kBackupDir + "\\mounted");
         files.SetMountPoint(kBackupDir + "\\mounted", true);
       },
       5, "File access denied"},
      {"a file of the backup directory held open",
       [](auto& files, auto&) {
         files.AddFile(kBackupDir + "\\held.bin", "x");
         files.SetHolder(kBackupDir + "\\held.bin", MemoryFileSystem::Holder::kExclusive);
       },
       32, "I/O error 32"},
      {"a directory where the marker goes", [](auto& files, auto&) { files.AddDirectory(kMarker); },
       5, "File access denied"},
      // Without its template "MaskObj.dat" would keep the old rows for good.
      {"no template", [](auto& files, auto&) { files.Remove(kTemplate); }, 2, "File not found",
       FailureCause::kNoTemplate},
      {"no template directory",
       [](auto& files, auto&) { files.Remove(testing::kProgramDir + "Files"); }, 2,
       "File not found", FailureCause::kNoTemplate},
      {"a directory where the template is",
       [](auto& files, auto&) {
         files.Remove(kTemplate);
         files.AddDirectory(kTemplate);
       },
       5, "File access denied", FailureCause::kNotADiskFile},
      {"the template held open exclusively",
       [](auto& files, auto&) { files.SetHolder(kTemplate, MemoryFileSystem::Holder::kExclusive); },
       32, "I/O error 32"},
      // The template is bounded as a table is, and its copy needs room too.
      {"a template too large for the table store",
       [](auto& files, auto&) { files.SetReportedSize(kTemplate, std::uint64_t{5} << 30); }, 8,
       "I/O error 8"},
      {"a template whose copy the disk cannot hold beside the tables",
       [](auto& files, auto&) {
         // The template grows to 2000 rows so that its copy needs far more than the 64 KiB left
         // free below, while the staged tables still fit.
         files.AddFile(kTemplate, TableBytes(NumberedTable(14, 2000)));
         std::uint64_t used = 0;
         // The sum covers all file contents in the tree, including the enlarged template, so the
         // capacity set from it leaves exactly 64 * 1024 bytes to spare.
         for (const auto& [path, entry] : files.TakeSnapshot()) used += entry.content.size();
         // Room for the staged tables, a few kilobytes, not for the copy.
         files.SetCapacity(used + 64 * 1024);
       },
       112, "I/O error 112"},
  };
  for (const StoppingTable& c : cases) {
    MemoryFileSystem local;
    base.AddTo(local);
    // Listed after the other tables, so that those are staged already.
    const std::string path = kDataDir + "Zz.dat";
    // The directory case needs the path to be free, since its own preparation creates the entry
    // there.
    if (c.description != "a directory") local.AddFile(path, TableBytes(NumberedTable(14, 3)));
    c.prepare(local, path);
    const auto result = StartProgram(local);
    ASSERT_TRUE(result.error) << c.description;
    EXPECT_EQ(result.error->Code(), c.code) << c.description;
    EXPECT_EQ(result.error->what(), c.message) << c.description;
    EXPECT_EQ(result.error->Cause(), c.cause) << c.description;
    EXPECT_EQ(result.outcome, RunOutcome::kNotRun);
    EXPECT_TRUE(result.events.empty()) << c.description;
    // afterCreate is the tree after FormCreate and before the run. The legacy names have changed
    // by then, so the tree from before the start would not match.
    EXPECT_EQ(local.TakeSnapshot(), result.afterCreate) << c.description;
    // The cause removed, the next start converts the base.
    local.SetCapacity(std::nullopt);
    // From here every obstacle is cleared, whichever case set it. Removing the backup directory
    // takes the mount point or the held file inside along with it.
    if (local.Exists(kBackupDir)) local.Remove(kBackupDir);
    if (local.IsDirectory(kMarker)) local.Remove(kMarker);
    if (local.IsDirectory(kTemplate)) local.Remove(kTemplate);
    // The template is put back only if it is missing. The enlarged one stays, and it fits now that
    // the capacity has no limit.
    if (!local.Exists(kTemplate)) local.AddFile(kTemplate, base.templateBytes);
    local.SetHolder(kTemplate, MemoryFileSystem::Holder::kNone);
    local.SetReportedSize(kTemplate, std::nullopt);
    // In the directory case the path is emptied, and the next start converts the base without the
    // extra table.
    if (local.IsDirectory(path)) {
      local.Remove(path);
    } else {
      local.SetDevice(path, false);
      local.SetReportedSize(path, std::nullopt);
      local.SetReadOnly(path, false);
      local.SetHidden(path, false);
      local.SetSystem(path, false);
      local.SetHolder(path, MemoryFileSystem::Holder::kNone);
    }
    // The second start uses the same file system, so anything the failed run had left behind that
    // blocks a conversion would show here.
    const auto next = StartProgram(local);
    EXPECT_FALSE(next.error) << c.description << ": " << next.error->what();
    EXPECT_EQ(next.events, kConvertedEvents) << c.description;
  }
}

TEST(ConversionRunTemplate, CopyThatFailsAfterTheCommitNeverStopsTheRun) {
  // The template was read before anything changed; writing it over
  // "MaskObj.dat" fails once the marker is there, when every table is safe.
  const SampleBase base;
  // The index of the copy in the operation log; a clean run on an identical base finds it, so no
  // fixed number has to follow changes in the run.
  std::uint64_t copyAt = 0;
  {
    testing::FaultyMemory clean;
    base.AddTo(clean.memory);
    ASSERT_FALSE(StartProgram(clean).error);
    const auto& log = clean.faults.OperationLog();
    const auto copy = std::find(log.begin(), log.end(), "OpenReplacement MaskObj.dat");
    ASSERT_NE(copy, log.end());
    copyAt = static_cast<std::uint64_t>(copy - log.begin());
  }
  testing::FaultyMemory fs;
  base.AddTo(fs.memory);
  // Both runs perform the same operations up to this index, so the failure hits the copy of the
  // template and nothing before it.
  fs.faults.FailAt(copyAt, kDiskFull);
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error) << result.error->what();
  // The failed copy is reported before the grids are hidden, and after it come the events of an
  // ordinary successful run.
  Events expected = {"template not copied 112"};
  expected.insert(expected.end(), kConvertedEvents.begin(), kConvertedEvents.end());
  EXPECT_EQ(result.events, expected);
  // The old table's own converted rows remain: the failed replacement leaves neither the template
  // nor a half-written file in their place.
  EXPECT_EQ(fs.memory.ReadFile(kDataDir + "MaskObj.dat"),
            TableBytes(ConvertedTable(base.maskObj, ColumnLayout::kGeneral)));
  EXPECT_TRUE(fs.memory.Exists(kMarker));
  EXPECT_FALSE(fs.memory.Exists(kDataDir + std::string(kJournalName))) << "the base is finished";
  // The next start refuses the base as converted; it is not held back.
  fs.faults.Revive();
  EXPECT_EQ(StartProgram(fs).outcome, RunOutcome::kRefused);
}

TEST_F(ConversionRun, TemplateStopNamesItsFullPathAndTheCurrentDirectory) {
  // There is no "Files" directory below this one, so the template is not found although the one
  // beside the program still exists.
  fs.SetCurrentDirectory("D:\\Elsewhere\\");
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), kFileNotFound);
  // The detail holds the full path that was tried and the current directory it was built from,
  // which together explain why an existing template was missed.
  EXPECT_EQ(result.error->Detail(),
            "D:\\Elsewhere\\Files\\MaskObj.dat: чтение шаблона (текущий каталог D:\\Elsewhere\\)");
  EXPECT_EQ(fs.TakeSnapshot(), result.afterCreate) << "only the legacy names changed";
}

TEST_F(ConversionRun, FullDiskWhileStagingChangesNothing) {
  std::uint64_t used = 0;
  for (const auto& [path, entry] : fs.TakeSnapshot()) used += entry.content.size();
  fs.SetCapacity(used + 300);  // room for the first staged table, not for all
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), 112u);
  EXPECT_STREQ(result.error->what(), "I/O error 112");
  // A first table had been staged when the disk filled up, so equality also proves that the run
  // deleted its staged file again.
  EXPECT_EQ(fs.TakeSnapshot(), result.afterCreate);
}

TEST_F(ConversionRun, OutputDoesNotDependOnTheListingOrder) {
  const Snapshot expected = base.Converted(fs);
  ASSERT_FALSE(StartProgram(fs).error);
  const Snapshot inCreationOrder = fs.TakeSnapshot();
  EXPECT_EQ(inCreationOrder, expected);
  const std::pair<MemoryFileSystem::ListingOrder, std::uint32_t> orders[] = {
      {MemoryFileSystem::ListingOrder::kReverse, 0},
      {MemoryFileSystem::ListingOrder::kShuffled, 1},
      {MemoryFileSystem::ListingOrder::kShuffled, 2},
      {MemoryFileSystem::ListingOrder::kShuffled, 3},
  };
  for (const auto& [order, seed] : orders) {
    // Each order gets its own copy of the base, because the earlier run has already converted the
    // one in fs.
    MemoryFileSystem other;
    base.AddTo(other);
    other.SetListingOrder(order, seed);
    ASSERT_FALSE(StartProgram(other).error);
    // Each order's run against the run in creation order, and against the tree
    // worked out without the product.
    EXPECT_EQ(other.TakeSnapshot(), inCreationOrder) << "seed " << seed;
    EXPECT_EQ(other.TakeSnapshot(), expected) << "seed " << seed;
  }
}

TEST(ConversionRunBase, NothingOfANarrowHistoryTableReachesTheNextTable) {
  // A history table of 12 columns leaves its details header beyond its
  // width; a 16-column general table after it must not carry that header.
  MemoryFileSystem fs;
  fs.AddFile(kTemplate, "template\r\n");
  const Rows history = NumberedTable(12, 3);
  const Rows wide = NumberedTable(16, 2);
  // Added first so that it comes first in creation order; the leak being tested can only go from
  // an earlier table to a later one.
  fs.AddFile(kDataDir + "History.dat", TableBytes(history));
  fs.AddFile(kDataDir + "Wide.dat", TableBytes(wide));
  ASSERT_FALSE(StartProgram(fs).error);
  EXPECT_EQ(fs.ReadFile(kDataDir + "History.dat"),
            TableBytes(ConvertedTable(history, ColumnLayout::kHistory)));
  // The general layout drops source columns 14 and 15, so these two come out empty in a table of
  // 16. A details header left over at column 14 would appear right there.
  EXPECT_EQ(fs.ReadFile(kDataDir + "Wide.dat"),
            TableBytes(ConvertedTable(wide, ColumnLayout::kGeneral)));
}

TEST(ConversionRunBase, LaterTableHoldsNothingOfALargerEarlierOne) {
  MemoryFileSystem fs;
  fs.AddFile(kTemplate, "template\r\n");
  const Rows big = NumberedTable(20, 6);
  // Fewer rows and columns than the table before, and a short second row: the cells missing in
  // that row must come out empty and not with Big.dat's values.
  const Rows small = {{"a", "b", "c"}, {"d"}};
  fs.AddFile(kDataDir + "Big.dat", TableBytes(big));
  fs.AddFile(kDataDir + "Small.dat", TableBytes(small));
  ASSERT_FALSE(StartProgram(fs).error);
  EXPECT_EQ(fs.ReadFile(kDataDir + "Small.dat"),
            TableBytes(ConvertedTable(small, ColumnLayout::kGeneral)));
}

TEST(ConversionRunBase, LayoutFollowsTheListedSpellingOfTheName) {
  MemoryFileSystem fs;
  fs.AddFile(kTemplate, "template\r\n");
  // At 27 columns the layouts give clearly different tables: the graph layout keeps source columns
  // 14 to 26 and the general one drops them, so a wrong choice can't go unnoticed.
  const Rows table = NumberedTable(27, 2);
  const std::string objectsCyrillicEs = Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB\xD1.dat");
  // Both names match a special layout except for letter case, and the layout is chosen by exact
  // spelling, so both get the general one.
  for (const std::string name : {"maskgraph.dat", "HISTORY.DAT"}) {
    fs.AddFile(kDataDir + name, TableBytes(table));
  }
  fs.AddFile(kDataDir + objectsCyrillicEs, TableBytes(table));
  // Lies in the data directory without the .dat extension and must come through byte for byte.
  fs.AddFile(kDataDir + "Object.bin", "not a table");
  ASSERT_FALSE(StartProgram(fs).error);
  const std::string general = TableBytes(ConvertedTable(table, ColumnLayout::kGeneral));
  EXPECT_EQ(fs.ReadFile(kDataDir + "maskgraph.dat"), general);
  EXPECT_EQ(fs.ReadFile(kDataDir + "HISTORY.DAT"), general);
  EXPECT_EQ(fs.ReadFile(kDataDir + objectsCyrillicEs), general);
  EXPECT_EQ(fs.ReadFile(kDataDir + "Object.bin"), "not a table");
}

TEST_F(ConversionRun, DirectoryNamedLikeTheMarkerStopsTheRunUntilItIsGone) {
  // Worked out on a separate base without the obstacle, since the final tree must not show that
  // the run was ever held up.
  const Snapshot expected = [&] {
    MemoryFileSystem clean;
    base.AddTo(clean);
    const Snapshot converted = base.Converted(clean);
    return converted;
  }();
  fs.AddDirectory(kMarker);
  // A separate start on the same base supplies the tree as FormCreate leaves it, so the
  // expectation does not come from the very start being checked.
  const Snapshot before = [&] {
    MemoryFileSystem created;
    base.AddTo(created);
    created.AddDirectory(kMarker);
    return StartProgram(created).afterCreate;
  }();
  const auto first = StartProgram(fs);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->Code(), 5u);
  EXPECT_TRUE(first.events.empty());
  // The marker is checked before anything changes: the backup stays too.
  EXPECT_EQ(fs.TakeSnapshot(), before);
  // Started again with the directory still there: the same stop.
  const auto second = StartProgram(fs);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->Code(), 5u);
  // Removing the directory is the whole remedy: the third start needs no other repair after two
  // failed ones.
  fs.Remove(kMarker);
  const auto third = StartProgram(fs);
  ASSERT_FALSE(third.error);
  EXPECT_EQ(third.events, kConvertedEvents);
  EXPECT_EQ(fs.TakeSnapshot(), expected);
}

TEST_F(ConversionRun, FilesThatOnlyLookLikeWorkFilesStay) {
  // It has the suffix of a staged file but not the "o2t-" and number in front, so it belongs to
  // the user.
  fs.AddFile(kDataDir + "notes.o2t-new", "mine");
  // Here the name fits completely, but it is a directory, and the clean-up of leftovers is meant
  // for files.
  fs.AddDirectory(kDataDir + "o2t-7.o2t-new");
  StartProgram(fs);
  EXPECT_EQ(fs.ReadFile(kDataDir + "notes.o2t-new"), "mine");
  EXPECT_TRUE(fs.IsDirectory(kDataDir + "o2t-7.o2t-new"));
}

TEST_F(ConversionRun, KilledAfterTheMarkerTheNextStartFinishes) {
  const Snapshot expected = base.Converted(fs);
  // Find the marker's creation in a clean run's operations.
  testing::FaultyMemory probe;
  // The probe holds an identical base, so the index of an operation in its log is valid for the
  // run on fs as well.
  base.AddTo(probe.memory);
  StartProgram(probe);
  const auto& log = probe.faults.OperationLog();
  const auto at = std::find(log.begin(), log.end(), "CreateEmpty Delen.bin");
  ASSERT_NE(at, log.end());
  FaultInjectingFileSystem faults(fs);
  // The one added makes the crash hit the operation after the marker's creation, so the marker is
  // already on disk while the closing steps are still open.
  faults.CrashAt(static_cast<std::uint64_t>(at - log.begin()) + 1);
  // The faults wrap fs itself, so after the simulated crash fs holds just what a killed program
  // would have left on the disk.
  EXPECT_THROW(StartProgram(faults, fs), SimulatedCrash);
  faults.Revive();
  ASSERT_TRUE(fs.Exists(kMarker));
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error);
  // A marker normally means refusal, as in ConvertedBaseIsRefusedAfterTheLegacyRemovals. Here the
  // next start has to recognise that the run behind the marker was not finished, and complete it.
  EXPECT_EQ(result.outcome, RunOutcome::kConverted);
  EXPECT_EQ(result.events, kConvertedEvents) << "finished, not refused";
  // The tree must equal that of an uninterrupted run, so the crash may leave neither work files
  // nor the old backup behind.
  EXPECT_EQ(fs.TakeSnapshot(), expected);
}

}  // namespace
}  // namespace o2t
