// The summary of a command over many bases, and its exit code.
#include "app/console/ManySummary.h"

#include "app/ErrorReport.h"
#include "app/console/ConsoleProgram.h"
#include "app/console/ShownText.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

// Sorts the exit code of each base into one of four ends, and from these makes the command's own
// exit code and its closing summary. Both CombinedExitCode and SummaryText class codes through
// EndOf, so they cannot disagree about a base. The values of End also index the four counters in
// SummaryText: a new end needs a larger array there and a case in the switch.
enum class End { kConverted, kAlready, kStopped, kBusy };

End EndOf(int code) {
  switch (code) {
    case kExitConverted:
      return End::kConverted;
    case kExitRefused:
      return End::kAlready;
    case kExitBusy:
      return End::kBusy;
    // Any other code counts as a stop, so an unfamiliar one can never pass for success.
    default:
      return End::kStopped;
  }
}

// "код 5 (File access denied.), DBF/Etalon.dat: замена таблицы": the code,
// the file and the step.
std::string StopText(const std::exception_ptr& error) {
  // Must come first: rethrowing a null exception_ptr is undefined.
  if (!error) return "ошибка";
  try {
    std::rethrow_exception(error);
  } catch (const EInOutError& failure) {
    std::string text =
        "код " + std::to_string(failure.Code()) + " (" + ErrorReportText(failure) + ")";
    if (!failure.Detail().empty()) text += ", " + Shown(failure.Detail());
    return text;
  } catch (const std::exception& other) {
    return ErrorReportText(other);
  } catch (...) {
  }
  return "ошибка";
}

}  // namespace

int CombinedExitCode(const std::vector<int>& codes) {
  bool busy = false;
  for (const int code : codes) {
    const End end = EndOf(code);
    // A stop outranks all else and decides at once, while busy is only remembered, since a later
    // base may still have stopped: 0, 75, 1 gives 1. An empty list gives kExitConverted.
    if (end == End::kStopped) return kExitFailed;
    busy = busy || end == End::kBusy;
  }
  return busy ? kExitBusy : kExitConverted;
}

std::string SummaryText(const std::vector<BaseEnd>& ends, bool dryRun) {
  std::size_t counts[4] = {};
  std::string lines;
  for (const BaseEnd& end : ends) {
    const End kind = EndOf(end.exitCode);
    ++counts[static_cast<int>(kind)];
    lines += "  " + Shown(end.base) + ": ";
    switch (kind) {
      case End::kConverted:
        lines += dryRun ? "будет конвертирована" : "конвертирована";
        break;
      case End::kAlready:
        lines += dryRun ? "уже конвертирована" : "уже была конвертирована";
        break;
      case End::kBusy:
        lines += "занята другим запуском или программой, запустите позже";
        break;
      case End::kStopped:
        lines += (dryRun ? "остановится: " : "остановлена: ") + StopText(end.error);
        break;
    }
    lines += '\n';
  }
  // Reads the counters the loop has filled, so the line of counts is built last and put in front
  // of the lines per base.
  const auto count = [&](End kind) { return std::to_string(counts[static_cast<int>(kind)]); };
  return std::string(dryRun ? "Итог пробного запуска по базам: " : "Итог по базам: ") +
         std::to_string(ends.size()) + (dryRun ? ", будут конвертированы " : ", конвертированы ") +
         count(End::kConverted) + ", уже конвертированы " + count(End::kAlready) +
         (dryRun ? ", остановятся " : ", остановлены ") + count(End::kStopped) + ", заняты " +
         count(End::kBusy) + ".\n" + lines;
}

}  // namespace o2t
