// The JSON report of one start that --report asks for.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"

namespace o2t {

struct RunAccount;

// Everything the report tells of a start.
struct RunReportFacts {
  std::string_view version;
  std::string_view separator;
  std::string base;  // the base directory's full path, ending with the separator
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  bool dryRun = false;
  // "converted", "refused", "stopped"; in a dry run "would_convert",
  // "would_finish", "would_refuse", "would_stop".
  std::string_view outcome;
  int exitCode = 0;
  const RunAccount* account = nullptr;
  std::string templatePath;      // its full path
  ErrorCode templateCopy = kOk;  // why it was not copied at the end
  std::exception_ptr error;      // the error the start stopped on, or null
};

// The report as a JSON document, ending with a line break. Its field names
// are kept stable for the scripts that read it.
std::string RunReportJson(const RunReportFacts& facts);

// Everything the report of a command over many bases tells: the command,
// then each base as the report of its own start would.
struct ManyBasesReportFacts {
  std::string_view version;
  bool dryRun = false;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  int exitCode = 0;
  std::vector<RunReportFacts> bases;  // in the order given
};

// One document for the command, with one entry per base under "bases".
std::string ManyBasesReportJson(const ManyBasesReportFacts& facts);

// `when` as UTC in ISO 8601, "2026-12-19T17:45:03Z".
std::string IsoUtc(std::chrono::system_clock::time_point when);

}  // namespace o2t
