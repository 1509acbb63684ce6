// Arbitrary bytes as a table file: the table read agrees with a plain
// reading of the file form, and what it saves reads back as the same table;
// on one thread, and with a second thread parsing and putting rows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"
#include "table/TableWriter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/table/ReferenceTableFile.h"
#include "tests/table/StringOutput.h"

namespace {

constexpr const char* kPath = "C:\\t.dat";

// The extent of `table` equals `lines`, cells the lines do not reach empty.
bool ExtentIs(const o2t::TCellTable& table, const o2t::reference::Lines& lines) {
  std::size_t width = 1;
  for (const auto& line : lines) width = std::max(width, line.size());
  if (table.RowCount() != static_cast<std::int32_t>(std::max<std::size_t>(lines.size(), 1)) ||
      table.ColCount() != static_cast<std::int32_t>(width)) {
    return false;
  }
  for (std::int32_t r = 0; r < table.RowCount(); ++r) {
    for (std::int32_t c = 0; c < table.ColCount(); ++c) {
      const auto row = static_cast<std::size_t>(r);
      const auto column = static_cast<std::size_t>(c);
      const std::string expected =
          row < lines.size() && column < lines[row].size() ? lines[row][column] : "";
      if (table.GetCell(c, r) != expected) return false;
    }
  }
  return true;
}

// One input, the file read or mapped, loaded and written by one thread or
// by two, whatever its size.
void Check(const std::string& bytes, o2t::MemoryFileSystem::Mapping mapping, bool twoThreads) {
  o2t::MemoryFileSystem fs;
  fs.SetMapping(mapping);
  fs.AddFile(kPath, bytes);
  o2t::TCellTable table;
  try {
    std::unique_ptr<o2t::InputFile> in;
    O2T_FUZZ_CHECK(fs.OpenInput(kPath, in) == o2t::kOk);
    o2t::LoadOpenTableFile(std::move(in), table, twoThreads ? 0 : o2t::kTwoThreadLoad);
  } catch (const o2t::EInOutError& e) {
    // Only a line wider than the table's columns may be refused.
    O2T_FUZZ_CHECK(e.Code() == o2t::kNotEnoughMemory);
    return;
  }
  const o2t::reference::Lines lines = o2t::reference::ReferenceRead(bytes);
  O2T_FUZZ_CHECK(ExtentIs(table, lines));
  O2T_FUZZ_CHECK(table.FixedCols() == 0 && table.FixedRows() == 0);

  o2t::StringOutput written;
  o2t::TableWriter(table, written, twoThreads ? 0 : o2t::kTwoThreadSave).Write();
  O2T_FUZZ_CHECK(written.bytes == o2t::reference::ReferenceWrite(lines));
  o2t::SaveTableFile(fs, kPath, table);
  const std::string saved = *fs.ReadFile(kPath);
  O2T_FUZZ_CHECK(saved == o2t::reference::ReferenceWrite(lines));
  o2t::TCellTable again;
  o2t::LoadTableFile(fs, kPath, again);
  O2T_FUZZ_CHECK(ExtentIs(again, lines));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const bool twoThreads : {false, true}) {
    Check(bytes, o2t::MemoryFileSystem::Mapping::kNone, twoThreads);
    Check(bytes, o2t::MemoryFileSystem::Mapping::kSurvivesReplacement, twoThreads);
  }
  return 0;
}
