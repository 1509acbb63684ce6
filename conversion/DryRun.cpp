// A start of the converter on a file system that refuses every change.
#include "conversion/DryRun.h"

#include <memory>
#include <new>

#include "conversion/BaseLocations.h"
#include "conversion/ConversionRun.h"
#include "conversion/FailureNotes.h"
#include "conversion/ProgressFiles.h"
#include "conversion/RunProgress.h"
#include "conversion/TemplateCopy.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "table/CellArena.h"
#include "table/CellTable.h"

namespace o2t {

namespace {

// Fills the report from the run's progress and passes everything on.
class Collector final : public RunProgress {
 public:
  // The report and the view are held by reference and must outlive the collector; `next` may be
  // null.
  Collector(DryRunReport& report, const PreviewFileSystem& view, RunProgress* next)
      : report_(report), view_(view), next_(next) {}

  bool WantsAccount() const override { return next_ != nullptr && next_->WantsAccount(); }
  bool WantsDigests() const override { return next_ != nullptr && next_->WantsDigests(); }
  void TemplateRead(std::uint64_t bytes) override {
    if (next_ != nullptr) next_->TemplateRead(bytes);
  }
  void BackupMeasured(const TreeFacts& facts) override {
    if (next_ != nullptr) next_->BackupMeasured(facts);
  }
  void TablesListed(std::size_t count) override {
    // Set even for a count of 0: an empty listing differs from a run that stopped before it.
    report_.tablesRead = true;
    report_.tablesListed = count;
    if (next_ != nullptr) next_->TablesListed(count);
  }
  void SpaceChecked(std::uint64_t needed, std::uint64_t available) override {
    report_.spaceNeeded = needed;
    report_.spaceAvailable = available;
    if (next_ != nullptr) next_->SpaceChecked(needed, available);
  }
  void TableStarted(std::size_t index, std::string_view name, std::uint64_t bytes) override {
    if (next_ != nullptr) next_->TableStarted(index, name, bytes);
  }
  void DataMoved(std::uint64_t bytes) override {
    if (next_ != nullptr) next_->DataMoved(bytes);
  }
  void TableDone(std::size_t index, const TableFacts& facts) override {
    // The size after conversion is asked of the view now, while this table's replacement is still
    // the last one; the other values come from `facts`.
    report_.tables.push_back({std::string(facts.name), facts.layout, facts.rows,
                              facts.columnsBefore, facts.columnsAfter, facts.bytes,
                              view_.LastReplacementSize(), facts.sha256Before, facts.sha256After,
                              facts.dropped});
    if (next_ != nullptr) next_->TableDone(index, facts);
  }
  void ProblemFound(std::string_view table, const EInOutError& error) override {
    // Told from within the run's handler of `error`.
    report_.problems.push_back({std::string(table), std::current_exception()});
    if (next_ != nullptr) next_->ProblemFound(table, error);
  }

 private:
  DryRunReport& report_;
  const PreviewFileSystem& view_;
  RunProgress* next_;
};

}  // namespace

// Goes through a start in its order: the hold on the data directory, legacy names, journal,
// marker, conversion. An EInOutError from the journal check onwards ends up in the report as
// kStops instead of leaving the function.
DryRunReport PreviewStart(FileSystem& fs, const std::string& templatePath, RunProgress* progress) {
  DryRunReport report;
  // From here on `fs` is reached only through the view, so each step works on the outcome of the
  // steps before it.
  PreviewFileSystem view(fs);
  const BaseLocations locations = LocateBase(view.ProgramDirectory(), view.Separator());
  report.dataDir = locations.dataDir;
  report.backupDir = locations.backupDir;
  report.markerFile = locations.markerFile;
  report.templatePath = templatePath;
  report.templateTarget = locations.dataDir + "MaskObj.dat";

  // Held as a start holds it, so that what is read is what a start would
  // find; a start that holds it already is what a start would stop on.
  std::unique_ptr<Directory> dataDir;
  // Declared after dataDir, so it is destroyed first: the lock is let go before its directory.
  std::unique_ptr<DirectoryLock> hold;
  ErrorCode held = view.OpenDirectory(locations.dataDir, dataDir);
  if (held == kOk) held = dataDir->Lock(hold);
  // Only these two codes end the preview here. With another failure, such as a missing directory,
  // it goes on, and the run meets the trouble itself.
  if (held == kSharingViolation || held == kAccessDenied) {
    report.verdict = DryRunReport::Verdict::kStops;
    report.busy = held == kSharingViolation;
    report.stop = std::make_exception_ptr(
        report.busy ? EInOutError(kSharingViolation, kHeldByAnotherStart)
                    : EInOutError(kAccessDenied, BaseNote("DBF", step::kOpenDataDir)));
    report.problems.push_back({{}, report.stop});
    return report;
  }

  std::exception_ptr legacyLeftBehind;
  if (dataDir != nullptr)
    legacyLeftBehind = RenameLegacyFiles(*dataDir, view.Separator(), progress);
  // Copied before the run starts, since the run may add removals of its own; the number of these
  // marks where those begin.
  report.legacyMoves = view.Moves();
  report.legacyRemovals = view.Deletions();

  const auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  ConversionRun run(view, locations, source, target, templatePath);
  Collector collector(report, view, progress);
  run.SetProgress(&collector);
  run.SetPreview(true);
  try {
    try {
      // As a start does: a table left under its legacy name is never left
      // out, but a converted base is refused all the same.
      if (legacyLeftBehind && (run.HasInterruptedRun() || !run.BaseIsConverted())) {
        // Thrown inside the try, so that an EInOutError kept from the renaming becomes the verdict
        // like one of the run's own.
        std::rethrow_exception(legacyLeftBehind);
      }
      ProgressFiles progressFiles(progress);
      // The journal is asked about before the marker: a base with both counts as interrupted, not
      // as refused. A journal that cannot be read or parsed throws and gives kStops.
      if (ReadJournal(view, locations.dataDir + std::string(kJournalName), report.interrupted,
                      &progressFiles)) {
        std::string templateBytes;
        // Only the size of the bytes is used; the read is made because a template that cannot be
        // read would stop the start. The verdict is set after it, so a failure leaves kStops.
        ReadTemplate(view, templatePath, templateBytes, TemplateLimit(source), &progressFiles);
        // Told directly, as the template was read here and not by the run that reports to the
        // collector.
        if (progress != nullptr) progress->TemplateRead(templateBytes.size());
        report.verdict = DryRunReport::Verdict::kFinishesInterrupted;
      } else if (run.BaseIsConverted()) {
        report.verdict = DryRunReport::Verdict::kRefused;
      } else {
        // The verdict is left at its initial kConverts when this returns.
        run.ConvertBase();
      }
    } catch (const std::bad_alloc&) {
      // Reported as the run reports it.
      throw EInOutError(kNotEnoughMemory);
    }
  } catch (const EInOutError& error) {
    // A lack of memory arrives here too: what the inner handler throws is caught by the enclosing
    // try.
    report.verdict = DryRunReport::Verdict::kStops;
    report.stop = std::current_exception();
    // A stop before the tables were checked is the only problem.
    if (report.problems.empty()) report.problems.push_back({{}, report.stop});
  }
  // Skips the legacy removals at the front of the list: with 2 of them and 5 deletions in all, the
  // last 3 are copied. This holds as long as the view only appends.
  report.leftoverRemovals.assign(
      view.Deletions().begin() + static_cast<std::ptrdiff_t>(report.legacyRemovals.size()),
      view.Deletions().end());
  report.removesBackup = view.DirectoryExists(locations.backupDir);
  FileFacts facts;
  // A template that is missing or not a disk file leaves templateBytes without a value, while an
  // empty one gives 0.
  if (view.InspectFile(templatePath, facts) == kOk && facts.isDiskFile) {
    report.templateBytes = facts.size;
  }
  // Taken last, so that refusals from all the steps above are counted.
  report.refusedChanges = view.RefusedChanges();
  return report;
}

}  // namespace o2t
