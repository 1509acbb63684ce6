// The console program: options, help, and the run or dry run of its bases.
#include "app/console/ConsoleProgram.h"

#include <chrono>
#include <optional>
#include <ostream>

#include "app/ErrorReport.h"
#include "app/console/BaseDirectory.h"
#include "app/console/BaseStart.h"
#include "app/console/ConsoleOptions.h"
#include "app/console/ConsoleShell.h"
#include "app/console/ManyBases.h"
#include "app/console/ReportPath.h"
#include "app/console/RunReport.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/WholeFile.h"

namespace o2t {

// A failed write is only reported on the error stream and nothing is returned, so the exit code
// the run has earned stays as it is.
void WriteReportDocument(FileSystem& system, const std::string& json, const std::string& path,
                         const ConsoleEnvironment& env) {
  const ErrorCode code = WriteStringToFile(system, json, path, Durability::kDurable);
  if (code != kOk) {
    env.err << env.programName << ": отчёт \"" << path
            << "\" не записан: " << ErrorReportText(EInOutError(code)) << "\n";
    env.err.flush();
  }
}

bool CheckBaseDirectory(FileSystem& fs, const std::string& directory,
                        const ConsoleEnvironment& env) {
  // The empty test comes first, so neither file system call is made with an empty path; an empty
  // directory ends in the "не найден" message.
  if (!directory.empty() && fs.DirectoryExists(directory)) return true;
  FileFacts facts;
  // Only chooses the wording: a path that exists but is no directory gets a different message from
  // one that is missing. Both are refused.
  const bool exists = !directory.empty() && fs.InspectFile(directory, facts) == kOk;
  env.err << env.programName << ": "
          << (exists ? "\"" + directory + "\" - не каталог, а --base называет каталог базы"
                     : "каталог базы \"" + directory + "\" не найден")
          << ". Ничего не изменено.\n";
  env.err.flush();
  return false;
}

int RunConsoleProgram(const std::vector<std::string>& arguments, const ConsoleEnvironment& env) {
  Options options;
  if (!ParseOptions(arguments, options, env)) return kExitUsage;
  if (options.help) {
    env.out << HelpText(env.programName, env.separator);
    env.out.flush();
    return kExitConverted;
  }
  if (options.version) {
    env.out << env.programName << ' ' << env.version << '\n';
    env.out.flush();
    return kExitConverted;
  }

  ConsoleShell shell(env.out, env.err);
  shell.SetQuiet(options.quiet);
  shell.SetTerminal(env.errorsOnTerminal);
  std::unique_ptr<FileSystem> system;
  // A true result means creating the file system failed and was reported. Past this line `system`
  // is used without a null check.
  if (RunHandler(shell, [&] { system = env.createFileSystem(); })) return kExitFailed;
  shell.SetSeparator(system->Separator());
  // Several bases leave here, so everything below deals with at most one.
  if (options.bases.size() > 1) return RunManyBases(*system, options, env, shell);
  if (options.templatePath) shell.SetTemplatePath(*options.templatePath);
  // Declared after `system`, which it is built on, so it is destroyed first.
  std::optional<BaseDirectoryFileSystem> based;
  if (!options.bases.empty()) {
    if (!CheckBaseDirectory(*system, options.bases.front(), env)) return kExitFailed;
    based.emplace(*system, options.bases.front());
  }
  // With --base, `fs` is the wrapper for that directory, otherwise the machine's file system
  // itself. The checks below take both, and the report is written through `*system`, not through
  // `fs`.
  FileSystem& fs = based ? static_cast<FileSystem&>(*based) : *system;
  // A report that could not be written, or that the run would take for a
  // table, is found before anything changes.
  if (options.report) {
    if (const int refused = CheckReportPath(*system, fs, *options.report, env); refused != 0) {
      return refused;
    }
  }
  if (options.keepOriginal) {
    if (const int refused = CheckKeepOriginalPath(*system, fs, *options.keepOriginal, env);
        refused != 0) {
      return refused;
    }
  }
  // Taken after the checks, so they are not counted in the run.
  const auto started = std::chrono::system_clock::now();
  StartRecord record;
  StartBase(shell, fs, options, record);
  // Written whatever exit code StartBase left in the record, so a failed start gets its report
  // too.
  if (options.report) {
    WriteReportDocument(
        *system, RunReportJson(StartReportFacts(*system, fs, options, env, shell, record, started)),
        *options.report, env);
  }
  return record.exitCode;
}

}  // namespace o2t
