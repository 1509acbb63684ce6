// Keeping the account of a start as its progress goes.
#include "conversion/RunAccount.h"

#include <algorithm>

#include "platform/TextEncoding.h"

namespace o2t {

// Fills a RunAccount from the progress calls of a run and answers from it whether anything is
// lost. The calls that matter to the account are recorded first and then passed to the next
// progress, so that one runs when the account is already up to date; the others are only passed
// on. The next progress may be null, which ends the chain here.
bool ReplacedByTemplate(const RunAccount::Table& table) {
  // Letter case is ignored, so a table listed as "MASKOBJ.DAT" matches too.
  return EqualsIgnoringAsciiCase(table.name, "MaskObj.dat");
}

// A dropped column counts only when its `lost` is above 0, but the table replaced by the template
// counts even with no rows, and the backup as soon as it was measured, whatever its size.
bool RunAccount::DropsAnything() const {
  const bool columns = std::any_of(tables.begin(), tables.end(), [](const Table& table) {
    return ReplacedByTemplate(table) ||
           std::any_of(table.dropped.begin(), table.dropped.end(),
                       [](const DroppedColumn& column) { return column.lost > 0; });
  });
  return columns || !removed.empty() || backup.has_value();
}

void AccountingProgress::LegacyFileRenamed(std::string_view from, std::string_view to) {
  // The views are copied into strings, as the account is read after the call that lent them.
  account_.renamed.push_back({std::string(from), std::string(to)});
  if (next_ != nullptr) next_->LegacyFileRenamed(from, to);
}

void AccountingProgress::LegacyTableRemoved(std::string_view name, std::uint64_t rows) {
  account_.removed.push_back({std::string(name), rows});
  if (next_ != nullptr) next_->LegacyTableRemoved(name, rows);
}

void AccountingProgress::TemplateRead(std::uint64_t bytes) {
  account_.templateBytes = bytes;
  if (next_ != nullptr) next_->TemplateRead(bytes);
}

void AccountingProgress::TablesListed(std::size_t count) {
  if (next_ != nullptr) next_->TablesListed(count);
}

void AccountingProgress::SpaceChecked(std::uint64_t needed, std::uint64_t available) {
  if (next_ != nullptr) next_->SpaceChecked(needed, available);
}

void AccountingProgress::TableStarted(std::size_t index, std::string_view name,
                                      std::uint64_t bytes) {
  if (next_ != nullptr) next_->TableStarted(index, name, bytes);
}

void AccountingProgress::DataMoved(std::uint64_t bytes) {
  if (next_ != nullptr) next_->DataMoved(bytes);
}

void AccountingProgress::TableDone(std::size_t index, const TableFacts& facts) {
  // Filled by position, so the order must follow the fields of RunAccount::Table: `facts.bytes`
  // lands in `bytesBefore`. Swapping two neighbours of the same type would still compile.
  account_.tables.push_back({std::string(facts.name), facts.layout, facts.rows, facts.columnsBefore,
                             facts.columnsAfter, facts.bytes, facts.bytesAfter, facts.sha256Before,
                             facts.sha256After, facts.dropped});
  if (next_ != nullptr) next_->TableDone(index, facts);
}

void AccountingProgress::BackupMeasured(const TreeFacts& facts) {
  account_.backup = facts;
  if (next_ != nullptr) next_->BackupMeasured(facts);
}

void AccountingProgress::CommitStarted(std::size_t tables) {
  // Never set back, not even by CommitDone: it tells that a commit began, not that one is under
  // way or finished.
  account_.commitBegan = true;
  if (next_ != nullptr) next_->CommitStarted(tables);
}

void AccountingProgress::CommitDone() {
  if (next_ != nullptr) next_->CommitDone();
}

void AccountingProgress::ProblemFound(std::string_view table, const EInOutError& error) {
  if (next_ != nullptr) next_->ProblemFound(table, error);
}

}  // namespace o2t
