// Parsing the plain lines of a large table's second half on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "table/CellArena.h"

namespace o2t {

// While the loader parses the first half of a large table, this parses the
// second half on a second thread, into the columns that the loader writes
// in place, and blanks those columns' rows of the second half first.
//
// It takes only plain lines: ended by a line feed (or a carriage return and
// a line feed), and with every cell in the leading in-place columns. It
// stops at the start of the first other line, and before a last line
// without a line end, having blanked again the cells it put of that line.
// The loader takes over from there once it has parsed up to the second
// half, so the table ends up as the loader alone would have left it.
class SecondHalfParser {
 public:
  // The column arrays: the first `fastColumns` take the cells; every
  // non-null one has its rows from the second half's first one up to
  // `rowCount` blanked.
  struct Columns {
    std::vector<CellHandle*> cells;
    std::size_t fastColumns = 0;
    std::size_t rowCount = 0;
  };
  struct Result {
    const char* next = nullptr;     // the start of the first line not parsed
    std::size_t rows = 0;           // the row of that line
    std::int32_t maxCells = 0;      // most cells of a line parsed
    std::int32_t lastCells = 0;     // cells of the last line parsed
    std::vector<std::size_t> live;  // non-empty cells put, per fast column
  };

  // The table's bytes and the handle of the first.
  SecondHalfParser(const char* data, std::size_t size, CellHandle base);
  // Stops the thread, if it runs, and waits for it.
  ~SecondHalfParser();
  SecondHalfParser(const SecondHalfParser&) = delete;
  SecondHalfParser& operator=(const SecondHalfParser&) = delete;

  // Starts parsing the lines from `begin`, whose first line has the row
  // `firstRow`. Returns false, having changed nothing, when no thread or
  // memory could be had.
  bool Start(const char* begin, std::size_t firstRow, Columns columns);
  // Waits for the thread and gives what it did.
  const Result& Finish();

 private:
  void Run();
  void Parse();
  // Blanks the cells put of the line at `row`, up to `column`.
  void TakeBackLine(std::size_t row, std::size_t column);

  const char* data_;
  const char* end_;
  CellHandle base_;
  const char* begin_ = nullptr;
  std::size_t firstRow_ = 0;
  Columns columns_;
  std::unique_ptr<std::uint32_t[]> separators_;
  Result result_;
  std::atomic<bool> stop_{false};
  std::optional<std::thread> thread_;
};

}  // namespace o2t
