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
// second half on a second thread. Where the second half's first line goes,
// only the first half's lines tell: it puts the cells into the loader's
// direct columns from a row that the first half is estimated not to reach,
// and the loader moves them up to their row once it gets there.
//
// It takes only plain lines: ended by a line feed (or a carriage return and
// a line feed), and with every cell in the columns given. It stops at the
// start of the first other line, before a last line without a line end, and
// when the rows given are full; the loader takes over from there, so the
// table ends up as the loader alone would have left it.
class SecondHalfParser {
 public:
  struct Result {
    const char* next = nullptr;     // the start of the first line not parsed
    std::size_t rows = 0;           // the lines parsed
    std::int32_t maxCells = 0;      // most cells of a line parsed
    std::int32_t lastCells = 0;     // cells of the last line parsed
    std::vector<std::size_t> live;  // non-empty cells put, per column
  };

  // The table's bytes and the handle of the first.
  SecondHalfParser(const char* data, std::size_t size, CellHandle base);
  // Stops the thread, if it runs, and waits for it.
  ~SecondHalfParser();
  SecondHalfParser(const SecondHalfParser&) = delete;
  SecondHalfParser& operator=(const SecondHalfParser&) = delete;

  // Starts parsing the lines from `begin` into `columns` (each the row of
  // its first line), `rows` of them at most. Returns false, having changed
  // nothing, when no thread or memory could be had.
  bool Start(const char* begin, std::vector<CellHandle*> columns, std::size_t rows);
  // Waits for the thread and gives what it did.
  const Result& Finish();

 private:
  void Parse();
  // Takes back the non-empty cells put of the line at `row`, up to `column`.
  void TakeBackLine(std::size_t row, std::size_t column);

  const char* data_;
  const char* end_;
  CellHandle base_;
  const char* begin_ = nullptr;
  std::vector<CellHandle*> columns_;
  std::size_t rows_ = 0;
  std::unique_ptr<std::uint32_t[]> separators_;
  Result result_;
  std::atomic<bool> stop_{false};
  std::optional<std::thread> thread_;
};

}  // namespace o2t
