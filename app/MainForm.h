// The main form of the program, with its two tables and its two event handlers.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/Shell.h"
#include "conversion/BaseLocations.h"
#include "platform/FileSystem.h"
#include "table/CellArena.h"
#include "table/CellTable.h"

namespace o2t {

class ConversionRun;
class RunProgress;

// How the run of the last FormActivate ended (an error escapes as an
// exception instead).
enum class RunOutcome { kNotRun, kConverted, kRefused };

// The main window: the two grids and the two event handlers. The window
// itself belongs to the shell; this object is the same for every shell.
class TForm1 {
 public:
  TForm1(FileSystem& fs, Shell& shell);

  // Fixes the base locations from the program's directory, takes the hold
  // on the base that keeps other starts out until the run ends, and
  // handles the legacy file names of the data directory. A base that
  // another start holds is left untouched. What keeps the base from being
  // converted is raised by FormActivate, as the error of the run.
  void FormCreate();
  // The conversion run, with its notices; closes the main window when it
  // ends normally or refuses the base. Errors escape as exceptions.
  void FormActivate();

  // Told of the run's steps as it goes; none by default.
  void SetRunProgress(RunProgress* progress) { progress_ = progress; }

  RunOutcome Outcome() const { return outcome_; }
  // Runs `action` in FormCreate once the base is held, before anything of it
  // changes; an EInOutError it raises stops the start there (the console
  // programs keep a copy of the original so).
  void SetBeforeChanges(std::function<void(const BaseLocations&)> action) {
    beforeChanges_ = std::move(action);
  }
  // Takes the template from `path` instead of TemplatePath (before
  // FormActivate).
  void SetTemplatePath(std::string path) { templatePath_ = std::move(path); }
  // The template copied over "MaskObj.dat": "Files" + separator +
  // "MaskObj.dat", relative to the current directory.
  static std::string TemplatePath(const FileSystem& fs);
  const BaseLocations& Locations() const { return locations_; }

  TCellTable SG1;  // source table of the run
  TCellTable SG2;  // target table of the run

 private:
  // Both tables share one arena, so copying a column between them copies no
  // text.
  TForm1(FileSystem& fs, Shell& shell, const std::shared_ptr<CellArena>& arena);
  void Run();
  // Ends the hold on the base, then shows the notice and closes the window.
  void ShowEndOfRun(std::string_view notice, bool hideTarget);
  // Tells the shell what the finishing of `run` could not do.
  void NoteFinishProblems(const ConversionRun& run);
  // The hold taken anew when the run goes on after a notice.
  void TakeHoldAgain();

  FileSystem& fs_;
  Shell& shell_;
  BaseLocations locations_;
  // The template copied over "MaskObj.dat", relative to the current directory.
  std::string templatePath_;
  RunOutcome outcome_ = RunOutcome::kNotRun;
  // Held from before the legacy moves to the end of the run: released
  // before its closing notice or error box.
  std::unique_ptr<DirectoryLock> baseLock_;
  // Why this start touches nothing: another start holds the base, or its
  // data directory may not be opened.
  std::exception_ptr startRefused_;
  // A legacy file that could not take its new name.
  std::exception_ptr legacyLeftBehind_;
  RunProgress* progress_ = nullptr;
  std::function<void(const BaseLocations&)> beforeChanges_;
};

}  // namespace o2t
