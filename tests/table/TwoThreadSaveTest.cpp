// Writing with every other run of rows put by a second thread against
// writing on one thread: the same bytes, and the same failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"
#include "table/TableWriter.h"
#include "tests/table/ReferenceTableFile.h"
#include "tests/table/StringOutput.h"

namespace o2t {
namespace {

constexpr std::size_t kAlwaysTwoThreads = 0;
constexpr std::size_t kOneThread = SIZE_MAX;

std::string Saved(const TCellTable& table, std::size_t twoThreadsFrom) {
  StringOutput out;
  TableWriter(table, out, twoThreadsFrom).Write();
  return out.bytes;
}

// A table of `rows` rows loaded from a file, some of them long, with cells
// set afterwards (stored apart from the file's bytes) and an extent wider
// and longer than the file's lines.
void FillTable(TCellTable& table, MemoryFileSystem& fs, std::mt19937& random, int rows,
               std::size_t longCell) {
  std::string bytes;
  for (int r = 0; r < rows; ++r) {
    const int cells = 1 + static_cast<int>(random() % 5);
    for (int c = 0; c < cells; ++c) {
      if (c > 0) bytes += '\t';
      const auto kind = random() % 50;
      if (kind == 0) {
        bytes += std::string(longCell, 'L');
      } else if (kind < 40) {
        bytes += "cell " + std::to_string(random() % 100000);
      }
    }
    bytes += "\r\n";
  }
  fs.AddFile("C:\\t\\f.dat", bytes);
  LoadTableFile(fs, "C:\\t\\f.dat", table);
  for (int n = static_cast<int>(random() % 20); n > 0; --n) {
    table.SetCell(static_cast<std::int32_t>(random() % 7),
                  static_cast<std::int32_t>(random() % static_cast<unsigned>(rows)),
                  "set " + std::to_string(random() % 100));
  }
  table.SetColCount(table.ColCount() + static_cast<std::int32_t>(random() % 3));
  table.SetRowCount(table.RowCount() + static_cast<std::int32_t>(random() % 3));
}

TEST(TwoThreadSave, WritesTheBytesOfOneThread) {
  struct Case {
    const char* name;
    int rows;
    std::size_t longCell;  // one cell in fifty
  };
  const Case cases[] = {
      {"fewer rows than are sampled", 200, 30},
      {"just more rows than are sampled", 300, 30},
      {"many short rows", 5000, 30},
      {"rows that outgrow a run's buffer", 300, kSaveRunBuffer + 1000},
  };
  MemoryFileSystem fs;
  fs.AddDirectory("C:\\t");
  std::mt19937 random(20261215);
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      TCellTable table;
      FillTable(table, fs, random, c.rows, c.longCell);
      ASSERT_EQ(Saved(table, kAlwaysTwoThreads), Saved(table, kOneThread)) << c.name;
    }
  }
}

TEST(TwoThreadSave, AFailedWriteRaisesItsCodeWhileTheSecondThreadRuns) {
  MemoryFileSystem fs;
  fs.AddDirectory("C:\\t");
  std::mt19937 random(20261216);
  TCellTable table;
  // About 30 bytes a row: more than ten blocks of writing.
  FillTable(table, fs, random, static_cast<int>(12 * kSaveBlock / 30), 30);
  ASSERT_GT(Saved(table, kOneThread).size(), 10 * kSaveBlock);
  for (const std::size_t failAt : {0u, 1u, 2u, 5u, 10u}) {
    StringOutput out(failAt);
    try {
      TableWriter(table, out, kAlwaysTwoThreads).Write();
      ADD_FAILURE() << failAt;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Code(), kDiskFull) << failAt;
    }
  }
}

// Large files of the shapes that real bases hold, loaded and saved on one
// thread and on two: both must write the plain reading of the file. Cells
// of every length around the writer's copy step, and lines that end
// across its blocks.
class AcceptanceShapes : public testing::TestWithParam<MemoryFileSystem::Mapping> {};

INSTANTIATE_TEST_SUITE_P(ReadAndMapped, AcceptanceShapes,
                         testing::Values(MemoryFileSystem::Mapping::kNone,
                                         MemoryFileSystem::Mapping::kSurvivesReplacement));

TEST_P(AcceptanceShapes, SaveThePlainReadingOfTheirFile) {
  std::mt19937 random(20270315);
  // A cell of 0 to 70 bytes (every length around a copy step of 32), now
  // and then one far longer.
  const auto cell = [&] {
    const std::size_t length = random() % 100 == 0 ? 5000 : random() % 71;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(0xC0 + random() % 64);
    return text;
  };
  const auto lines = [&](std::size_t bytes, const std::string& lineEnd, int width) {
    std::string out;
    while (out.size() < bytes) {
      for (int c = 0; c < width; ++c) out += (c > 0 ? "\t" : "") + cell();
      out += lineEnd;
    }
    return out;
  };
  std::string odd;
  while (odd.size() < 3 * kSaveBlock) {
    switch (random() % 8) {
      case 0:
        odd += "\r\n";
        break;
      case 1:
        odd += cell() + "\r" + cell() + "\t" + cell() + "\r\n";
        break;  // a stray CR
      case 2:
        odd += "\t\t\t\n";
        break;
      case 3:
        odd += cell() + "\x1A" + cell() + "\t" + cell() + "\r\n";
        break;  // text cut short
      default:
        odd += lines(1, random() % 2 ? "\r\n" : "\n", 1 + static_cast<int>(random() % 20));
    }
  }
  std::string wide;
  for (int c = 0; c < 600000; ++c) wide += (c > 0 ? "\t" : "") + std::to_string(c);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"general rows, CR LF", lines(3 * kSaveBlock, "\r\n", 14)},
      {"LF only", lines(3 * kSaveBlock, "\n", 14)},
      {"CR only: one line of carriage returns", lines(kSaveBlock, "\r", 14)},
      {"odd lines", odd},
      {"byte 26 at a line start ends the data",
       lines(kSaveBlock, "\r\n", 14) + "\x1A" + lines(kSaveBlock, "\r\n", 14)},
      {"one line of 600,000 cells", wide + "\r\n"},
      // Under many lines, so wide a line is more than a table may hold.
      {"the wide line between short ones", "a\tb\r\n" + wide + "\r\nc\r\n\r\nd"},
      {"no line end at the end", lines(2 * kSaveBlock, "\r\n", 5) + cell() + "\t" + cell()},
  };
  MemoryFileSystem fs;
  fs.SetMapping(GetParam());
  fs.AddDirectory("C:\\t");
  for (const Case& c : cases) {
    fs.AddFile("C:\\t\\f.dat", c.bytes);
    TCellTable table;
    LoadTableFile(fs, "C:\\t\\f.dat", table);
    const std::string plain = reference::ReferenceWrite(reference::ReferenceRead(c.bytes));
    const std::string oneThread = Saved(table, kOneThread);
    ASSERT_EQ(oneThread.size(), plain.size()) << c.name;
    ASSERT_TRUE(oneThread == plain) << c.name;
    ASSERT_TRUE(Saved(table, kAlwaysTwoThreads) == plain) << c.name;
  }
}

}  // namespace
}  // namespace o2t
