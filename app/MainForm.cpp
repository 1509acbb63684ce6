// The main form: FormCreate prepares the base, FormActivate runs the conversion once.
#include "app/MainForm.h"

#include <new>

#include "app/Notices.h"
#include "conversion/ConversionRun.h"
#include "conversion/FailureNotes.h"
#include "platform/InOutError.h"

namespace o2t {

TForm1::TForm1(FileSystem& fs, Shell& shell) : TForm1(fs, shell, std::make_shared<CellArena>()) {}

TForm1::TForm1(FileSystem& fs, Shell& shell, const std::shared_ptr<CellArena>& arena)
    : SG1(arena), SG2(arena), fs_(fs), shell_(shell), templatePath_(TemplatePath(fs)) {}

std::string TForm1::TemplatePath(const FileSystem& fs) {
  return "Files" + std::string(fs.Separator()) + "MaskObj.dat";
}

namespace {

// Running out of memory is reported as the file operations report it, with
// the code and text of the system's own error.
template <typename Handler>
void ReportingMemoryAsInOutError(Handler handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
}

}  // namespace

void TForm1::FormCreate() {
  ReportingMemoryAsInOutError([this] {
    locations_ = LocateBase(fs_.ProgramDirectory(), fs_.Separator());
    const ErrorCode lock = fs_.LockDirectory(locations_.dataDir, baseLock_);
    // Without a data directory there is nothing to hold; the run stops on
    // that itself. Another start's hold, or a data directory that may not be
    // opened (another user's link to somewhere else), stops this start
    // before it touches anything.
    if (lock == kSharingViolation) {
      startRefused_ = std::make_exception_ptr(EInOutError(kSharingViolation, kHeldByAnotherStart));
      return;
    }
    if (lock == kAccessDenied) {
      startRefused_ =
          std::make_exception_ptr(EInOutError(kAccessDenied, BaseNote("DBF", step::kOpenDataDir)));
      return;
    }
    // What must come before any change (a copy of the base) stops the
    // start, untouched, when it fails.
    if (beforeChanges_) {
      try {
        beforeChanges_(locations_);
      } catch (const EInOutError&) {
        startRefused_ = std::current_exception();
        return;
      }
    }
    // Renamed through the data directory as held now: a directory renamed
    // into its place meanwhile is not the one renamed in. Without one,
    // there is nothing to rename.
    std::unique_ptr<Directory> dataDir;
    if (fs_.OpenDirectory(locations_.dataDir, dataDir) == kOk) {
      legacyLeftBehind_ = RenameLegacyFiles(*dataDir, fs_.Separator(), progress_);
    }
  });
}

void TForm1::FormActivate() {
  try {
    ReportingMemoryAsInOutError([this] { Run(); });
  } catch (...) {
    // The run has ended: the error box that follows holds nothing.
    baseLock_.reset();
    throw;
  }
}

void TForm1::Run() {
  if (startRefused_) std::rethrow_exception(startRefused_);
  ConversionRun run(fs_, locations_, SG1, SG2, templatePath_);
  run.SetProgress(progress_);
  // A table left under its legacy name must not be left out of a
  // conversion; a converted base is still refused as such.
  if (legacyLeftBehind_ && (run.HasInterruptedRun() || !run.BaseIsConverted())) {
    std::rethrow_exception(legacyLeftBehind_);
  }
  if (run.FinishInterruptedRun()) {
    NoteFinishProblems(run);
    ShowEndOfRun(kConvertedNotice, /*hideTarget=*/true);
    outcome_ = RunOutcome::kConverted;
    return;
  }
  if (run.BaseIsConverted()) ShowEndOfRun(kAlreadyConvertedNotice, /*hideTarget=*/false);
  // Tested again: a marker removed while the notice was open lets the run go on.
  if (run.BaseIsConverted()) {
    outcome_ = RunOutcome::kRefused;
    return;
  }
  if (!baseLock_) TakeHoldAgain();
  run.ConvertBase();
  NoteFinishProblems(run);
  ShowEndOfRun(kConvertedNotice, /*hideTarget=*/true);
  outcome_ = RunOutcome::kConverted;
}

void TForm1::NoteFinishProblems(const ConversionRun& run) {
  if (run.TemplateFailure() != kOk) shell_.NoteTemplateNotCopied(run.TemplateFailure());
  for (const EInOutError& warning : run.FinishWarnings()) shell_.NoteFinishWarning(warning);
}

void TForm1::ShowEndOfRun(std::string_view notice, bool hideTarget) {
  // The run ends here (or waits for the user): the base is free while the
  // notice shows.
  baseLock_.reset();
  shell_.HideGrid(SG1);
  if (hideTarget) shell_.HideGrid(SG2);
  shell_.ShowNotice(notice);
  shell_.CloseMainWindow();
}

void TForm1::TakeHoldAgain() {
  // Held when the notice opened, the base may have gone to another start
  // since; a base without its data directory stops the run on that itself.
  if (fs_.LockDirectory(locations_.dataDir, baseLock_) == kSharingViolation) {
    throw EInOutError(kSharingViolation, kHeldByAnotherStart);
  }
}

}  // namespace o2t
