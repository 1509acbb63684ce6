// Reading a table file into a table and writing a table as a file.
#include "table/TableFile.h"

#include <new>
#include <stdexcept>

#include "platform/InOutError.h"
#include "table/TableLoader.h"
#include "table/TableWriter.h"

namespace o2t {

namespace {

void ResetFixedCounts(TCellTable& table) {
  table.SetFixedCols(0);
  table.SetFixedRows(0);
}

}  // namespace

namespace {

// LoadTableFile with the file opened by `open`.
template <typename Open>
void LoadOpenedBy(const Open& open, TCellTable& table, FileWrapper* wrapper) {
  std::unique_ptr<InputFile> in;
  ErrorCode opened = kOk;
  try {
    opened = open(in);
    if (opened == kOk) in = WrappedBy(wrapper, std::move(in));
  } catch (const std::bad_alloc&) {
    opened = kNotEnoughMemory;
  }
  if (opened != kOk) {
    ResetFixedCounts(table);
    throw EInOutError(opened);
  }
  LoadOpenTableFile(std::move(in), table);
}

}  // namespace

void LoadTableFile(FileSystem& fs, const std::string& path, TCellTable& table,
                   FileWrapper* wrapper) {
  LoadOpenedBy([&](std::unique_ptr<InputFile>& in) { return fs.OpenInput(path, in); }, table,
               wrapper);
}

void LoadTableFile(Directory& directory, const std::string& name, TCellTable& table,
                   FileWrapper* wrapper) {
  LoadOpenedBy([&](std::unique_ptr<InputFile>& in) { return directory.OpenFollowed(name, in); },
               table, wrapper);
}

void LoadOpenTableFile(std::unique_ptr<InputFile> in, TCellTable& table,
                       std::size_t twoThreadsFrom) {
  table.SetColCount(1);
  table.SetRowCount(1);
  TableLoader loader(table, twoThreadsFrom);
  ErrorCode failure = kOk;
  try {
    failure = loader.Load(std::move(in));
  } catch (const EInOutError& e) {
    failure = e.Code();
  } catch (const std::bad_alloc&) {
    failure = kNotEnoughMemory;
  } catch (const std::length_error&) {  // a column longer than a vector may be
    failure = kNotEnoughMemory;
  } catch (...) {
    loader.Finish(true);
    ResetFixedCounts(table);
    throw;
  }
  // A mapped file cut short while parsed gave bytes that are not its own.
  if (failure == kOk && !table.Arena()->MappedBytesIntact()) failure = kNotEnoughMemory;
  loader.Finish(failure != kOk);
  ResetFixedCounts(table);
  if (failure != kOk) throw EInOutError(failure);
}

void KeepCellsThroughReplacement(const TCellTable& table) {
  try {
    table.Arena()->CopyMappedBytesAtRisk();
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
  if (!table.Arena()->MappedBytesIntact()) throw EInOutError(kNotEnoughMemory);
}

void SaveTableFile(FileSystem& fs, const std::string& path, const TCellTable& table,
                   Durability durability, FileWrapper* wrapper) {
  std::unique_ptr<OutputFile> out;
  try {
    if (const ErrorCode code = fs.OpenReplacement(path, durability, out); code != kOk) {
      throw EInOutError(code);
    }
    out = WrappedBy(wrapper, std::move(out));
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
  SaveOpenTableFile(std::move(out), table);
}

void SaveOpenTableFile(std::unique_ptr<OutputFile> out, const TCellTable& table) {
  try {
    TableWriter(table, *out).Write();
    // Cells of a mapped file cut short since its load were written with
    // bytes that are not the file's: the replacement is abandoned, the
    // file left as it was.
    if (!table.Arena()->MappedBytesIntact()) throw EInOutError(kNotEnoughMemory);
    if (const ErrorCode code = out->Commit(); code != kOk) throw EInOutError(code);
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
}

}  // namespace o2t
