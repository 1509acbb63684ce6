// Writing the extent of a table in the table file form, for SaveTableFile.
#include "table/TableWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/InOutError.h"
#include "table/RowFormatter.h"

namespace o2t {

namespace {

// Rows put before the runs of rows are sized, from what they took.
constexpr std::size_t kSampleRows = 256;

// Puts rows into its buffer and writes the buffer out as it fills.
class WritingFormatter final : public RowFormatter {
 public:
  // The buffer has room for kSaveBlock bytes and RowFormatter::kCopyStep more.
  WritingFormatter(const CellArena& arena, const std::vector<Column>& columns, std::size_t colCount,
                   char* buffer, OutputFile& out)
      : RowFormatter(arena, columns, colCount, buffer, kSaveBlock), out_(out) {}

  void Flush() { Full(); }
  // The bytes put so far, written or not.
  std::uint64_t BytesPut() const { return written_ + Used(); }
  void WriteBytes(const char* data, std::size_t size) {
    if (size == 0) return;
    if (const ErrorCode code = out_.Write(data, size); code != kOk) throw EInOutError(code);
  }

 private:
  void Full() override {
    WriteBytes(Data(), Used());
    written_ += Used();
    Clear();
  }

  OutputFile& out_;
  std::uint64_t written_ = 0;
};

// Puts a run of rows into a buffer of its own; a run that outgrows it
// ends at the start of the row that did.
class RunFormatter final : public RowFormatter {
 public:
  struct Overflow {};
  RunFormatter(const CellArena& arena, const std::vector<Column>& columns, std::size_t colCount,
               char* buffer, std::size_t capacity)
      : RowFormatter(arena, columns, colCount, buffer, capacity) {}

 private:
  void Full() override { throw Overflow{}; }
};

// A run of rows put by the second thread, and whether it is ready to be
// written or free to be put again.
struct Run {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;    // of the complete rows put
  std::size_t endRow = 0;  // the first row not put
  bool ready = false;
};

// The writing thread puts one run of rows in three, the first of each
// three, and writes every run in order; the second thread puts the others,
// each into the next of three buffers. Its share is the larger, as the
// writing thread spends about as long in its writes as in putting rows.
constexpr std::size_t kRunsPerRound = 3;
constexpr std::size_t kRunBuffers = 3;

bool WritingThreadPuts(std::size_t run) { return run % kRunsPerRound == 0; }
// The number, among the second thread's runs, of run `run`, and back.
std::size_t SecondThreadRun(std::size_t run) { return run - run / kRunsPerRound - 1; }
std::size_t RunOfSecondThread(std::size_t n) { return n + n / (kRunsPerRound - 1) + 1; }

// The second thread and the buffers of its runs.
class RunPutter {
 public:
  RunPutter(const CellArena& arena, const std::vector<RowFormatter::Column>& columns,
            std::size_t colCount, std::size_t firstRow, std::size_t runRows, std::size_t rowCount,
            std::size_t runBytes)
      : arena_(arena),
        columns_(columns),
        colCount_(colCount),
        firstRow_(firstRow),
        runRows_(runRows),
        rowCount_(rowCount),
        runBytes_(runBytes) {
    for (Run& run : runs_) {
      run.bytes = std::make_unique_for_overwrite<char[]>(runBytes + RowFormatter::kCopyStep);
    }
    thread_.emplace([this] { PutRuns(); });
  }
  ~RunPutter() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_->join();
  }
  RunPutter(const RunPutter&) = delete;
  RunPutter& operator=(const RunPutter&) = delete;

  // The second thread's n-th run once it is put; Release gives its buffer
  // back.
  const Run& Take(std::size_t n) {
    Run& run = runs_[n % kRunBuffers];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return run.ready; });
    return run;
  }
  void Release(std::size_t n) {
    {
      const std::lock_guard lock(mutex_);
      runs_[n % kRunBuffers].ready = false;
    }
    changed_.notify_all();
  }

 private:
  void PutRuns() {
    for (std::size_t n = 0;; ++n) {
      const std::size_t start = firstRow_ + RunOfSecondThread(n) * runRows_;
      if (start >= rowCount_) return;
      Run& run = runs_[n % kRunBuffers];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !run.ready; });
        if (stop_) return;
      }
      const std::size_t end = std::min(start + runRows_, rowCount_);
      RunFormatter put(arena_, columns_, colCount_, run.bytes.get(), runBytes_);
      try {
        put.Format(start, end);
        run.size = put.Used();
        run.endRow = end;
      } catch (const RunFormatter::Overflow&) {
        run.size = put.RowStart();
        run.endRow = put.Row();
      }
      {
        const std::lock_guard lock(mutex_);
        run.ready = true;
      }
      changed_.notify_all();
    }
  }

  const CellArena& arena_;
  const std::vector<RowFormatter::Column>& columns_;
  std::size_t colCount_;
  std::size_t firstRow_;
  std::size_t runRows_;
  std::size_t rowCount_;
  std::size_t runBytes_;
  Run runs_[kRunBuffers];
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<std::thread> thread_;
};

}  // namespace

TableWriter::TableWriter(const TCellTable& table, OutputFile& out, std::size_t twoThreadsFrom)
    : table_(table), out_(out), twoThreadsFrom_(twoThreadsFrom) {}

void TableWriter::Write() {
  const auto colCount = static_cast<std::size_t>(table_.grid_.colCount);
  const auto rowCount = static_cast<std::size_t>(table_.grid_.rowCount);
  const std::size_t stored = std::min(colCount, table_.columns_.size());
  std::vector<RowFormatter::Column> columns(stored);
  for (std::size_t c = 0; c < stored; ++c) {
    if (const TCellTable::ColumnData* column = table_.columns_[c].get()) {
      columns[c] = {column->cells.data(), column->cells.size()};
    }
  }
  const CellArena& arena = *table_.arena_;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kSaveBlock + RowFormatter::kCopyStep);
  WritingFormatter writer(arena, columns, colCount, buffer.get(), out_);

  // A large table: the rows after the first few go in runs of about a
  // buffer's worth, sized from the first few, two in three put by a
  // second thread.
  std::size_t row = 0;
  std::optional<RunPutter> second;
  std::size_t runRows = 0;
  if (std::uint64_t{colCount} * rowCount >= twoThreadsFrom_ && rowCount > kSampleRows) {
    writer.Format(0, kSampleRows);
    row = kSampleRows;
    const std::uint64_t rowBytes = std::max<std::uint64_t>(writer.BytesPut() / kSampleRows, 1);
    runRows = static_cast<std::size_t>(std::max<std::uint64_t>(kSaveBlock / rowBytes, 1));
    try {
      second.emplace(arena, columns, colCount, row, runRows, rowCount, kSaveRunBuffer);
    } catch (const std::bad_alloc&) {
      // Without the memory or the thread, this thread puts them all.
    } catch (const std::system_error&) {
    }
  }
  if (!second) {
    writer.Format(row, rowCount);
    writer.Flush();
    return;
  }
  for (std::size_t n = 0; row < rowCount; ++n) {
    const std::size_t end = std::min(row + runRows, rowCount);
    if (WritingThreadPuts(n)) {
      writer.Format(row, end);
    } else {
      const Run& run = second->Take(SecondThreadRun(n));
      writer.Flush();
      writer.WriteBytes(run.bytes.get(), run.size);
      // The rows that outgrew the run's buffer.
      writer.Format(run.endRow, end);
      second->Release(SecondThreadRun(n));
    }
    row = end;
  }
  writer.Flush();
}

}  // namespace o2t
