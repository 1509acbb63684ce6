// Bases, runs and references shared by the conversion tests.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/MainForm.h"
#include "app/Shell.h"
#include "conversion/ColumnLayout.h"
#include "platform/InOutError.h"
#include "platform/memory/FaultInjectingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/CellTable.h"

namespace o2t {
// Shows an entry of a snapshot readably in test failures.
void PrintTo(const MemoryFileSystem::Entry& entry, std::ostream* out);
}  // namespace o2t

namespace o2t::testing {

// A shell that records what the run asks of the user interface, in order:
// "hide source", "hide target", "notice <text>", "close".
class RecordingShell final : public Shell {
 public:
  // The tables of the grids that HideGrid names.
  void Attach(const TCellTable& source, const TCellTable& target) {
    source_ = &source;
    target_ = &target;
  }
  void ShowNotice(std::string_view text) override {
    events.push_back("notice " + std::string(text));
    if (onNotice) onNotice();
  }
  void HideGrid(const TCellTable& grid) override {
    events.push_back(&grid == source_   ? "hide source"
                     : &grid == target_ ? "hide target"
                                        : "hide ?");
  }
  void CloseMainWindow() override { events.push_back("close"); }
  void NoteTemplateNotCopied(ErrorCode code) override {
    events.push_back("template not copied " + std::to_string(code));
  }
  void NoteFinishWarning(const EInOutError& warning) override {
    events.push_back("warning " + std::to_string(warning.Code()) + " " + warning.Detail());
  }

  std::vector<std::string> events;
  std::function<void()> onNotice;  // runs while a notice is open

 private:
  const TCellTable* source_ = nullptr;
  const TCellTable* target_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

// The bytes of a table file: cells joined by tabs, every line ending in CR LF.
std::string TableBytes(const Rows& rows);

// A rectangular table of `columns` × `rows` whose cells name themselves
// ("c3r1"), with a header row of "h0", "h1", ...
Rows NumberedTable(int columns, int rows);

// The header texts of the new columns, Windows-1251.
inline const std::string kRegistryNumber = "\xB9\x20\xE2\x20\xC3\xD0\xD1\xC8";
inline const std::string kCalibrationPrice = "\xD6\xE5\xED\xE0\x20\xE4\xE5\xEB\x2E";
inline const std::string kDetails =
    "\xCF\xEE\xE4\xF0\xEE\xE1\xED\xEE\xF1\xF2\xE8\x20\xE8\x20\xEF\xF0\xE8\xEC\xE5\xF7\xE0\xED"
    "\xE8\xFF";

// What a table becomes in `layout`, worked out column by column from the
// description of each target column (not from the layout's steps): as wide
// and as long as the source, ragged lines read as empty cells.
Rows ConvertedTable(const Rows& source, ColumnLayout layout);

// Where the test base lies in a MemoryFileSystem of Windows style.
inline const std::string kProgramDir = "C:\\Base\\";
inline const std::string kDataDir = "C:\\Base\\DBF\\";
inline const std::string kBackupDir = "C:\\Base\\BackUp";
inline const std::string kMarker = "C:\\Base\\DBF\\Delen.bin";
inline const std::string kTemplate = "C:\\Base\\Files\\MaskObj.dat";

// A memory file system with fault injection around it: the program runs on
// `faults`, the test builds and inspects the files in `memory`.
struct FaultyMemory {
  explicit FaultyMemory(MemoryFileSystem::Style style = MemoryFileSystem::Style::kWindows)
      : memory(style) {}
  MemoryFileSystem memory;
  FaultInjectingFileSystem faults{memory};
};

// One start of the program on `fs`: FormCreate, then FormActivate, as the
// window framework calls them (an error escaping a handler is caught and
// kept, as the error report would show it).
struct StartResult {
  MemoryFileSystem::Snapshot afterCreate;  // the tree when FormCreate has ended
  // Operations counted until then through fault injection (else 0).
  std::uint64_t createOperations = 0;
  RunOutcome outcome = RunOutcome::kNotRun;
  std::optional<EInOutError> error;
  std::vector<std::string> events;
};
StartResult StartProgram(MemoryFileSystem& fs,
                         const std::function<void(RecordingShell&)>& prepare = {});
// The same through fault injection around `memory`.
StartResult StartProgram(FaultInjectingFileSystem& faults, const MemoryFileSystem& memory,
                         const std::function<void(RecordingShell&)>& prepare = {});
StartResult StartProgram(FaultyMemory& fs,
                         const std::function<void(RecordingShell&)>& prepare = {});

// A small base with a general, a graph and a history table, legacy names,
// a legacy table to remove, a backup directory and the template.
struct SampleBase {
  // Cells of Windows-1251 text must come through byte for byte.
  SampleBase() { etalon[1][0] = "\xCC\xE0\xED\xEE\xEC\xE5\xF2\xF0"; }  // Манометр

  Rows etalon = NumberedTable(16, 4);      // DBF\Etalon.dat
  Rows graph = NumberedTable(27, 3);       // DBF\MaskGraph.bin, becomes MaskGraph.dat
  Rows history = NumberedTable(15, 3);     // DBF\History.dat
  Rows maskObj = NumberedTable(14, 2);     // DBF\MaskObj.bin, becomes MaskObj.dat
  std::string legacyTable = "legacy\r\n";  // DBF\ОБЪЕКТЫ.dat, removed by a run
  std::string templateBytes = "template\r\n";

  void AddTo(MemoryFileSystem& fs) const;
  // The tree after a run without any fault.
  MemoryFileSystem::Snapshot Converted(const MemoryFileSystem& fs) const;
};

// Paths of the snapshot whose names show they are work files of the run.
std::vector<std::string> WorkFilesIn(const MemoryFileSystem::Snapshot& snapshot);

}  // namespace o2t::testing
