// Loading with the second half parsed by a second thread against loading on
// one thread: the same table, the same failure, the same cells kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"

namespace o2t {
namespace {

constexpr const char* kPath = "C:\\t\\f.dat";
constexpr std::size_t kAlwaysTwoThreads = 0;
constexpr std::size_t kOneThread = SIZE_MAX;

// Everything a load leaves in a table that anyone may see: counts, the
// current cell, how many cells are stored and every cell within two
// columns and rows past the extent.
std::string LoadedState(MemoryFileSystem& fs, std::size_t twoThreadsFrom) {
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs.OpenInput(kPath, in), kOk);
  TCellTable table;
  std::string state;
  try {
    LoadOpenTableFile(std::move(in), table, twoThreadsFrom);
    state = "loaded";
  } catch (const EInOutError& e) {
    state = "failed with " + std::to_string(e.Code());
  }
  state += " cols " + std::to_string(table.ColCount()) + " rows " +
           std::to_string(table.RowCount()) + " at " + std::to_string(table.Col()) + "," +
           std::to_string(table.Row()) + " stored " + std::to_string(table.StoredCellCount()) +
           "\n";
  for (std::int32_t r = 0; r < table.RowCount() + 2; ++r) {
    for (std::int32_t c = 0; c < table.ColCount() + 2; ++c) {
      state += table.GetCell(c, r);
      state += '|';
    }
    state += '\n';
  }
  return state;
}

void ExpectSameAsOneThread(MemoryFileSystem& fs, const std::string& bytes) {
  fs.AddFile(kPath, bytes);
  const std::string oneThread = LoadedState(fs, kOneThread);
  ASSERT_EQ(LoadedState(fs, kAlwaysTwoThreads), oneThread) << testing::PrintToString(bytes);
}

// Lines of every kind that the second thread takes or leaves: plain ones
// of the first line's width or less, and wider ones, lines with a stray
// carriage return or a Ctrl-Z, a Ctrl-Z that ends the data, empty lines.
std::string RandomFile(std::mt19937& random) {
  std::uniform_int_distribution<int> width(1, 4);
  const int firstWidth = width(random);
  const auto cells = [&](int count) {
    std::string line;
    for (int c = 0; c < count; ++c) {
      if (c > 0) line += '\t';
      if (random() % 4 != 0) line += "cell" + std::to_string(random() % 1000);
    }
    return line;
  };
  std::string bytes = cells(firstWidth) + "\r\n";
  const int lines = static_cast<int>(random() % 60);
  for (int i = 0; i < lines; ++i) {
    const int kind = static_cast<int>(random() % 40);
    if (kind < 25) {
      bytes += cells(1 + static_cast<int>(random()) % firstWidth) + (kind % 2 ? "\n" : "\r\n");
    } else if (kind < 28) {
      bytes += cells(firstWidth + 1 + static_cast<int>(random() % 3)) + "\r\n";
    } else if (kind < 31) {
      bytes += "\r\n";
    } else if (kind < 33) {
      bytes += "a\rb\t" + cells(1) + "\r\n";
    } else if (kind < 35) {
      bytes += cells(1) + "\t\x1A" + "b\r\n";
    } else if (kind < 36) {
      bytes +=
          "\x1A"
          "after the end\r\n";
    } else {
      bytes += "\n";
    }
  }
  // The last line may lack its line end, or end in a lone carriage return.
  if (random() % 3 == 0) bytes += cells(width(random)) + (random() % 2 ? "\r" : "");
  return bytes;
}

class TwoThreadLoad : public testing::TestWithParam<MemoryFileSystem::Mapping> {
 protected:
  void SetUp() override {
    fs.SetMapping(GetParam());
    fs.AddDirectory("C:\\t");
  }
  MemoryFileSystem fs;
};

INSTANTIATE_TEST_SUITE_P(ReadAndMapped, TwoThreadLoad,
                         testing::Values(MemoryFileSystem::Mapping::kNone,
                                         MemoryFileSystem::Mapping::kSurvivesReplacement));

TEST_P(TwoThreadLoad, GivesTheTableOfOneThread) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 4000; ++i) {
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneThread(fs, RandomFile(random)));
  }
}

TEST_P(TwoThreadLoad, FailsAndEndsEarlyAsOneThreadDoes) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += "x" + std::to_string(i) + "\ty\tz\r\n";
  // A wide line under many empty ones asks for more cell handles than the
  // file accounts for (2,000 columns of 16,384 rows, beyond the 2 per byte
  // and 16 million spare): the load fails there.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "w\t";
  const std::string manyEmpty(1 << 14, '\n');
  std::string wideAsPlain;
  while (wideAsPlain.size() + 14 < plain.size()) wideAsPlain += "w\t";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain lines only", plain},
      {"fails in the first half", "a\tb\n" + manyEmpty + wide + "\r\n" + plain + plain},
      {"fails in the second half", plain + "a\tb\n" + manyEmpty + wide + "\r\n"},
      {"data ends in the first half", plain + "\x1A" + plain + plain},
      // In these two, the middle falls in the last line of `plain`, so the
      // second half starts right after it.
      {"data ends where the second half starts",
       plain + "\x1A" + std::string(plain.size() - 12, 'x')},
      {"fails where the second half starts", plain + wideAsPlain + "\r\n"},
      {"data ends in the second half", plain + plain + "\x1A" + plain},
      {"first line past the middle", std::string(1000, 'x') + "\r\n" + "a\tb\r\n"},
      {"second half is one line", plain + std::string(200000, 'y')},
      {"carriage return as the last byte", plain + plain + "end\r"},
      {"a wider line at the start of the second half", plain + "1\t2\t3\t4\t5\r\n" + plain},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneThread(fs, c.bytes)) << c.name;
  }
}

// Whole tables of the shapes that real bases take, a megabyte or more each, so
// that the middle falls deep inside them.
TEST_P(TwoThreadLoad, LargeTablesOfEveryShapeGiveTheTableOfOneThread) {
  std::mt19937 random(20261219);
  const auto cell = [&] { return random() % 5 == 0 ? std::string() : std::to_string(random()); };
  const auto lines = [&](std::size_t bytes, const std::string& lineEnd, int byte26In) {
    std::string text;
    while (text.size() < bytes) {
      const int cells = 1 + static_cast<int>(random() % 14);
      for (int c = 0; c < cells; ++c) {
        if (c > 0) text += '\t';
        text += cell();
        if (byte26In > 0 && random() % static_cast<unsigned>(byte26In) == 0) text += '\x1A';
      }
      text += lineEnd;
    }
    return text;
  };
  std::string oddLines;  // every line end, stray carriage returns, empty lines
  while (oddLines.size() < (1u << 20)) {
    const std::string ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\n", ""};
    oddLines += lines(200, ends[random() % 6], 0);
  }
  std::string wideLine;
  for (int c = 0; c < 600000; ++c) wideLine += (c > 0 ? "\t" : "") + cell();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"odd lines", oddLines},
      {"byte 26 within cells", lines(1u << 20, "\r\n", 400)},
      {"carriage returns only", lines(1u << 20, "\r", 0)},
      {"line feeds only", lines(1u << 20, "\n", 0)},
      {"one line of 600,000 cells", wideLine + "\r\n"},
      {"one line of 600,000 cells under a plain table", lines(1u << 20, "\r\n", 0) + wideLine},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsOneThread(fs, c.bytes)) << c.name;
  }
}

}  // namespace
}  // namespace o2t
