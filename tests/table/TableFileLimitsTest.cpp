// Tables too large for the table store: refused with code 8 in bounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"

namespace o2t {
namespace {

// What a load read from a FakeInput.
struct ReadLog {
  int reads = 0;
  std::uint64_t bytes = 0;
};

// A file of `length` bytes (kEndless: one that never ends) made of `pattern`
// over and over, whose size says `sizeHint`.
class FakeInput final : public InputFile {
 public:
  static constexpr std::uint64_t kEndless = UINT64_MAX;

  FakeInput(std::uint64_t sizeHint, std::uint64_t length, ReadLog& log)
      : sizeHint_(sizeHint), length_(length), log_(log) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    ++log_.reads;
    const std::uint64_t left = length_ - position_;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    for (std::size_t i = 0; i < got; ++i) {
      buffer[i] = kPattern[(position_ + i) % (sizeof kPattern - 1)];
    }
    position_ += got;
    log_.bytes += got;
    return kOk;
  }
  std::uint64_t SizeHint() const override { return sizeHint_; }

 private:
  static constexpr char kPattern[] = "ab\tcd\r\n";
  std::uint64_t sizeHint_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  ReadLog& log_;
};

// A table with text beyond the extent that a failed load must keep.
void PutOldText(TCellTable& table) {
  table.SetColCount(3);
  table.SetRowCount(2);
  table.SetFixedRows(1);
  table.SetCell(2, 1, "kept");
}

void ExpectFailedBeforeAnyLine(const TCellTable& table) {
  EXPECT_EQ(table.ColCount(), 1);
  EXPECT_EQ(table.RowCount(), 1);
  EXPECT_EQ(table.FixedRows(), 0);
  EXPECT_EQ(table.GetCell(2, 1), "kept");
}

// Loads a FakeInput into a table that holds old text; true when it loaded,
// false when it failed with code 8 before filling in any line.
bool LoadFake(std::shared_ptr<CellArena> arena, std::uint64_t sizeHint, std::uint64_t length,
              ReadLog& log) {
  TCellTable table(std::move(arena));
  PutOldText(table);
  try {
    LoadOpenTableFile(std::make_unique<FakeInput>(sizeHint, length, log), table);
    EXPECT_EQ(table.RowCount(), static_cast<std::int32_t>((length + 6) / 7));
    return true;
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), kNotEnoughMemory);
    EXPECT_STREQ(e.what(), "I/O error 8");
    ExpectFailedBeforeAnyLine(table);
    return false;
  }
}

TEST(TableFileLimits, FilesBeyondTheArenaFailWithCode8InBoundedMemory) {
  // A small arena, so that files as large as it holds are small too. Its old
  // text and the line feed the loader adds after the data take room as well.
  const auto arena = std::make_shared<CellArena>(1 << 20);
  const std::uint64_t fits = [&] {
    TCellTable probe(arena);
    PutOldText(probe);
    return std::uint64_t{arena->AdoptableSize()} - 1;
  }();
  ASSERT_GT(fits, 500000u);
  struct Case {
    const char* name;
    std::uint64_t sizeHint;
    std::uint64_t length;
    bool loads;
    std::uint64_t mostRead;
  };
  const Case cases[] = {
      {"as large as the arena holds", fits, fits, true, fits},
      {"one byte more", fits + 1, fits + 1, false, 0},
      {"grown past its size, within the arena", 10, fits, true, fits},
      {"grown past the arena", 10, fits + 1, false, fits + 1},
      {"growing without end", 0, FakeInput::kEndless, false, fits + 1},
  };
  for (const Case& c : cases) {
    ReadLog log;
    EXPECT_EQ(LoadFake(arena, c.sizeHint, c.length, log), c.loads) << c.name;
    EXPECT_LE(log.bytes, c.mostRead) << c.name;
    if (c.mostRead == 0) {
      EXPECT_EQ(log.reads, 0) << c.name;
    }
  }
}

TEST(TableFileLimits, FilesBeyondTheAddressSpaceFailBeforeAnyRead) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::uint64_t sizes[] = {
      CellArena::kAddressLimit - 2,  // one byte more than an empty arena holds
      3 * kGiB,
      4 * kGiB + 10,  // on 32 bits it must not wrap round to 10
      UINT64_MAX,
  };
  for (const std::uint64_t size : sizes) {
    ReadLog log;
    EXPECT_FALSE(LoadFake(std::make_shared<CellArena>(), size, 10, log)) << size;
    EXPECT_EQ(log.reads, 0) << size;
  }
  // An arena that holds nothing yet takes files of up to 2,147,483,645 bytes.
  ReadLog log;
  TCellTable empty;
  EXPECT_THROW(
      LoadOpenTableFile(std::make_unique<FakeInput>(CellArena::kAddressLimit - 2, 10, log), empty),
      EInOutError);
  EXPECT_EQ(log.reads, 0);
}

TEST(TableFileLimits, TheLimitLeavesRoomForTheOtherTableOfTheArena) {
  constexpr std::uint32_t kSmall = 1 << 20;
  auto arena = std::make_shared<CellArena>(kSmall);
  TCellTable other(arena);
  other.SetCell(0, 0, "held");  // a stored text takes a block of the arena
  const std::uint64_t fits = arena->AdoptableSize() - 1;
  ASSERT_LT(fits, kSmall - 3);
  for (const std::uint64_t length : {fits, fits + 1}) {
    TCellTable table(arena);
    ReadLog log;
    if (length == fits) {
      EXPECT_NO_THROW(LoadOpenTableFile(std::make_unique<FakeInput>(length, length, log), table));
    } else {
      EXPECT_THROW(LoadOpenTableFile(std::make_unique<FakeInput>(length, length, log), table),
                   EInOutError);
      EXPECT_EQ(log.reads, 0);
    }
    EXPECT_EQ(other.GetCell(0, 0), "held");
  }
}

// Lines that the table cannot hold: wider than its columns go, or asking
// for far more cell handles than the file's size accounts for.
TEST(TableFileLimits, LinesTheTableCannotHoldFailWithCode8) {
  const std::string widest(TCellTable::kMaxColumnIndex, '\t');
  // A wide line under many empty ones would need a handle for every row in
  // each of its columns: gigabytes for a file of a megabyte.
  std::string wideLine;
  for (int i = 0; i < 1000; ++i) wideLine += "x\t";
  const std::string wideFarDown = std::string(1 << 20, '\n') + wideLine;
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  const Case cases[] = {
      {"as many cells as the table has columns", widest + "\r\n", true},
      {"one cell more", widest + "\t\r\n", false},
      {"a wide line far down", wideFarDown, false},
      {"a wide line at the top", wideLine + std::string(1 << 20, '\n'), true},
  };
  MemoryFileSystem fs;
  fs.AddDirectory("C:\\t");
  for (const Case& c : cases) {
    fs.AddFile("C:\\t\\f.dat", c.bytes);
    TCellTable table;
    try {
      LoadTableFile(fs, "C:\\t\\f.dat", table);
      EXPECT_TRUE(c.loads) << c.name;
    } catch (const EInOutError& e) {
      EXPECT_FALSE(c.loads) << c.name;
      EXPECT_EQ(e.Code(), kNotEnoughMemory) << c.name;
    }
    EXPECT_EQ(table.FixedCols(), 0);
  }
}

// A file whose reading runs out of memory.
class FailingInput final : public InputFile {
 public:
  explicit FailingInput(std::string first) : first_(std::move(first)) {}
  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    if (first_.empty()) throw std::bad_alloc();
    got = std::min(capacity, first_.size());
    std::memcpy(buffer, first_.data(), got);
    first_.erase(0, got);
    return kOk;
  }
  std::uint64_t SizeHint() const override { return 0; }

 private:
  std::string first_;
};

TEST(TableFileLimits, RunningOutOfMemoryIsCode8AndLeavesAFailedRead) {
  TCellTable table;
  PutOldText(table);
  try {
    LoadOpenTableFile(std::make_unique<FailingInput>("a\tb\r\nc"), table);
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), kNotEnoughMemory);
  }
  ExpectFailedBeforeAnyLine(table);
}

}  // namespace
}  // namespace o2t
