// The three column layouts that turn a table of the old form into the new one.
#include "conversion/ColumnLayout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace o2t {

namespace {

// Column headers that the layouts write, as Windows-1251 bytes.
constexpr std::string_view kRegistryNumberHeader = "\xB9 \xE2 \xC3\xD0\xD1\xC8";  // № в ГРСИ
constexpr std::string_view kCalibrationPriceHeader = "\xD6\xE5\xED\xE0 \xE4\xE5\xEB.";  // Цена дел.
constexpr std::string_view kDetailsHeader =  // Подробности и примечания
    "\xCF\xEE\xE4\xF0\xEE\xE1\xED\xEE\xF1\xF2\xE8 \xE8 \xEF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xFF";

enum class StepKind {
  kCopy,       // target column := source column, every row of the extent
  kNewColumn,  // target column blanked, then given a header
  kHeader,     // header of the target column replaced, other rows kept
};

struct LayoutStep {
  StepKind kind;
  std::int32_t target;
  std::int32_t source;      // kCopy only
  std::string_view header;  // kNewColumn and kHeader only
};

constexpr LayoutStep Copy(std::int32_t target, std::int32_t source) {
  return {StepKind::kCopy, target, source, {}};
}
constexpr LayoutStep NewColumn(std::int32_t target, std::string_view header) {
  return {StepKind::kNewColumn, target, 0, header};
}
constexpr LayoutStep Header(std::int32_t target, std::string_view header) {
  return {StepKind::kHeader, target, 0, header};
}

// Steps followed by more steps, as one list.
template <std::size_t N, std::size_t M>
constexpr std::array<LayoutStep, N + M> Then(const LayoutStep (&first)[N],
                                             const LayoutStep (&then)[M]) {
  std::array<LayoutStep, N + M> steps{};
  std::copy(first, first + N, steps.begin());
  std::copy(then, then + M, steps.begin() + N);
  return steps;
}

// The steps run in the order listed. Each writes one target column; only
// column 14 of the history layout is written twice (copied, then given its
// header), and only there does the order change the result.
constexpr LayoutStep kGeneralSteps[] = {
    Copy(13, 13),
    Copy(12, 12),
    Copy(11, 11),
    Copy(10, 8),
    Copy(9, 7),
    Copy(8, 6),
    NewColumn(7, kCalibrationPriceHeader),
    Copy(6, 5),
    NewColumn(5, kRegistryNumberHeader),
    Copy(4, 4),
    Copy(3, 3),
    Copy(2, 2),
    Copy(1, 1),
    Copy(0, 0),
};

// The graph layout is the general one with the columns from 14 on kept
// where they are.
constexpr LayoutStep kGraphOnlySteps[] = {
    Copy(26, 26), Copy(25, 25), Copy(24, 24), Copy(23, 23), Copy(22, 22),
    Copy(21, 21), Copy(20, 20), Copy(19, 19), Copy(18, 18), Copy(17, 17),
    Copy(16, 16), Copy(15, 15), Copy(14, 14),
};
constexpr auto kGraphSteps = Then(kGraphOnlySteps, kGeneralSteps);

constexpr LayoutStep kHistorySteps[] = {
    Copy(14, 14), Header(14, kDetailsHeader),
    Copy(13, 13), Copy(12, 12),
    Copy(11, 9),  Copy(10, 8),
    Copy(9, 7),   NewColumn(8, kCalibrationPriceHeader),
    Copy(7, 6),   NewColumn(6, kRegistryNumberHeader),
    Copy(5, 5),   Copy(4, 4),
    Copy(3, 3),   Copy(2, 2),
    Copy(1, 1),   Copy(0, 0),
};

std::span<const LayoutStep> StepsOf(ColumnLayout layout) {
  switch (layout) {
    case ColumnLayout::kGraph:
      return kGraphSteps;
    case ColumnLayout::kHistory:
      return kHistorySteps;
    case ColumnLayout::kGeneral:
      break;
  }
  return kGeneralSteps;
}

}  // namespace

std::vector<std::int32_t> DroppedSourceColumns(ColumnLayout layout, std::int32_t width) {
  std::vector<bool> carried(static_cast<std::size_t>(std::max(width, 0)), false);
  for (const LayoutStep& step : StepsOf(layout)) {
    if (step.kind == StepKind::kCopy && step.target < width && step.source < width) {
      carried[static_cast<std::size_t>(step.source)] = true;
    }
  }
  std::vector<std::int32_t> dropped;
  for (std::int32_t column = 0; column < width; ++column) {
    if (!carried[static_cast<std::size_t>(column)]) dropped.push_back(column);
  }
  return dropped;
}

ColumnLayout ChooseColumnLayout(std::string_view tableName) {
  if (tableName == "MaskGraph.dat") return ColumnLayout::kGraph;
  if (tableName == "MaskHistory.dat" || tableName == "History.dat") return ColumnLayout::kHistory;
  return ColumnLayout::kGeneral;
}

void ApplyColumnLayout(const TCellTable& source, TCellTable& target, std::string_view tableName) {
  for (const LayoutStep& step : StepsOf(ChooseColumnLayout(tableName))) {
    switch (step.kind) {
      case StepKind::kCopy:
        target.AssignColumn(step.target, source, step.source);
        break;
      case StepKind::kNewColumn:
        target.ClearColumn(step.target);
        target.SetCell(step.target, 0, step.header);
        break;
      case StepKind::kHeader:
        target.SetCell(step.target, 0, step.header);
        break;
    }
  }
}

}  // namespace o2t
