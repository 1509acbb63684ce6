// Many bases in one command: checked together, converted each on its own.
#include "app/console/ManyBases.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/ErrorReport.h"
#include "app/MainForm.h"
#include "app/console/BaseDirectory.h"
#include "app/console/BaseSet.h"
#include "app/console/BaseStart.h"
#include "app/console/ConsoleOptions.h"
#include "app/console/ConsoleProgram.h"
#include "app/console/ManySummary.h"
#include "app/console/ReportPath.h"
#include "app/console/SharedLines.h"
#include "app/console/ShownText.h"
#include "app/console/TemplateOnce.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

using SystemClock = std::chrono::system_clock;

// One base of the command: what it is given, and how it ended.
struct BaseJob {
  std::string given;
  Options options;  // the command's, with this base's own --keep-original
  StartRecord record;
  RunReportFacts facts;
};

// What every base of the command shares, read only while they run.
struct Shared {
  const ConsoleEnvironment& env;
  SharedLines& lines;
  std::string templatePath;
  std::shared_ptr<const std::string> templateBytes;
};

// The start of one base, on its own file system (a backend keeps state of
// its own), its own shell, and streams that write its lines whole after
// its path.
void RunJob(BaseJob& job, const Shared& shared) {
  const ConsoleEnvironment& env = shared.env;
  PrefixedLines outLines(shared.lines, env.out, Shown(job.given) + ": ");
  PrefixedLines errLines(shared.lines, env.err, Shown(job.given) + ": ");
  std::ostream out(&outLines);
  std::ostream err(&errLines);
  const ConsoleEnvironment baseEnv{env.programName, env.version,         env.separator, out, err,
                                   false,           env.createFileSystem};
  ConsoleShell shell(out, err);
  shell.SetQuiet(job.options.quiet);
  std::uint64_t shown = 0;
  shell.SetBytesWatcher([&](std::uint64_t bytes) {
    if (bytes <= shown) return;
    shared.lines.BytesConverted(bytes - shown);
    shown = bytes;
  });
  if (job.options.templatePath) shell.SetTemplatePath(*job.options.templatePath);
  if (job.options.dryRun) job.record.outcome = "would_stop";
  std::unique_ptr<FileSystem> system;
  if ((job.record.error = RunHandler(shell, [&] { system = env.createFileSystem(); }))) return;
  shell.SetSeparator(system->Separator());
  TemplateOnceFileSystem once(*system, shared.templatePath, shared.templateBytes);
  BaseDirectoryFileSystem based(once, job.given);
  const auto started = SystemClock::now();
  if (!CheckBaseDirectory(*system, job.given, baseEnv)) {
    job.record.error =
        std::make_exception_ptr(EInOutError(kPathNotFound, job.given + ": каталог базы"));
  } else {
    StartBase(shell, based, job.options, job.record);
  }
  if (job.options.report) {
    job.facts = StartReportFacts(*system, based, job.options, env, shell, job.record, started);
  }
}

// The checks of everything the bases share, made before any is touched:
// 0, or the exit code of the command, with a message.
int CheckCommand(FileSystem& system, const Options& options, std::vector<BaseJob>& jobs,
                 const ConsoleEnvironment& env) {
  if (const int refused =
          CheckBaseSet(system, options.bases, options.keepOriginal.has_value(), env);
      refused != 0) {
    return refused;
  }
  for (const BaseJob& job : jobs) {
    BaseDirectoryFileSystem based(system, job.given);
    // The report must lie in no base's DBF as a table.
    if (options.report) {
      if (const int refused = CheckReportPath(system, based, *options.report, env); refused != 0) {
        return refused;
      }
    }
    // No copy may go into any base's DBF or BackUp.
    for (const BaseJob& other : jobs) {
      if (!other.options.keepOriginal) continue;
      if (const int refused =
              CheckKeepOriginalPath(system, based, *other.options.keepOriginal, env);
          refused != 0) {
        return refused;
      }
    }
  }
  return 0;
}

// The directory the copies of --keep-original go to, made when missing.
bool PrepareKeepDirectory(FileSystem& system, const std::string& directory,
                          const ConsoleEnvironment& env) {
  if (system.DirectoryExists(directory)) return true;
  const ErrorCode code = system.CreateDirectory(directory);
  if (code == kOk) return true;
  env.err << env.programName << ": каталог копий \"" << directory
          << "\" не создан: " << ErrorReportText(EInOutError(code)) << " Ничего не изменено.\n";
  env.err.flush();
  return false;
}

}  // namespace

int RunManyBases(FileSystem& system, const Options& options, const ConsoleEnvironment& env,
                 ConsoleShell& shell) {
  const std::string separator(system.Separator());
  std::vector<BaseJob> jobs(options.bases.size());
  std::string keepDirectory;
  if (options.keepOriginal) {
    keepDirectory = *options.keepOriginal;
    while (keepDirectory.size() > 1 &&
           (keepDirectory.ends_with(separator) || keepDirectory.ends_with('/'))) {
      keepDirectory.pop_back();
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].given = options.bases[i];
    jobs[i].options = options;
    if (options.keepOriginal) {
      jobs[i].options.keepOriginal =
          keepDirectory + separator + BaseDirectoryName(system, options.bases[i]);
    }
  }
  if (const int refused = CheckCommand(system, options, jobs, env); refused != 0) return refused;

  // One template for all, read before any base is touched.
  auto templateBytes = std::make_shared<std::string>();
  const std::string templatePath = options.templatePath.value_or(TForm1::TemplatePath(system));
  if (options.templatePath) shell.SetTemplatePath(*options.templatePath);
  if (RunHandler(shell, [&] { ReadTemplate(system, templatePath, *templateBytes); })) {
    return kExitFailed;
  }
  if (options.keepOriginal && !options.dryRun &&
      !PrepareKeepDirectory(system, keepDirectory, env)) {
    return kExitFailed;
  }
  // The dry run makes no directory: what it cannot look into, it tells of.
  if (options.keepOriginal && options.dryRun && !system.DirectoryExists(keepDirectory)) {
    if (!options.quiet) {
      env.out << "Пробный запуск: каталог копий \"" << keepDirectory
              << "\" будет создан; копии баз в нём заранее не проверены.\n";
      env.out.flush();
    }
    for (BaseJob& job : jobs) job.options.keepOriginal.reset();
  }

  const auto started = SystemClock::now();
  SharedLines lines(env.out, env.err, jobs.size(), env.errorsOnTerminal && !options.quiet);
  const Shared shared{env, lines, templatePath, std::move(templateBytes)};
  // At most --jobs bases in flight, each taken in the order given.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      RunJob(jobs[i], shared);
      lines.BaseDone();
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t parallel = std::min<std::size_t>(options.jobs, jobs.size());
  for (std::size_t i = 1; i < parallel; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  lines.EndProgress();

  std::vector<int> codes;
  std::vector<BaseEnd> ends;
  for (const BaseJob& job : jobs) {
    codes.push_back(job.record.exitCode);
    ends.push_back({job.given, job.record.exitCode, job.record.error});
  }
  const int exitCode = CombinedExitCode(codes);
  if (!options.quiet) {
    env.err << SummaryText(ends, options.dryRun);
    env.err.flush();
  }
  if (options.report) {
    ManyBasesReportFacts report;
    report.version = env.version;
    report.dryRun = options.dryRun;
    report.started = started;
    report.ended = SystemClock::now();
    report.exitCode = exitCode;
    for (const BaseJob& job : jobs) report.bases.push_back(job.facts);
    WriteReportDocument(system, ManyBasesReportJson(report), *options.report, env);
  }
  return exitCode;
}

}  // namespace o2t
