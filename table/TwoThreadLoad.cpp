// The two-thread driver of a table's load: where the second half starts,
// starting the second thread after the first line, and taking its lines
// back when the first half's parse reaches them.
#include <algorithm>
#include <cstring>
#include <new>

#include "table/TableLoader.h"

namespace o2t {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kEndOfData = '\x1A';

}  // namespace

void TableLoader::PlanSecondHalf(const TableLineFeeds& lineFeeds) {
  secondHalfToStart_ = false;
  if (end_ - data_ < 2 || static_cast<std::size_t>(end_ - data_) < twoThreadsFrom_) return;
  // The second half starts at the line after the first line feed from the
  // middle on, and that line's row is the number of line feeds before it.
  const char* const middle = data_ + (end_ - data_) / 2;
  const auto* lineFeed = static_cast<const char*>(
      std::memchr(middle, kLineFeed, static_cast<std::size_t>(end_ - middle)));
  if (lineFeed == nullptr || lineFeed + 1 == end_) return;
  secondHalfToStart_ = true;
  splitAt_ = lineFeed + 1;
  splitRow_ = lineFeeds.firstHalf + 1;
}

// Called as the first line ends, with cellStart_ at the next. The rows
// after the first are blanked here, those of the second half by the second
// thread, which does that in parallel.
void TableLoader::StartSecondHalf() {
  secondHalfToStart_ = false;
  bool started = false;
  if (cellStart_ < splitAt_ && fastColumns_ > 0) {
    try {
      SecondHalfParser::Columns columns{{}, fastColumns_, expectedRows_};
      for (const DirectColumn& direct : direct_) columns.cells.push_back(direct.cells);
      secondHalf_.emplace(data_, static_cast<std::size_t>(end_ - data_), base_);
      started = secondHalf_->Start(splitAt_, splitRow_, std::move(columns));
    } catch (const std::bad_alloc&) {
      // Without the memory for it, this thread parses it all.
    }
    if (!started) secondHalf_.reset();
  }
  const std::size_t blankTo = started ? splitRow_ : expectedRows_;
  for (const DirectColumn& direct : direct_) {
    if (direct.cells != nullptr) std::fill(direct.cells + 1, direct.cells + blankTo, kEmptyCell);
  }
}

bool TableLoader::TakeSecondHalf() {
  const SecondHalfParser::Result& done = secondHalf_->Finish();
  // The first half ends where the second starts, on the same row, so
  // the counts go on from the second thread's as they would from here.
  for (std::size_t c = 0; c < done.live.size(); ++c) direct_[c].live += done.live[c];
  if (done.rows > splitRow_) {
    rows_ = static_cast<std::int32_t>(done.rows);
    maxCells_ = std::max(maxCells_, done.maxCells);
    lastCells_ = done.lastCells;
    cellStart_ = done.next;
  }
  secondHalf_.reset();
  return cellStart_ < end_ && *cellStart_ == kEndOfData;
}

}  // namespace o2t
