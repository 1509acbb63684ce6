// What a start did and what its conversion drops, gathered from its
// progress: the account the console programs show and the report they write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/RunProgress.h"

namespace o2t {

struct RunAccount {
  struct Table {
    std::string name;  // as listed
    ColumnLayout layout = ColumnLayout::kGeneral;
    std::int32_t rows = 0;
    std::int32_t columnsBefore = 0;
    std::int32_t columnsAfter = 0;
    std::uint64_t bytesBefore = 0;
    std::uint64_t bytesAfter = 0;
    std::string sha256Before;  // empty unless digests were asked for
    std::string sha256After;
    std::vector<DroppedColumn> dropped;
  };
  struct Rename {
    std::string from;
    std::string to;
  };
  struct Removal {
    std::string name;
    std::uint64_t rows = 0;
  };

  std::vector<Rename> renamed;      // legacy names, in the order made
  std::vector<Removal> removed;     // legacy tables
  std::vector<Table> tables;        // converted (or, in a dry run, read), in listing order
  std::optional<TreeFacts> backup;  // none when there is no backup directory
  std::optional<std::uint64_t> templateBytes;  // none when the template was not read
  bool commitBegan = false;

  // Whether anything is dropped at all: a column with a value, a legacy
  // table, the rows of "MaskObj.dat", the backup directory.
  bool DropsAnything() const;
};

// Whether `table` is the one the template replaces at the end.
bool ReplacedByTemplate(const RunAccount::Table& table);

// A progress that keeps the account of a start and passes everything on.
class AccountingProgress final : public RunProgress {
 public:
  AccountingProgress(RunAccount& account, RunProgress* next, bool digests)
      : account_(account), next_(next), digests_(digests) {}

  bool WantsAccount() const override { return true; }
  bool WantsDigests() const override { return digests_; }
  void LegacyFileRenamed(std::string_view from, std::string_view to) override;
  void LegacyTableRemoved(std::string_view name, std::uint64_t rows) override;
  void TemplateRead(std::uint64_t bytes) override;
  void TablesListed(std::size_t count) override;
  void SpaceChecked(std::uint64_t needed, std::uint64_t available) override;
  void TableStarted(std::size_t index, std::string_view name, std::uint64_t bytes) override;
  void DataMoved(std::uint64_t bytes) override;
  void TableDone(std::size_t index, const TableFacts& facts) override;
  void BackupMeasured(const TreeFacts& facts) override;
  void CommitStarted(std::size_t tables) override;
  void CommitDone() override;
  void ProblemFound(std::string_view table, const EInOutError& error) override;

 private:
  RunAccount& account_;
  RunProgress* next_;
  bool digests_;
};

}  // namespace o2t
