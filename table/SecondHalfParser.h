// Parsing the plain lines of a large table's second half on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/LargeMemory.h"
#include "table/CellArena.h"

namespace o2t {

// While the loader parses the first half of a large table, this parses the
// second half on a second thread, into columns of its own whose first row
// is the second half's first line: where that line's row is, only the
// first half's lines tell.
//
// It takes only plain lines: ended by a line feed (or a carriage return and
// a line feed), and with every cell in the leading `fastColumns` columns,
// which are the loader's direct columns. It stops at the start of the first
// other line, before a last line without a line end, and before a line
// beyond `mostRows`. The loader copies the cells into place once it has
// parsed up to the second half and takes over from there, so the table
// ends up as the loader alone would have left it.
class SecondHalfParser {
 public:
  using Column = std::vector<CellHandle, LargeAllocator<CellHandle>>;
  struct Result {
    const char* next = nullptr;     // the start of the first line not parsed
    std::size_t rows = 0;           // the lines parsed
    std::int32_t maxCells = 0;      // most cells of a line parsed
    std::int32_t lastCells = 0;     // cells of the last line parsed
    std::vector<Column> cells;      // per fast column, a cell for each line (and more)
    std::vector<std::size_t> live;  // non-empty cells among them, per fast column
  };

  // The table's bytes and the handle of the first.
  SecondHalfParser(const char* data, std::size_t size, CellHandle base);
  // Stops the thread, if it runs, and waits for it.
  ~SecondHalfParser();
  SecondHalfParser(const SecondHalfParser&) = delete;
  SecondHalfParser& operator=(const SecondHalfParser&) = delete;

  // Starts parsing the lines from `begin`, room made for `expectedRows`
  // of them at first. Returns false, having changed nothing, when no thread
  // or memory could be had.
  bool Start(const char* begin, std::size_t fastColumns, std::size_t mostRows,
             std::size_t expectedRows);
  // Waits for the thread and gives what it did.
  const Result& Finish();

 private:
  void Parse();
  // Makes room for more lines; false when no more may be taken.
  bool Grow();
  // Takes back the non-empty cells put of the line at `row`, up to `column`.
  void TakeBackLine(std::size_t row, std::size_t column);

  const char* data_;
  const char* end_;
  CellHandle base_;
  const char* begin_ = nullptr;
  std::size_t fastColumns_ = 0;
  std::size_t mostRows_ = 0;
  std::size_t roomRows_ = 0;
  std::vector<CellHandle*> columns_;  // where the cells of each column go
  std::unique_ptr<std::uint32_t[]> separators_;
  Result result_;
  std::atomic<bool> stop_{false};
  std::optional<std::thread> thread_;
};

}  // namespace o2t
