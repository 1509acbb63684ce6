// Parsing the plain lines of a large table's second half on a thread of its own.
#include "table/SecondHalfParser.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "table/ByteScan.h"

namespace o2t {

SecondHalfParser::SecondHalfParser(const char* data, std::size_t size, CellHandle base)
    : data_(data), end_(data + size), base_(base) {}

SecondHalfParser::~SecondHalfParser() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_ && thread_->joinable()) thread_->join();
}

bool SecondHalfParser::Start(const char* begin, std::size_t firstRow, Columns columns) {
  try {
    begin_ = begin;
    firstRow_ = firstRow;
    columns_ = std::move(columns);
    separators_ = scan::MakeSeparatorList();
    result_.live.assign(columns_.fastColumns, 0);
    thread_.emplace([this] { Run(); });
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  return false;
}

const SecondHalfParser::Result& SecondHalfParser::Finish() {
  if (thread_ && thread_->joinable()) thread_->join();
  return result_;
}

void SecondHalfParser::Run() {
  // The rows are blanked whether or not the parse goes on: the loader may
  // keep them when it stops early.
  for (CellHandle* cells : columns_.cells) {
    if (cells != nullptr) std::fill(cells + firstRow_, cells + columns_.rowCount, kEmptyCell);
  }
  Parse();
}

void SecondHalfParser::Parse() {
  const std::size_t fastColumns = columns_.fastColumns;
  CellHandle* const* const cells = columns_.cells.data();
  std::size_t* const live = result_.live.data();
  std::size_t row = firstRow_;
  std::size_t column = 0;
  const char* lineStart = begin_;
  const char* cellStart = begin_;
  std::int32_t maxCells = 0;
  std::int32_t lastCells = 0;
  const auto done = [&] {
    TakeBackLine(row, column);
    result_.next = lineStart;
    result_.rows = row;
    result_.maxCells = maxCells;
    result_.lastCells = lastCells;
  };

  // Batches go by the bytes left, so that no pointer is made past the end.
  for (const char* batch = begin_; batch < end_;) {
    if (stop_.load(std::memory_order_relaxed)) return done();
    const auto bytes = std::min(scan::kScanBatch, static_cast<std::size_t>(end_ - batch));
    const char* const nextBatch = batch + bytes;
    const std::uint32_t* const found = separators_.get();
    const std::size_t count = scan::FindSeparators(batch, bytes, separators_.get());
    for (std::size_t k = 0; k < count; ++k) {
      const char* const at = batch + found[k];
      if (at < cellStart) continue;  // the line feed of a carriage return and line feed
      const char separator = *at;
      const bool lineEnd =
          separator == '\n' || (separator == '\r' && at + 1 < end_ && at[1] == '\n');
      if ((separator != '\t' && !lineEnd) || column >= fastColumns) return done();
      const CellHandle cell =
          at == cellStart ? kEmptyCell : base_ + static_cast<CellHandle>(cellStart - data_);
      cells[column][row] = cell;
      live[column] += cell != kEmptyCell;
      cellStart = at + 1;
      if (!lineEnd) {
        ++column;
        continue;
      }
      if (separator == '\r') ++cellStart;
      lastCells = static_cast<std::int32_t>(column + 1);
      maxCells = std::max(maxCells, lastCells);
      ++row;
      column = 0;
      lineStart = cellStart;
    }
    batch = nextBatch;
  }
  done();  // a last line without a line end is the loader's
}

void SecondHalfParser::TakeBackLine(std::size_t row, std::size_t column) {
  for (std::size_t c = 0; c < column; ++c) {
    CellHandle& cell = columns_.cells[c][row];
    result_.live[c] -= cell != kEmptyCell;
    cell = kEmptyCell;
  }
}

}  // namespace o2t
