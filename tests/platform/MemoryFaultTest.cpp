// Injected failures and crashes of the in-memory file system leave exactly
// the state that the real failure would.

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/memory/MemoryFileSystem.h"

namespace o2t {
namespace {

const std::string kDir = "C:\\Base\\DBF\\";
const std::string kFile = kDir + "Mask.dat";

// Replaces kFile with "new content" in two writes: operations
// 0 OpenReplacement, 1 Write, 2 Write, 3 Commit.
ErrorCode Replace(FileSystem& fs) {
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = fs.OpenReplacement(kFile, Durability::kDurable, out); code != kOk) {
    return code;
  }
  for (const std::string_view part : {"new ", "content"}) {
    if (const ErrorCode code = out->Write(part.data(), part.size()); code != kOk) return code;
  }
  return out->Commit();
}

class MemoryFaultTest : public testing::Test {
 protected:
  MemoryFaultTest() { fs.AddFile(kFile, "old"); }
  MemoryFileSystem fs;
};

TEST_F(MemoryFaultTest, CountsAndDescribesOperations) {
  ASSERT_EQ(Replace(fs), kOk);
  EXPECT_EQ(fs.OperationCount(), 4u);
  EXPECT_EQ(fs.OperationLog(),
            (std::vector<std::string>{"OpenReplacement " + kFile, "Write " + kFile + ".o2t~",
                                      "Write " + kFile + ".o2t~", "Commit " + kFile}));
}

TEST_F(MemoryFaultTest, AFailedOperationChangesNothingButItsOwnStep) {
  // Whatever step fails, the target keeps its old content; only a failed
  // Write leaves the temporary file (it is removed when the file is dropped).
  for (std::uint64_t index = 0; index < 4; ++index) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    m.FailAt(index, kDiskFull);
    EXPECT_EQ(Replace(m), kDiskFull) << index;
    EXPECT_EQ(m.ReadFile(kFile), "old") << index;
    EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile))) << index;
  }
  fs.FailAt(1, kGeneralFailure);
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  EXPECT_EQ(out->Write("x", 1), kGeneralFailure);
  EXPECT_EQ(fs.ReadFile(TemporaryPathFor(kFile)), "");
  EXPECT_EQ(out->Write("y", 1), kOk);
  EXPECT_EQ(fs.ReadFile(TemporaryPathFor(kFile)), "y");
}

TEST_F(MemoryFaultTest, BoolOperationsReportAnInjectedFailureAsFalse) {
  fs.AddFile(kDir + "Mask.bin", "legacy");
  fs.FailAt(0, kAccessDenied);
  fs.FailAt(1, kAccessDenied);
  fs.FailAt(2, kAccessDenied);
  std::vector<DirectoryEntry> entries{{"stale", false}};
  EXPECT_FALSE(fs.FileExists(kFile));
  EXPECT_FALSE(fs.MoveFile(kDir + "Mask.bin", kDir + "Other.bin"));
  EXPECT_FALSE(fs.ListDirectory(kDir, ".dat", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(fs.Exists(kDir + "Mask.bin"));
  EXPECT_TRUE(fs.FileExists(kFile));
}

TEST_F(MemoryFaultTest, ACrashFreezesTheStateAKilledProcessLeaves) {
  const struct {
    std::uint64_t index;
    std::optional<std::string> temporary;
  } cases[] = {
      {0, std::nullopt},   // before the temporary file exists
      {1, ""},             // created, nothing written
      {2, "new "},         // half written
      {3, "new content"},  // written, not yet in place
  };
  for (const auto& c : cases) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    m.CrashAt(c.index);
    // SimulatedCrash is no std::exception: code that catches those misses it.
    const auto run = [&m] {
      try {
        Replace(m);
      } catch (const std::exception&) {
        ADD_FAILURE() << "caught as std::exception";
      }
    };
    EXPECT_THROW(run(), SimulatedCrash) << c.index;
    EXPECT_TRUE(m.Crashed());
    EXPECT_EQ(m.ReadFile(kFile), "old") << c.index;
    EXPECT_EQ(m.ReadFile(TemporaryPathFor(kFile)), c.temporary) << c.index;
    // Dead until revived; then the next start works on what was left.
    EXPECT_THROW(m.FileExists(kFile), SimulatedCrash);
    m.Revive();
    EXPECT_EQ(Replace(m), kOk);
    EXPECT_EQ(m.ReadFile(kFile), "new content");
    EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile)));
    EXPECT_EQ(m.OperationCount(), 4u);
  }
}

TEST_F(MemoryFaultTest, CrashAtEveryOperationOfARun) {
  // The pattern the conversion's tests follow: count a clean run, then
  // crash at each index in turn.
  ASSERT_EQ(Replace(fs), kOk);
  const std::uint64_t count = fs.OperationCount();
  for (std::uint64_t index = 0; index < count; ++index) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    m.CrashAt(index);
    EXPECT_THROW(Replace(m), SimulatedCrash);
    EXPECT_EQ(m.OperationCount(), index + 1);
  }
}

TEST_F(MemoryFaultTest, AFullDiskRefusesTheWriteThatDoesNotFit) {
  fs.SetCapacity(3 + 11);  // "old" beside "new content"
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  EXPECT_EQ(out->Write("0123456789", 10), kOk);
  EXPECT_EQ(out->Write("!!", 2), kDiskFull);
  EXPECT_EQ(fs.ReadFile(TemporaryPathFor(kFile)), "0123456789");
  out.reset();
  EXPECT_EQ(fs.ReadFile(kFile), "old");
  // The temporary file's room is free again.
  EXPECT_EQ(Replace(fs), kOk);
  EXPECT_EQ(fs.ReadFile(kFile), "new content");
}

TEST_F(MemoryFaultTest, ACommitThatFindsTheTargetProtectedLeavesItAlone) {
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("new", 3), kOk);
  fs.SetReadOnly(kFile, true);
  EXPECT_EQ(out->Commit(), kAccessDenied);
  EXPECT_EQ(fs.ReadFile(kFile), "old");
  EXPECT_FALSE(fs.Exists(TemporaryPathFor(kFile)));
}

}  // namespace
}  // namespace o2t
