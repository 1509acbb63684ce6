// Random table files against a plain reading of the file form, byte by byte.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"
#include "table/TableWriter.h"
#include "tests/table/ReferenceTableFile.h"

namespace o2t {
namespace {

using reference::Lines;
using reference::ReferenceRead;
using reference::ReferenceWrite;

std::string RandomFile(std::mt19937& random) {
  // Mostly text, with every separator and runs long enough to cross the
  // 16-byte windows of the scanner and the 32-byte steps of the writer.
  static const std::string kPieces[] = {"a",
                                        "\xCF\xF0",
                                        std::string(1, '\0'),
                                        "\t",
                                        "\t",
                                        "\r\n",
                                        "\n",
                                        "\r",
                                        "\x1A",
                                        "long cell text 0123456789",
                                        "a cell longer than a copy step of the writer"};
  std::uniform_int_distribution<std::size_t> pieces(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> count(0, 60);
  std::string bytes;
  for (int n = count(random); n > 0; --n) {
    const std::string& piece = kPieces[pieces(random)];
    // Ctrl-Z is rare, so that most files are read to their end.
    if (piece == "\x1A" && random() % 4 != 0) continue;
    bytes += piece;
  }
  return bytes;
}

// Files are read, or mapped as the POSIX backend does: the two must give
// the same tables.
class TableFileFuzz : public testing::TestWithParam<MemoryFileSystem::Mapping> {};

INSTANTIATE_TEST_SUITE_P(ReadAndMapped, TableFileFuzz,
                         testing::Values(MemoryFileSystem::Mapping::kNone,
                                         MemoryFileSystem::Mapping::kSurvivesReplacement));

// Loads `bytes` as the file at `path`, saves the table and loads and saves
// what was saved: each must give what a plain reading of the file gives.
void ExpectPlainReading(MemoryFileSystem& fs, const std::string& path, const std::string& bytes) {
  fs.AddFile(path, bytes);
  TCellTable table;
  LoadTableFile(fs, path, table);
  const Lines expected = ReferenceRead(bytes);
  ASSERT_EQ(table.RowCount(), std::max<std::int32_t>(static_cast<std::int32_t>(expected.size()), 1))
      << testing::PrintToString(bytes);
  SaveTableFile(fs, path, table);
  ASSERT_EQ(*fs.ReadFile(path), ReferenceWrite(expected)) << testing::PrintToString(bytes);
  // What was written reads back as the same table.
  TCellTable again;
  LoadTableFile(fs, path, again);
  SaveTableFile(fs, path, again);
  ASSERT_EQ(*fs.ReadFile(path), ReferenceWrite(expected));
}

TEST_P(TableFileFuzz, AgreesWithAPlainReadingOfTheFileForm) {
  MemoryFileSystem fs;
  fs.SetMapping(GetParam());
  fs.AddDirectory("C:\\t");
  std::mt19937 random(20261215);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_NO_FATAL_FAILURE(ExpectPlainReading(fs, "C:\\t\\f.dat", RandomFile(random)));
  }
}

// The same with the random bytes across the boundaries where the loader
// takes the next batch of bytes to scan and the writer its next block.
TEST_P(TableFileFuzz, AgreesAcrossTheBlocksOfReadingAndWriting) {
  MemoryFileSystem fs;
  fs.SetMapping(GetParam());
  fs.AddDirectory("C:\\t");
  std::string lines;
  while (lines.size() < kSaveBlock + 1000) lines += "text\tcell 12\t\xCF\xF0\r\n";
  // The loader's batches of 16 KB, and the writer's block.
  const std::size_t boundaries[] = {16 * 1024, 32 * 1024, kSaveBlock};
  std::mt19937 random(20261216);
  for (int i = 0; i < 600; ++i) {
    // Anywhere within 40 bytes of a boundary, cutting a line or a cell.
    const std::size_t at = boundaries[i % 3] - 40 + random() % 80;
    const std::string bytes = lines.substr(0, at) + RandomFile(random) + lines.substr(0, 100);
    ASSERT_NO_FATAL_FAILURE(ExpectPlainReading(fs, "C:\\t\\f.dat", bytes));
  }
}

// Every cell of a table within `size` columns and rows, by (column, row).
using Cells = std::map<std::pair<int, int>, std::string>;

Cells Snapshot(const TCellTable& table, int size) {
  Cells cells;
  for (int c = 0; c < size; ++c) {
    for (int r = 0; r < size; ++r) {
      const std::string_view text = table.GetCell(c, r);
      if (!text.empty()) cells[{c, r}] = std::string(text);
    }
  }
  return cells;
}

// Text in a few random cells, inside and beyond the extent that a file
// gives, and counts that the load must reset. Few cells near the origin are
// common, so that a file often blanks every one of them.
void FillRandomly(TCellTable& table, std::mt19937& random) {
  const int reach = random() % 2 == 0 ? 3 : 11;
  std::uniform_int_distribution<int> index(0, reach);
  for (int n = static_cast<int>(random() % 5); n > 0; --n) {
    const int column = index(random);
    const int row = index(random);
    table.SetCell(column, row, random() % 5 == 0 ? "" : "old " + std::to_string(random() % 100));
  }
  table.SetColCount(1 + index(random));
  table.SetRowCount(1 + index(random));
  if (random() % 3 == 0) table.SetFixedCols(table.ColCount() - 1);
  if (random() % 3 == 0) table.SetFixedRows(table.RowCount() - 1);
}

TEST_P(TableFileFuzz, LoadsIntoTablesThatHoldText) {
  constexpr int kBox = 16;  // covers every cell written before and by a load
  MemoryFileSystem fs;
  fs.SetMapping(GetParam());
  fs.AddDirectory("C:\\t");
  const std::string path = "C:\\t\\f.dat";
  std::mt19937 random(20270101);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = RandomFile(random);
    bytes.resize(std::min<std::size_t>(bytes.size(), 120));  // within the box
    const Lines lines = ReferenceRead(bytes);
    if (lines.size() > kBox) continue;
    bool narrow = true;
    for (const auto& line : lines) narrow = narrow && line.size() <= kBox;
    if (!narrow) continue;

    // The table shares its arena with another, as the two tables of a run do;
    // the other may even share columns with it.
    auto arena = std::make_shared<CellArena>();
    TCellTable table(arena);
    TCellTable other(arena);
    FillRandomly(table, random);
    if (random() % 2 == 0) FillRandomly(other, random);
    if (random() % 2 == 0) {
      other.SetRowCount(kBox);
      for (int c = 0; c < 3; ++c) other.AssignColumn(c, table, c);
    }
    const Cells before = Snapshot(table, kBox);
    const Cells otherBefore = Snapshot(other, kBox);

    fs.AddFile(path, bytes);
    LoadTableFile(fs, path, table);
    const std::string shown = testing::PrintToString(bytes);

    std::size_t width = 1;
    for (const auto& line : lines) width = std::max(width, line.size());
    ASSERT_EQ(table.RowCount(), static_cast<int>(std::max<std::size_t>(lines.size(), 1))) << shown;
    ASSERT_EQ(table.ColCount(), static_cast<int>(width)) << shown;
    // The current cell is where growing the table line by line leaves it.
    const int lastWidth = lines.empty() ? 1 : static_cast<int>(lines.back().size());
    ASSERT_EQ(table.Col(), lastWidth - 1) << shown;
    ASSERT_EQ(table.Row(), table.RowCount() - 1) << shown;
    EXPECT_EQ(table.FixedCols(), 0);
    EXPECT_EQ(table.FixedRows(), 0);
    // The file's cells replace the old ones; every other cell keeps its text.
    Cells expected = before;
    for (std::size_t r = 0; r < lines.size(); ++r) {
      for (std::size_t c = 0; c < lines[r].size(); ++c) {
        const std::pair<int, int> at{static_cast<int>(c), static_cast<int>(r)};
        if (lines[r][c].empty()) {
          expected.erase(at);
        } else {
          expected[at] = lines[r][c];
        }
      }
    }
    ASSERT_EQ(Snapshot(table, kBox), expected) << shown;
    ASSERT_EQ(Snapshot(other, kBox), otherBefore) << shown;
    ASSERT_EQ(arena->LiveCells(), expected.size() + otherBefore.size()) << shown;

    // What it saves reads back as its extent.
    SaveTableFile(fs, path, table);
    TCellTable again;
    LoadTableFile(fs, path, again);
    for (int c = 0; c < table.ColCount(); ++c) {
      for (int r = 0; r < table.RowCount(); ++r) {
        ASSERT_EQ(again.GetCell(c, r), table.GetCell(c, r)) << shown;
      }
    }
  }
}

}  // namespace
}  // namespace o2t
