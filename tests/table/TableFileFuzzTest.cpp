// Random table files against a plain reading of the file form, byte by byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"

namespace o2t {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// The file form read the simplest way: a line feed ends a line, carriage
// returns are dropped, a Ctrl-Z at a line start ends the data and one
// inside a line ends that line's text.
Lines ReferenceRead(const std::string& bytes) {
  Lines lines;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\x1A') {
    std::vector<std::string> cells(1);
    bool cut = false;
    for (; i < bytes.size() && bytes[i] != '\n'; ++i) {
      const char c = bytes[i];
      if (c == '\x1A') cut = true;
      if (cut || c == '\r') continue;
      if (c == '\t') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    ++i;
    lines.push_back(std::move(cells));
  }
  return lines;
}

std::string ReferenceWrite(const Lines& lines) {
  std::size_t width = 1;
  for (const auto& line : lines) width = std::max(width, line.size());
  std::string out;
  const std::size_t rows = std::max<std::size_t>(lines.size(), 1);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      if (r < lines.size() && c < lines[r].size()) out += lines[r][c];
      out += c + 1 < width ? "\t" : "\r\n";
    }
  }
  return out;
}

std::string RandomFile(std::mt19937& random) {
  // Mostly text, with every separator and runs long enough to cross the
  // 16-byte windows of the scanner.
  static const std::string kPieces[] = {
      "a",  "\xCF\xF0", std::string(1, '\0'),       "\t", "\t", "\r\n", "\n",
      "\r", "\x1A",     "long cell text 0123456789"};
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

TEST(TableFileFuzz, AgreesWithAPlainReadingOfTheFileForm) {
  MemoryFileSystem fs;
  fs.AddDirectory("C:\\t");
  const std::string path = "C:\\t\\f.dat";
  std::mt19937 random(20261215);
  for (int i = 0; i < 5000; ++i) {
    const std::string bytes = RandomFile(random);
    fs.AddFile(path, bytes);
    TCellTable table;
    LoadTableFile(fs, path, table);
    const Lines expected = ReferenceRead(bytes);
    ASSERT_EQ(table.RowCount(),
              std::max<std::int32_t>(static_cast<std::int32_t>(expected.size()), 1))
        << testing::PrintToString(bytes);
    SaveTableFile(fs, path, table);
    ASSERT_EQ(*fs.ReadFile(path), ReferenceWrite(expected)) << testing::PrintToString(bytes);
    // What was written reads back as the same table.
    TCellTable again;
    LoadTableFile(fs, path, again);
    SaveTableFile(fs, path, again);
    ASSERT_EQ(*fs.ReadFile(path), ReferenceWrite(expected));
  }
}

}  // namespace
}  // namespace o2t
