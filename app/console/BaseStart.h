// The start of one base in a console program: its run or its dry run,
// and what the report tells of it.
#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/console/ConsoleProgram.h"
#include "app/console/ConsoleShell.h"
#include "app/console/RunReport.h"
#include "conversion/RunAccount.h"

namespace o2t {

class FileSystem;
struct ConsoleEnvironment;
struct Options;

// Runs `handler` the way the window framework runs an event handler: an
// error that escapes it is reported, and returned (null when none did).
template <typename Handler>
std::exception_ptr RunHandler(ConsoleShell& shell, Handler handler) {
  try {
    handler();
    return nullptr;
  } catch (const std::exception& error) {
    shell.ReportError(error);
    return std::current_exception();
  } catch (...) {
    shell.ReportError(std::runtime_error("Unknown error"));
    return std::current_exception();
  }
}

// What a start did, for its exit code and its report.
struct StartRecord {
  RunAccount account;
  std::string_view outcome = "stopped";
  int exitCode = kExitFailed;
  std::exception_ptr error;
};

// Converts the base of `fs` (its program directory) as the options ask,
// or with --dry-run tells what a start would do; the shell shows it.
void StartBase(ConsoleShell& shell, FileSystem& fs, const Options& options, StartRecord& record);

// What the report tells of the start of `based`, a view of `system`.
RunReportFacts StartReportFacts(FileSystem& system, FileSystem& based, const Options& options,
                                const ConsoleEnvironment& env, const ConsoleShell& shell,
                                const StartRecord& record,
                                std::chrono::system_clock::time_point started);

// Writes the report `json` as a new file beside `path`, then renamed into
// it; says so when that fails, which changes no exit code.
void WriteReportDocument(FileSystem& system, const std::string& json, const std::string& path,
                         const ConsoleEnvironment& env);

// Whether the directory of --base is one; if not, says so. Nothing is
// touched either way.
bool CheckBaseDirectory(FileSystem& fs, const std::string& directory,
                        const ConsoleEnvironment& env);

}  // namespace o2t
