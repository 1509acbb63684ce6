// The whole-file helpers: a read failing part way, a replacement failing at any step.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/WholeFile.h"
#include "platform/memory/FaultInjectingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"

namespace o2t {
namespace {

// Ends with the separator, so that the tests append file names to it as they are.
const std::string kDir = "C:\\Base\\DBF\\";
const std::string kFile = kDir + "Journal.o2t";

// 10 000 bytes, so that a file reporting a small size is read in several
// blocks of 4 KiB.
std::string LongText() {
  // The numbers count up, so a block lost, repeated or out of place changes the text. 0 to 999
  // take 3890 bytes with their spaces, and 1000 to 2221 take the other 6110.
  std::string text;
  for (int i = 0; text.size() < 10000; ++i) text += std::to_string(i) + ' ';
  return text.substr(0, 10000);
}

TEST(ReadFileToString, ReadsTheWholeFileOrReportsWhyNot) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no such file
    // None leaves the real size; 0 forces the reader to find the end by reading.
    std::optional<std::uint64_t> reportedSize;
    std::optional<std::uint64_t> failingOperation;  // 0 is the open, 1 the first read
    // Also the code injected at failingOperation, so it must come back unchanged.
    ErrorCode expected;
    // False only for a missing file, which is kOk; a file that cannot be opened or read still
    // counts as found.
    bool found;
    std::string expectedText;
    std::uint64_t limit = UINT64_MAX;
  };
  // Failures expect an empty text, never the part already read. In "read at the end fails",
  // operation 1 delivers all of "abc" and operation 2 is the read that would find the end. In the
  // last case the reported size 0 passes the limit of 9999, and only the 10 000 bytes actually
  // read exceed it.
  const Case cases[] = {
      {"small file", "abc\r\n", {}, {}, kOk, true, "abc\r\n"},
      {"empty file", "", {}, {}, kOk, true, ""},
      {"larger than it says", LongText(), 0, {}, kOk, true, LongText()},
      {"no such file", {}, {}, {}, kOk, false, ""},
      {"open fails", "abc", {}, 0, kAccessDenied, true, ""},
      {"first read fails", "abc", {}, 1, kGeneralFailure, true, ""},
      {"read fails part way", LongText(), 0, 2, kGeneralFailure, true, ""},
      // A read that fails with "not found" is a failure, not a missing file.
      {"read fails with not found", LongText(), 0, 2, kFileNotFound, true, ""},
      {"read at the end fails", "abc", {}, 2, kGeneralFailure, true, ""},
      // Beyond the limit nothing is held: by its size, or as it is read.
      {"at the limit", "abc", {}, {}, kOk, true, "abc", 3},
      {"larger than the limit", "abcd", {}, {}, kNotEnoughMemory, true, "", 3},
      {"grows past the limit while read", LongText(), 0, {}, kNotEnoughMemory, true, "", 9999},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddDirectory(kDir);
    if (c.content) fs.AddFile(kFile, *c.content);
    if (c.reportedSize) fs.SetReportedSize(kFile, c.reportedSize);
    FaultInjectingFileSystem faults(fs);
    if (c.failingOperation) faults.FailAt(*c.failingOperation, c.expected);
    // Both results start out wrong, so a helper that leaves either one untouched fails the case.
    std::string text = "left over";
    bool found = !c.found;
    EXPECT_EQ(ReadFileToString(faults, kFile, text, found, c.limit), c.expected) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(text, c.expectedText) << c.name;
  }
}

TEST(ReadFileToString, AMissingDirectoryIsAMissingFile) {
  MemoryFileSystem fs;
  std::string text;
  // Starts true, so the call itself has to clear it.
  bool found = true;
  EXPECT_EQ(ReadFileToString(fs, kDir + "Nowhere\\x.o2t", text, found), kOk);
  EXPECT_FALSE(found);
}

TEST(WriteStringToFile, AFailedReplacementLeavesTheOldFile) {
  // Operations: 0 OpenReplacement, 1 Write, 2 Commit.
  for (std::uint64_t failing = 0; failing < 3; ++failing) {
    // A fresh file system for each step, so that no leftover of one failure hides in the next.
    MemoryFileSystem fs;
    fs.AddFile(kFile, "old");
    FaultInjectingFileSystem faults(fs);
    faults.FailAt(failing, kDiskFull);
    EXPECT_EQ(WriteStringToFile(faults, "new", kFile, Durability::kDurable), kDiskFull) << failing;
    EXPECT_EQ(fs.ReadFile(kFile), "old") << failing;
    EXPECT_FALSE(fs.Exists(TemporaryPathFor(kFile))) << failing;
  }
}

TEST(WriteStringToFile, ReplacesOrCreatesDurablyAsAsked) {
  struct Case {
    const char* name;
    std::optional<std::string> old;  // none: no file yet
    std::string contents;
    Durability durability;
    // None means no file at all, which differs from the empty file of the "emptied" case.
    std::optional<std::string> afterPowerCut;
  };
  const Case cases[] = {
      {"durable replacement", "old", "new", Durability::kDurable, "new"},
      {"deferred replacement", "old", "new", Durability::kDeferred, "old"},
      {"durable creation", {}, "new", Durability::kDurable, "new"},
      {"deferred creation", {}, "new", Durability::kDeferred, {}},
      {"emptied", "old", "", Durability::kDurable, ""},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddDirectory(kDir);
    if (c.old) fs.AddFile(kFile, *c.old);
    ASSERT_EQ(WriteStringToFile(fs, c.contents, kFile, c.durability), kOk) << c.name;
    // Before the power cut the new contents show whatever the durability; only what survives the
    // cut tells the two apart.
    EXPECT_EQ(fs.ReadFile(kFile), c.contents) << c.name;
    EXPECT_FALSE(fs.Exists(TemporaryPathFor(kFile))) << c.name;
    // The cut comes before the snapshot: a deferred replacement then falls back to "old", a
    // deferred creation to no file.
    fs.PowerCut();
    const MemoryFileSystem::Snapshot onDisk = fs.TakeDurableSnapshot();
    const auto file = onDisk.find(kFile);
    const std::optional<std::string> survived =
        file == onDisk.end() ? std::nullopt : std::optional(file->second.content);
    EXPECT_EQ(survived, c.afterPowerCut) << c.name;
  }
}

}  // namespace
}  // namespace o2t
