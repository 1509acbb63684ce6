// The console front end of the form: notices, errors and progress as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>

#include "app/Shell.h"
#include "app/console/TerminalLine.h"
#include "conversion/RunProgress.h"

namespace o2t {

struct DryRunReport;
struct RunAccount;

// The shell of the console program: notices go to one stream, error reports
// to another, both as UTF-8. There is no window, so hiding a grid and
// closing the window change nothing that can be seen.
//
// It also watches the run. When the error stream is a terminal it keeps one
// line there that rewrites itself with the progress (tables done of all,
// bytes, the current table) and ends a successful run with a line that sums
// it up. Neither is written anywhere else, so scripts and logs see only the
// notices and the error reports.
class ConsoleShell final : public Shell, public RunProgress {
 public:
  ConsoleShell(std::ostream& notices, std::ostream& errors);

  // Whether the error stream is a terminal: progress and summary are shown
  // only then. Off by default.
  void SetTerminal(bool terminal) { terminal_ = terminal; }
  // No notices, no progress, no summary: only what went wrong.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // The separator of the paths the shell spells itself; "/" by default.
  void SetSeparator(std::string_view separator) { separator_ = separator; }
  // Told, as the run goes, of the bytes converted so far (what the progress
  // line shows), also where the line is not shown.
  void SetBytesWatcher(std::function<void(std::uint64_t)> watcher) {
    bytesWatcher_ = std::move(watcher);
  }
  // The template as the user gave it; Files/MaskObj.dat by default.
  void SetTemplatePath(std::string path) { templatePath_ = std::move(path); }

  // Prints the text with each carriage return turned into a line break, and
  // a line break after it. Does not wait for the user.
  void ShowNotice(std::string_view text) override;
  void HideGrid(const TCellTable& grid) override;
  void CloseMainWindow() override;
  // One line on the error stream; the run still counts as a success.
  void NoteTemplateNotCopied(ErrorCode code) override;
  // Why the template was not copied at the end, or kOk.
  ErrorCode TemplateFailure() const { return templateFailure_; }

  // Prints the error report of an error that escaped a handler.
  void ReportError(const std::exception& error);

  // Whether the run began to put converted tables in place.
  bool CommitBegan() const { return committing_ > 0; }
  // The account of what the run dropped, on the error stream, unless quiet.
  void ShowAccount(const RunAccount& account);
  // The line that sums up a converted base, when progress is shown.
  void ShowSummary();
  // Prints what a start would do, as found by a dry run, to the notice
  // stream, ending with the exit code it would give; the error the run
  // would stop on goes to the error stream as the run would report it.
  // `copyLine`: what --keep-original would copy, or empty.
  void ShowDryRun(const DryRunReport& report, int exitCode, const RunAccount& account,
                  const std::string& copyLine = {});

  void TablesListed(std::size_t count) override;
  void SpaceChecked(std::uint64_t needed, std::uint64_t available) override;
  void TableStarted(std::size_t index, std::string_view name, std::uint64_t bytes) override;
  void DataMoved(std::uint64_t bytes) override;
  void TableDone(std::size_t index, const TableFacts& facts) override;
  void CommitStarted(std::size_t tables) override;

 private:
  using Clock = std::chrono::steady_clock;

  bool ShowsProgress() const { return terminal_ && !quiet_; }
  // How a note on a table of the data directory begins: "DBF/name: ".
  std::string TableNotePrefix(std::string_view table) const;
  // Parts of the dry run's report: the legacy names, the tables.
  void ShowLegacyFiles(const DryRunReport& report);
  void ShowTables(const DryRunReport& report);
  std::uint64_t BytesShown() const;
  // Rewrites the progress line; unless `now`, only if the last one is old.
  void DrawProgress(bool now);
  // Removes the progress line before anything else is written.
  void ClearProgress();

  std::ostream& notices_;
  std::ostream& errors_;
  bool terminal_ = false;
  bool quiet_ = false;
  std::string separator_ = "/";
  std::string templatePath_;
  ErrorCode templateFailure_ = kOk;

  Clock::time_point started_ = Clock::now();
  Clock::time_point drawn_{};
  TerminalLine progressLine_;
  std::size_t tables_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::size_t tablesDone_ = 0;
  std::uint64_t rowsDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  std::string current_;  // table being converted, as shown
  std::uint64_t currentBytes_ = 0;
  std::uint64_t currentMoved_ = 0;
  std::size_t committing_ = 0;  // tables being put in place, 0 before
  std::function<void(std::uint64_t)> bytesWatcher_;
};

}  // namespace o2t
