// Loads into tables that already hold text. The input first prepares two
// tables of one arena (loads, single cells, shared and cleared columns,
// changed counts), then the rest of it is loaded into the first table: the
// file's cells replace the old ones and every other cell keeps its text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/table/ReferenceTableFile.h"

namespace {

constexpr const char* kPath = "C:\\t.dat";
constexpr std::int32_t kReach = 24;  // cells written one by one lie below this
constexpr std::int64_t kMostCellsChecked = 1 << 20;

using Cells = std::map<std::pair<std::int32_t, std::int32_t>, std::string>;

Cells Snapshot(const o2t::TCellTable& table, std::int32_t columns, std::int32_t rows) {
  Cells cells;
  for (std::int32_t c = 0; c < columns; ++c) {
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::string_view text = table.GetCell(c, r);
      if (!text.empty()) cells[{c, r}] = std::string(text);
    }
  }
  return cells;
}

// Every cell either table may hold lies within `columns` by `rows`.
struct Reach {
  std::int32_t columns = kReach;
  std::int32_t rows = kReach;
  void Cover(const o2t::TCellTable& table) {
    columns = std::max(columns, table.ColCount());
    rows = std::max(rows, table.RowCount());
  }
};

// Loads `bytes`; false when the load was refused.
bool Load(o2t::MemoryFileSystem& fs, const std::string& bytes, o2t::TCellTable& table) {
  fs.AddFile(kPath, bytes);
  try {
    o2t::LoadTableFile(fs, kPath, table);
    return true;
  } catch (const o2t::EInOutError& e) {
    O2T_FUZZ_CHECK(e.Code() == o2t::kNotEnoughMemory);
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  o2t::MemoryFileSystem fs;
  // Files read, or mapped as the POSIX backend does.
  if (input.ConsumeBool()) fs.SetMapping(o2t::MemoryFileSystem::Mapping::kSurvivesReplacement);
  auto arena = std::make_shared<o2t::CellArena>();
  o2t::TCellTable table(arena);
  o2t::TCellTable other(arena);
  Reach reach;
  bool known = true;  // whether every stored cell is within reach

  for (int steps = input.ConsumeIntegralInRange(0, 8); steps > 0; --steps) {
    o2t::TCellTable& target = input.ConsumeBool() ? table : other;
    o2t::TCellTable& source = &target == &table ? other : table;
    const auto column = input.ConsumeIntegralInRange<std::int32_t>(0, kReach - 1);
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0:
        known = Load(fs, input.ConsumeRandomLengthString(512), target) && known;
        break;
      case 1: {
        const auto row = input.ConsumeIntegralInRange<std::int32_t>(0, kReach - 1);
        target.SetCell(column, row, input.ConsumeRandomLengthString(8));
        break;
      }
      case 2:
        target.AssignColumn(column, source,
                            input.ConsumeIntegralInRange<std::int32_t>(0, kReach - 1));
        break;
      case 3:
        target.ClearColumn(column);
        break;
      default:
        target.SetColCount(input.ConsumeIntegralInRange<std::int32_t>(1, kReach));
        target.SetRowCount(input.ConsumeIntegralInRange<std::int32_t>(1, kReach));
        break;
    }
    reach.Cover(table);
    reach.Cover(other);
  }

  const std::string bytes = input.ConsumeRemainingBytesAsString();
  const o2t::reference::Lines lines = o2t::reference::ReferenceRead(bytes);
  std::size_t width = 1;
  for (const auto& line : lines) width = std::max(width, line.size());
  reach.columns = std::max(reach.columns, static_cast<std::int32_t>(width));
  reach.rows = std::max(reach.rows, static_cast<std::int32_t>(lines.size()));
  known = known && std::int64_t{reach.columns} * reach.rows <= kMostCellsChecked;
  const Cells before = known ? Snapshot(table, reach.columns, reach.rows) : Cells{};
  const Cells otherBefore = known ? Snapshot(other, reach.columns, reach.rows) : Cells{};

  if (!Load(fs, bytes, table) || !known) return 0;

  O2T_FUZZ_CHECK(table.RowCount() ==
                 static_cast<std::int32_t>(std::max<std::size_t>(lines.size(), 1)));
  O2T_FUZZ_CHECK(table.ColCount() == static_cast<std::int32_t>(width));
  O2T_FUZZ_CHECK(table.FixedCols() == 0 && table.FixedRows() == 0);
  Cells expected = before;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    for (std::size_t c = 0; c < lines[r].size(); ++c) {
      const std::pair<std::int32_t, std::int32_t> at{static_cast<std::int32_t>(c),
                                                     static_cast<std::int32_t>(r)};
      if (lines[r][c].empty()) {
        expected.erase(at);
      } else {
        expected[at] = lines[r][c];
      }
    }
  }
  O2T_FUZZ_CHECK(Snapshot(table, reach.columns, reach.rows) == expected);
  O2T_FUZZ_CHECK(Snapshot(other, reach.columns, reach.rows) == otherBefore);
  // Every cell is counted once, so the arena frees nothing still in use.
  O2T_FUZZ_CHECK(table.StoredCellCount() == expected.size());
  O2T_FUZZ_CHECK(arena->LiveCells() == expected.size() + otherBefore.size());
  return 0;
}
