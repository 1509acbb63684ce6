// Bases, runs and references shared by the conversion tests.
#include "tests/conversion/TestSupport.h"

#include <algorithm>
#include <ostream>

#include "app/Notices.h"

namespace o2t {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MemoryFileSystem. Without it a failed snapshot comparison would not show its entries in this
// readable form.
void PrintTo(const MemoryFileSystem::Entry& entry, std::ostream* out) {
  if (entry.isDirectory) {
    *out << "<dir>";
    return;
  }
  constexpr std::size_t kShown = 80;
  *out << entry.content.size() << " bytes \"";
  for (std::size_t i = 0; i < entry.content.size() && i < kShown; ++i) {
    // Where char is signed, a byte such as 0xD0 is negative and would index kHex out of bounds
    // after the shift. As unsigned it gives 13 and 0, printed as \xD0.
    const auto byte = static_cast<unsigned char>(entry.content[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      *out << entry.content[i];
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      *out << "\\x" << kHex[byte >> 4] << kHex[byte & 0x0F];
    }
  }
  *out << (entry.content.size() > kShown ? "...\"" : "\"");
}

}  // namespace o2t

namespace o2t::testing {

namespace {

// What one target column holds: a source column, or a new column.
struct TargetColumn {
  int source;                 // -1 for a new column
  const std::string* header;  // the new column's header, or one that replaces the source's
};

// Lists the target columns from left to right; a source column that is not named is dropped.
// History has 15 and loses source columns 10 and 11. General has 14 and loses 9 and 10. Graph is
// General followed by source columns 14 to 26, 27 in all.
std::vector<TargetColumn> TargetColumns(ColumnLayout layout) {
  const TargetColumn registry{-1, &kRegistryNumber};
  const TargetColumn price{-1, &kCalibrationPrice};
  auto source = [](int s) { return TargetColumn{s, nullptr}; };
  switch (layout) {
    case ColumnLayout::kHistory:
      return {source(0), source(1), source(2),  source(3),  source(4),
              source(5), registry,  source(6),  price,      source(7),
              source(8), source(9), source(12), source(13), TargetColumn{14, &kDetails}};
    case ColumnLayout::kGraph:
    case ColumnLayout::kGeneral: {
      std::vector<TargetColumn> columns{source(0), source(1),  source(2),  source(3), source(4),
                                        registry,  source(5),  price,      source(6), source(7),
                                        source(8), source(11), source(12), source(13)};
      if (layout == ColumnLayout::kGraph) {
        for (int s = 14; s <= 26; ++s) columns.push_back(source(s));
      }
      return columns;
    }
  }
  return {};
}

}  // namespace

// Works out the expected table separately from the converter under test. The result keeps the
// width of the widest source row, so inserted columns push the last ones out: a General table 6
// columns wide ends with the registry number at index 5, and source column 5 is lost. An empty
// source gives one row with one empty cell.
Rows ConvertedTable(const Rows& source, ColumnLayout layout) {
  std::size_t width = 1;
  for (const auto& row : source) width = std::max(width, row.size());
  const std::vector<TargetColumn> columns = TargetColumns(layout);
  Rows rows(std::max<std::size_t>(source.size(), 1), std::vector<std::string>(width));
  for (std::size_t r = 0; r < source.size(); ++r) {
    for (std::size_t t = 0; t < width && t < columns.size(); ++t) {
      const TargetColumn& column = columns[t];
      // For a new column -1 wraps to a huge index, so it may be used only after the check that
      // source is not negative.
      const auto s = static_cast<std::size_t>(column.source);
      // Headers replace only the first row. Below it a new column stays empty, while the last
      // History column, renamed in its header, still takes its data from source column 14. A
      // source row too short for a column leaves that cell empty as well.
      if (r == 0 && column.header != nullptr) {
        rows[r][t] = *column.header;
      } else if (column.source >= 0 && s < source[r].size()) {
        rows[r][t] = source[r][s];
      }
    }
  }
  return rows;
}

// Every row ends with CR LF, the last one too, and short rows are not padded: {"a", "b"} becomes
// "a\tb\r\n".
std::string TableBytes(const Rows& rows) {
  std::string bytes;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) bytes += '\t';
      bytes += row[i];
    }
    bytes += "\r\n";
  }
  return bytes;
}

// The header counts as one of the rows. Each cell names its own source position, "h2" in the
// header and "c2r1" in the row below, so a column or row put in the wrong place shows in the
// comparison.
Rows NumberedTable(int columns, int rows) {
  Rows table;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c) {
      // Appended piece by piece: "literal" + std::string trips a false
      // -Wrestrict warning of some GCC 12 builds.
      std::string cell(r == 0 ? "h" : "c");
      cell.append(std::to_string(c));
      if (r != 0) cell.append("r").append(std::to_string(r));
      row.push_back(std::move(cell));
    }
    table.push_back(std::move(row));
  }
  return table;
}

namespace {

// A start on `fs`, whose files `memory` holds; `faults` counts its operations
// when the start goes through it.
StartResult Start(FileSystem& fs, const MemoryFileSystem& memory,
                  const FaultInjectingFileSystem* faults,
                  const std::function<void(RecordingShell&)>& prepare) {
  RecordingShell shell;
  TForm1 form(fs, shell);
  shell.Attach(form.SG1, form.SG2);
  // Runs before the form does anything, so hooks set by the caller also see what happens during
  // creation.
  if (prepare) prepare(shell);
  StartResult result;
  // Only EInOutError is caught here and below. A SimulatedCrash passes through to the caller,
  // which is how tests cut a start short.
  try {
    form.FormCreate();
  } catch (const EInOutError& error) {
    result.error = error;
  }
  // Taken from the memory itself and not through `fs`, so the snapshot neither adds to the
  // operation count nor meets an injected fault.
  result.afterCreate = memory.TakeSnapshot();
  if (faults != nullptr) result.createOperations = faults->OperationCount();
  // Activation follows even when creation failed, and an error it throws replaces the one from
  // creation.
  try {
    form.FormActivate();
  } catch (const EInOutError& error) {
    result.error = error;
  }
  result.outcome = form.Outcome();
  result.events = shell.events;
  return result;
}

}  // namespace

StartResult StartProgram(MemoryFileSystem& fs,
                         const std::function<void(RecordingShell&)>& prepare) {
  return Start(fs, fs, nullptr, prepare);
}

StartResult StartProgram(FaultInjectingFileSystem& faults, const MemoryFileSystem& memory,
                         const std::function<void(RecordingShell&)>& prepare) {
  return Start(faults, memory, &faults, prepare);
}

StartResult StartProgram(FaultyMemory& fs, const std::function<void(RecordingShell&)>& prepare) {
  return StartProgram(fs.faults, fs.memory, prepare);
}

// Sets up an unconverted base: some files still under their legacy names, a table that conversion
// removes, a backup tree with a nested directory, and the template that later becomes MaskObj.dat.
void SampleBase::AddTo(MemoryFileSystem& fs) const {
  fs.AddFile(kDataDir + "Etalon.dat", TableBytes(etalon));
  fs.AddFile(kDataDir + "MaskGraph.bin", TableBytes(graph));
  fs.AddFile(kDataDir + "History.dat", TableBytes(history));
  fs.AddFile(kDataDir + "MaskObj.bin", TableBytes(maskObj));
  fs.AddFile(kDataDir + "CmBox0.bin", "objects\r\n");
  fs.AddFile(
      kDataDir + "\xD0\x9E\xD0\x91\xD0\xAA\xD0\x95\xD0\x9A\xD0\xA2\xD0\xAB.dat",  // ОБЪЕКТЫ.dat
      legacyTable);
  fs.AddFile(kBackupDir + "\\backup.log", "log");
  fs.AddFile(kBackupDir + "\\2024-01-15\\History.dat", TableBytes(history));
  fs.AddFile(kTemplate, templateBytes);
}

// Call it after AddTo and before the start. Whatever lies outside the data and backup directories
// is expected to stay exactly as it is in `fs` at that moment. The data directory is rebuilt from
// the sample alone, so a file a test adds there is not expected afterwards, and the backup
// directory is expected to be gone.
MemoryFileSystem::Snapshot SampleBase::Converted(const MemoryFileSystem& fs) const {
  MemoryFileSystem::Snapshot expected = fs.TakeSnapshot();
  for (auto it = expected.begin(); it != expected.end();) {
    it = it->first.starts_with(kDataDir) || it->first.starts_with(kBackupDir) ? expected.erase(it)
                                                                              : std::next(it);
  }
  using Entry = MemoryFileSystem::Entry;
  expected[kDataDir] = Entry{true, {}};
  expected[kDataDir + "Etalon.dat"] =
      Entry{false, TableBytes(ConvertedTable(etalon, ColumnLayout::kGeneral))};
  expected[kDataDir + "MaskGraph.dat"] =
      Entry{false, TableBytes(ConvertedTable(graph, ColumnLayout::kGraph))};
  expected[kDataDir + "History.dat"] =
      Entry{false, TableBytes(ConvertedTable(history, ColumnLayout::kHistory))};
  expected[kDataDir + "MaskObj.dat"] = Entry{false, templateBytes};
  expected[kDataDir + "Object.bin"] = Entry{false, "objects\r\n"};
  expected[kMarker] = Entry{false, ""};
  return expected;
}

std::vector<std::string> WorkFilesIn(const MemoryFileSystem::Snapshot& snapshot) {
  std::vector<std::string> found;
  for (const auto& [path, entry] : snapshot) {
    // Searches the whole path, not just its ending, so a temporary file such as "x.o2t~" is found.
    if (path.find(".o2t") != std::string::npos) found.push_back(path);
  }
  return found;
}

}  // namespace o2t::testing
