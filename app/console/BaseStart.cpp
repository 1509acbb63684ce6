// The start of one base: its run or its dry run, and its report's facts.
#include "app/console/BaseStart.h"

#include <optional>
#include <ostream>

#include "app/MainForm.h"
#include "app/console/ConsoleOptions.h"
#include "app/console/ConsoleProgram.h"
#include "app/console/ShownText.h"
#include "conversion/DryRun.h"
#include "conversion/FailureNotes.h"
#include "conversion/OriginalCopy.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

// The exit code of a start that stopped on `error`: busy when only a hold
// of another start or another program stopped it, before any table
// changed, so that a script may try again.
int StopExitCode(const std::exception_ptr& error, bool tablesMayHaveChanged) {
  try {
    std::rethrow_exception(error);
  } catch (const EInOutError& failure) {
    if (failure.Code() == kSharingViolation && !tablesMayHaveChanged) return kExitBusy;
  } catch (...) {
  }
  return kExitFailed;
}

void Convert(ConsoleShell& shell, FileSystem& system, const Options& options, StartRecord& record) {
  TForm1 form(system, shell);
  AccountingProgress accounting(record.account, &shell, options.report.has_value());
  form.SetRunProgress(&accounting);
  if (options.templatePath) form.SetTemplatePath(*options.templatePath);
  if (options.keepOriginal) {
    // Once the base is held, before the legacy names change.
    form.SetBeforeChanges([&system, &options](const BaseLocations& locations) {
      // No data directory, or none that shows: the start stops as the run
      // would, nothing copied and nothing changed.
      if (!system.DirectoryExists(locations.dataDir)) {
        throw EInOutError(kPathNotFound, BaseNote("DBF", step::kOpenDataDir));
      }
      OriginalCopy(system, locations, *options.keepOriginal).Make();
    });
  }
  // As in the window program, the run goes on after an error at creation.
  RunHandler(shell, [&] { form.FormCreate(); });
  if (const std::exception_ptr error = RunHandler(shell, [&] { form.FormActivate(); })) {
    record.error = error;
    record.exitCode = StopExitCode(error, record.account.commitBegan);
    return;
  }
  switch (form.Outcome()) {
    case RunOutcome::kConverted:
      shell.ShowAccount(record.account);
      shell.ShowSummary();
      record.outcome = "converted";
      record.exitCode = kExitConverted;
      return;
    case RunOutcome::kRefused:
      record.outcome = "refused";
      record.exitCode = kExitRefused;
      return;
    case RunOutcome::kNotRun:
      break;
  }
}

// What --keep-original would copy, as a line of the dry run. A copy that
// would fail stops the start before anything changes: then `report` says
// so, in place of what it found.
std::string ForeseeCopy(FileSystem& system, const Options& options, DryRunReport& report) {
  const BaseLocations locations = LocateBase(system.ProgramDirectory(), system.Separator());
  if (report.busy || !system.DirectoryExists(locations.dataDir)) return {};
  OriginalCopy copy(system, locations, *options.keepOriginal);
  const std::string where = "Копия оригинала в " + Shown(*options.keepOriginal);
  try {
    if (copy.AlreadyMade()) return where + ": уже сделана прежним запуском, останется как есть.\n";
    copy.CheckDestination();
    const TreeFacts facts = copy.Measure();
    const std::uint64_t available = copy.Available();
    if (available < facts.bytes) {
      ENotEnoughSpace error(facts.bytes, available);
      error.SetDetail(ShownName(*options.keepOriginal) + ": " + std::string(step::kKeepOriginal));
      throw error;
    }
    return where + ": файлов " + Grouped(facts.files) + ", байт " + Grouped(facts.bytes) +
           ", свободно " + Grouped(available) + " байт, места хватает.\n";
  } catch (const EInOutError&) {
    DryRunReport stopped;
    stopped.verdict = DryRunReport::Verdict::kStops;
    stopped.stop = std::current_exception();
    stopped.problems.push_back({{}, stopped.stop});
    stopped.dataDir = report.dataDir;
    report = std::move(stopped);
  }
  return {};
}

// The outcome and the exit code of the real run, as `report` foretells them.
void Foretell(const DryRunReport& report, StartRecord& record) {
  const auto foretold = [&record](const char* outcome, int exitCode) {
    record.outcome = outcome;
    record.exitCode = exitCode;
  };
  switch (report.verdict) {
    case DryRunReport::Verdict::kConverts:
      return foretold("would_convert", kExitConverted);
    case DryRunReport::Verdict::kFinishesInterrupted:
      return foretold("would_finish", kExitConverted);
    case DryRunReport::Verdict::kRefused:
      return foretold("would_refuse", kExitRefused);
    case DryRunReport::Verdict::kStops:
      // The run would stop before it puts anything in place.
      record.error = report.stop;
      return foretold("would_stop", StopExitCode(report.stop, /*tablesMayHaveChanged=*/false));
  }
}

void DryRun(ConsoleShell& shell, FileSystem& system, const Options& options, StartRecord& record) {
  DryRunReport report;
  AccountingProgress accounting(record.account, &shell, options.report.has_value());
  if (const std::exception_ptr error = RunHandler(shell, [&] {
        report = PreviewStart(system, options.templatePath.value_or(TForm1::TemplatePath(system)),
                              &accounting);
      })) {
    record.error = error;
    return;
  }
  Foretell(report, record);
  const std::string copyLine = options.keepOriginal ? ForeseeCopy(system, options, report) : "";
  // A copy that would fail stops a start that nothing else stopped.
  if (report.verdict == DryRunReport::Verdict::kStops && !record.error) Foretell(report, record);
  shell.ShowDryRun(report, record.exitCode, record.account, copyLine);
}

}  // namespace

void StartBase(ConsoleShell& shell, FileSystem& fs, const Options& options, StartRecord& record) {
  if (options.dryRun) {
    DryRun(shell, fs, options, record);
  } else {
    Convert(shell, fs, options, record);
  }
}

RunReportFacts StartReportFacts(FileSystem& system, FileSystem& based, const Options& options,
                                const ConsoleEnvironment& env, const ConsoleShell& shell,
                                const StartRecord& record,
                                std::chrono::system_clock::time_point started) {
  RunReportFacts facts;
  facts.version = env.version;
  facts.separator = system.Separator();
  facts.base = FullPathOf(system, based.ProgramDirectory());
  facts.started = started;
  facts.ended = std::chrono::system_clock::now();
  facts.dryRun = options.dryRun;
  facts.outcome = record.outcome;
  facts.exitCode = record.exitCode;
  facts.account = &record.account;
  facts.templatePath =
      FullPathOf(system, options.templatePath.value_or(TForm1::TemplatePath(system)));
  facts.templateCopy = shell.TemplateFailure();
  facts.error = record.error;
  return facts;
}

}  // namespace o2t
