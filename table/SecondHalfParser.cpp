// Parsing the plain lines of a large table's second half on a thread of its own.
#include "table/SecondHalfParser.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "table/ByteScan.h"

namespace o2t {

namespace {

// Lines added at least when the columns grow (by half otherwise).
constexpr std::size_t kRowStep = 4096;

}  // namespace

SecondHalfParser::SecondHalfParser(const char* data, std::size_t size, CellHandle base)
    : data_(data), end_(data + size), base_(base) {}

SecondHalfParser::~SecondHalfParser() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_ && thread_->joinable()) thread_->join();
}

bool SecondHalfParser::Start(const char* begin, std::size_t fastColumns, std::size_t mostRows,
                             std::size_t expectedRows) {
  try {
    begin_ = begin;
    fastColumns_ = fastColumns;
    mostRows_ = mostRows;
    roomRows_ = std::min(expectedRows, mostRows);
    separators_ = scan::MakeSeparatorList();
    result_.live.assign(fastColumns, 0);
    result_.cells.resize(fastColumns);
    columns_.resize(fastColumns);
    for (std::size_t c = 0; c < fastColumns; ++c) {
      result_.cells[c].resize(roomRows_);
      columns_[c] = result_.cells[c].data();
    }
    thread_.emplace([this] { Parse(); });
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

bool SecondHalfParser::Grow() {
  const std::size_t added = std::min(std::max(roomRows_ / 2, kRowStep), mostRows_ - roomRows_);
  if (added == 0) return false;
  try {
    for (std::size_t c = 0; c < fastColumns_; ++c) {
      result_.cells[c].resize(roomRows_ + added);
      columns_[c] = result_.cells[c].data();
    }
  } catch (const std::bad_alloc&) {
    return false;  // the loader parses the rest
  }
  roomRows_ += added;
  return true;
}

void SecondHalfParser::Parse() {
  const std::size_t fastColumns = fastColumns_;
  CellHandle* const* const cells = columns_.data();
  std::size_t* const live = result_.live.data();
  std::size_t row = 0;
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
  if (roomRows_ == 0 && !Grow()) return done();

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
      // The columns the line has no cell in are blank on its row.
      for (std::size_t c = column + 1; c < fastColumns; ++c) cells[c][row] = kEmptyCell;
      lastCells = static_cast<std::int32_t>(column + 1);
      maxCells = std::max(maxCells, lastCells);
      ++row;
      column = 0;
      lineStart = cellStart;
      if (row == roomRows_ && !Grow()) return done();
    }
    batch = nextBatch;
  }
  done();  // a last line without a line end is the loader's
}

void SecondHalfParser::TakeBackLine(std::size_t row, std::size_t column) {
  for (std::size_t c = 0; c < column; ++c) result_.live[c] -= columns_[c][row] != kEmptyCell;
}

}  // namespace o2t
