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
      {"rows that outgrow a run's buffer", 600, 300000},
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
  FillTable(table, fs, random, 20000, 30);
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

}  // namespace
}  // namespace o2t
