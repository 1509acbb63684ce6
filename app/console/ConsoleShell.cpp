// The console front end: notices and errors on the terminal, progress on stderr.
#include "app/console/ConsoleShell.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "app/ErrorReport.h"
#include "app/console/AccountText.h"
#include "app/console/FailureCauses.h"
#include "app/console/ShownText.h"
#include "app/console/TerminalLine.h"
#include "conversion/ConversionRun.h"
#include "conversion/DryRun.h"
#include "conversion/FailureNotes.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"

namespace o2t {

namespace {

// The progress line is rewritten at most this often while a table is read
// or written; a terminal is slow to draw.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Longest name shown on the progress line, in characters.
constexpr std::size_t kShownNameLength = 40;

// The first `count` characters of `utf8`, "…" at the end when cut.
std::string Shortened(const std::string& utf8, std::size_t count) {
  // Text that fits is returned whole. Otherwise count - 1 characters are kept and the ellipsis
  // takes the last place, so the result has `count` characters.
  if (CharacterCount(utf8) <= count) return utf8;
  std::size_t characters = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted, and
    // the cut falls before a whole character. With count 3 and "абвг" the third character begins
    // at byte 4, the loop stops there, and the result is "аб…".
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80 && ++characters == count) break;
    ++end;
  }
  return utf8.substr(0, end) + "…";
}

// A path within the data directory by its name alone.
std::string InDataDir(const std::string& path, const std::string& dataDir) {
  // Removes exactly the prefix `dataDir`, so a separator stays in front of the name unless
  // `dataDir` ends with one. A path that does not begin with it is shown whole.
  return Shown(path.starts_with(dataDir) ? std::string_view(path).substr(dataDir.size())
                                         : std::string_view(path));
}

// The error report of an error, with its code and its note:
// "File access denied. (код 5) - DBF/Etalon.dat: замена таблицы". A note
// that begins with `shownTable`, named before it already, keeps only its step.
std::string ProblemText(const std::exception_ptr& error, std::string_view shownTable = {}) {
  // An exception_ptr gives access to its error only by throwing it again. Handlers are tried in
  // order, so lack of space comes first to get its byte figures. An error not derived from
  // std::exception passes on to the caller.
  try {
    std::rethrow_exception(error);
  } catch (const ENotEnoughSpace& space) {
    return ErrorReportText(space) + " (код " + std::to_string(space.Code()) + "): нужно " +
           Grouped(space.Needed()) + " байт, свободно " + Grouped(space.Available()) + " байт";
  } catch (const EInOutError& failure) {
    std::string text = ErrorReportText(failure) + " (код " + std::to_string(failure.Code()) + ")";
    if (!failure.Detail().empty()) {
      std::string note = Shown(failure.Detail());
      // With `shownTable` "DBF/Etalon.dat: " the note "DBF/Etalon.dat: замена таблицы" becomes
      // "замена таблицы". The comparison is made after Shown, because the prefix was built from
      // the shown name too.
      if (!shownTable.empty() && note.starts_with(shownTable)) note.erase(0, shownTable.size());
      text += " - " + note;
    }
    return text;
  } catch (const std::exception& other) {
    return ErrorReportText(other);
  }
}

}  // namespace

// Both streams are held by reference and must outlive the shell.
ConsoleShell::ConsoleShell(std::ostream& notices, std::ostream& errors)
    : notices_(notices), errors_(errors) {}

void ConsoleShell::ShowNotice(std::string_view text) {
  if (quiet_) return;
  ClearProgress();
  // Each carriage return is replaced on its own, so a "\r\n" pair would come out as two line
  // breaks.
  for (char c : text) notices_.put(c == '\r' ? '\n' : c);
  notices_.put('\n');
  notices_.flush();
}

void ConsoleShell::HideGrid(const TCellTable& /*grid*/) {}

void ConsoleShell::CloseMainWindow() {}

void ConsoleShell::NoteTemplateNotCopied(ErrorCode code) {
  // Kept for later as well as printed: ShowAccount passes on whether this is still kOk, and
  // TemplateFailure gives it to callers. Quiet mode does not suppress the message.
  templateFailure_ = code;
  ClearProgress();
  const std::string shown =
      templatePath_.empty() ? "Files" + separator_ + "MaskObj.dat" : Shown(templatePath_);
  errors_ << "Шаблон " << shown << " не скопирован в DBF" << separator_
          << "MaskObj.dat: " << ErrorReportText(EInOutError(code)) << '\n';
  errors_.flush();
}

void ConsoleShell::ReportError(const std::exception& error) {
  ClearProgress();
  errors_ << ErrorReportText(error) << '\n';
  // The pointer form of dynamic_cast gives null for other kinds of error, so a plain
  // std::exception prints its report line alone.
  if (const auto* failure = dynamic_cast<const EInOutError*>(&error)) {
    if (!failure->Detail().empty()) errors_ << Shown(failure->Detail()) << '\n';
  }
  if (const auto* space = dynamic_cast<const ENotEnoughSpace*>(&error)) {
    errors_ << "Для конвертации нужно " << space->Needed() << " байт, свободно "
            << space->Available() << " байт.\n";
  }
  // The cause comes last, after the detail and the space figures.
  if (const auto* failure = dynamic_cast<const EInOutError*>(&error)) {
    errors_ << CauseLine(*failure) << '\n';
  }
  errors_.flush();
}

// Must match the way notes on tables begin, since ProblemText cuts this text off the front of
// them. For Etalon.dat with the default separator it is "DBF/Etalon.dat: ".
std::string ConsoleShell::TableNotePrefix(std::string_view table) const {
  return "DBF" + separator_ + Shown(table) + ": ";
}

void ConsoleShell::ShowAccount(const RunAccount& account) {
  if (quiet_) return;
  const std::string text =
      AccountText(account, /*foretold=*/false, templateFailure_ == kOk, separator_);
  // With nothing to tell, the progress line is left standing.
  if (text.empty()) return;
  ClearProgress();
  errors_ << text;
  errors_.flush();
}

void ConsoleShell::ShowSummary() {
  if (!ShowsProgress()) return;
  ClearProgress();
  // Whole tenths of a second, cut and not rounded: 12345 ms gives 123, printed below as "12,3".
  // The clock starts when the shell is constructed, not at the first table.
  const auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count() / 100;
  std::ostringstream line;
  // A commit without any listed tables means the run only finished an earlier, interrupted
  // replacement, so there are no rows or bytes to sum up.
  if (tables_ == 0 && committing_ > 0) {
    line << "Завершена прерванная конвертация: таблиц " << committing_;
  } else {
    line << "Конвертировано таблиц: " << tablesDone_ << ", строк: " << Grouped(rowsDone_) << ", "
         << SizeText(bytesDone_);
  }
  line << ", за " << tenths / 10 << "," << tenths % 10 << " с.";
  errors_ << line.str() << '\n';
  errors_.flush();
}

void ConsoleShell::TablesListed(std::size_t count) {
  tables_ = count;
  DrawProgress(true);
}

void ConsoleShell::SpaceChecked(std::uint64_t needed, std::uint64_t /*available*/) {
  // Serves as the total on the progress line, which shows zero until this call.
  totalBytes_ = needed;
}

void ConsoleShell::TableStarted(std::size_t /*index*/, std::string_view name, std::uint64_t bytes) {
  current_ = Shortened(Shown(name), kShownNameLength);
  currentBytes_ = bytes;
  // BytesShown adds the current table to those done, so its count has to begin again with each
  // table.
  currentMoved_ = 0;
  DrawProgress(true);
}

void ConsoleShell::DataMoved(std::uint64_t bytes) {
  currentMoved_ += bytes;
  // Comes often, so the redraw is not forced and the interval limits it.
  DrawProgress(false);
}

void ConsoleShell::TableDone(std::size_t /*index*/, const TableFacts& facts) {
  ++tablesDone_;
  rowsDone_ += static_cast<std::uint64_t>(facts.rows);
  // The finished table moves into the totals and the current counters are then zeroed. Drawing
  // before that would count its bytes twice.
  bytesDone_ += facts.bytes;
  current_.clear();
  currentBytes_ = 0;
  currentMoved_ = 0;
  DrawProgress(true);
}

void ConsoleShell::CommitStarted(std::size_t tables) {
  // Zero stands for "not begun" in CommitBegan, DrawProgress and ShowSummary, so a commit of no
  // tables is still stored as 1.
  committing_ = std::max<std::size_t>(tables, 1);
  DrawProgress(true);
}

std::uint64_t ConsoleShell::BytesShown() const {
  // A table is read, then its conversion of about the same size written.
  return bytesDone_ + std::min(currentMoved_, 2 * currentBytes_) / 2;
}

void ConsoleShell::DrawProgress(bool now) {
  // Told before the terminal and interval checks, so the watcher hears of every call, even in
  // quiet mode.
  if (bytesWatcher_) bytesWatcher_(BytesShown());
  if (!ShowsProgress()) return;
  const Clock::time_point time = Clock::now();
  // A forced drawing also restarts the interval, since `drawn_` is set for both kinds.
  if (!now && time - drawn_ < kRedrawInterval) return;
  drawn_ = time;
  std::string line;
  if (committing_ > 0) {
    line = "Таблицы конвертированы, замена файлов…";
  } else {
    // The number is that of the table in work, one more than those done. The minimum keeps it at
    // "5 из 5" after the last of five tables instead of 6.
    line = "Таблица " + std::to_string(std::min(tablesDone_ + 1, tables_)) + " из " +
           std::to_string(tables_) + ", " + SizeText(BytesShown()) + " из " + SizeText(totalBytes_);
    if (!current_.empty()) line += ": " + current_;
  }
  progressLine_.Draw(errors_, line);
}

void ConsoleShell::ClearProgress() { progressLine_.Clear(errors_); }

void ConsoleShell::ShowDryRun(const DryRunReport& report, int exitCode, const RunAccount& account,
                              const std::string& copyLine) {
  // Once is enough here: nothing below draws progress, and ReportError clears for itself.
  ClearProgress();
  using Verdict = DryRunReport::Verdict;
  std::ostream& out = notices_;
  // A start that stops before the tables reads none of them and promises
  // nothing that comes after.
  const bool stopsEarly = report.verdict == Verdict::kStops && !report.tablesRead;
  // Tested before `stopsEarly`, because a busy base can satisfy both and needs its own wording.
  if (report.busy) {
    out << "Пробный запуск: базу сейчас держит другой запуск конвертера или другая программа;\n"
           "ничего не прочитано и не изменено.\n";
  } else if (stopsEarly) {
    out << "Пробный запуск: конвертация остановится, не прочитав таблиц; ничего не изменено.\n";
  } else {
    out << "Пробный запуск: база прочитана, ничего не изменено.\n";
  }
  out << "Каталог данных: " << Shown(report.dataDir) << '\n';
  out << copyLine;

  if (!report.busy) ShowLegacyFiles(report);

  // An interrupted replacement lists the file pairs still to be put in place. The tables are
  // listed only for a conversion, or for a stop that came after they were read.
  if (report.verdict == Verdict::kFinishesInterrupted) {
    out << "Найден журнал прерванной замены таблиц: запуск её завершит ("
        << report.interrupted.size() << " табл.):\n";
    for (const auto& entry : report.interrupted) {
      out << "  " << Shown(entry.staged) << " -> " << Shown(entry.original) << '\n';
    }
  } else if (report.verdict != Verdict::kRefused && !stopsEarly) {
    ShowTables(report);
  }

  if (report.verdict == Verdict::kConverts || (report.verdict == Verdict::kStops && !stopsEarly)) {
    // Nothing has been copied in a dry run, so the template is taken as copied for the forecast.
    out << AccountText(account, /*foretold=*/true, /*templateCopied=*/true, separator_);
  }
  if (report.verdict != Verdict::kRefused && !stopsEarly) {
    out << "Каталог резервных копий " << Shown(report.backupDir)
        << (report.removesBackup ? ": будет удалён.\n" : ": нет.\n");
    out << "Метка: будет создан файл " << Shown(report.markerFile) << ".\n";
    // Without a size there is no template to announce, and the line is left out.
    if (report.templateBytes) {
      out << "Шаблон " << Shown(report.templatePath) << " (" << Grouped(*report.templateBytes)
          << " байт) заменит " << Shown(report.templateTarget) << ".\n";
    }
  }

  // A busy base is left out, as its outcome line below says all there is. The heading mentions the
  // legacy files only when some were listed above, since those changes remain although the
  // conversion stops.
  if (report.verdict == Verdict::kStops && !report.busy) {
    out << (report.tablesRead ? "Конвертация остановится до изменения таблиц"
                              : "Конвертация остановится до чтения таблиц")
        << (report.legacyMoves.empty() && report.legacyRemovals.empty()
                ? ":\n"
                : " (переименования и удаления\nустаревших файлов делаются при каждом запуске и "
                  "останутся):\n");
    for (const auto& problem : report.problems) {
      const std::string where = problem.table.empty() ? "база" : Shown(problem.table);
      // A problem without a table concerns the whole base and passes an empty prefix, so its note
      // is kept in full.
      out << "  " << where << ": "
          << ProblemText(problem.error,
                         problem.table.empty() ? std::string() : TableNotePrefix(problem.table))
          << '\n';
    }
  }
  // Ends each of the outcome lines below, so the code shown is the one the caller passed in.
  const std::string code = " (код выхода " + std::to_string(exitCode) + ").\n";
  switch (report.verdict) {
    case Verdict::kConverts:
    case Verdict::kFinishesInterrupted:
      out << "Итог: база будет конвертирована" << code;
      break;
    case Verdict::kRefused:
      out << "Метка " << Shown(report.markerFile) << " есть.\n";
      if (report.legacyMoves.empty() && report.legacyRemovals.empty()) {
        out << "Итог: база уже конвертирована, конвертер её не тронет" << code;
      } else {
        out << "Итог: база уже конвертирована, её таблицы конвертер не тронет, но устаревшие\n"
               "файлы выше переименует и удалит, как при каждом запуске"
            << code;
      }
      break;
    case Verdict::kStops:
      if (report.busy) {
        out << "Итог: база занята, запустите конвертер позже" << code;
      } else {
        out << "Итог: конвертация остановится с ошибкой" << code;
      }
      break;
  }
  // Flushed before the error is written, so that on a shared terminal the report appears ahead of
  // it.
  out.flush();
  if (report.verdict == Verdict::kStops) {
    try {
      // The pointer must not be null, so a report with the verdict kStops has to carry the error
      // in `stop`.
      std::rethrow_exception(report.stop);
    } catch (const std::exception& error) {
      ReportError(error);
    }
  }
}

void ConsoleShell::ShowLegacyFiles(const DryRunReport& report) {
  std::ostream& out = notices_;
  if (report.legacyMoves.empty() && report.legacyRemovals.empty()) {
    out << "Устаревшие файлы: нет.\n";
  } else {
    out << "Устаревшие файлы:\n";
    for (const auto& move : report.legacyMoves) {
      out << "  переименовать " << InDataDir(move.from, report.dataDir) << " -> "
          << InDataDir(move.to, report.dataDir) << '\n';
    }
    for (const auto& path : report.legacyRemovals) {
      out << "  удалить " << InDataDir(path, report.dataDir) << '\n';
    }
  }
  // Leftovers are listed apart from the legacy names, so they can follow even "Устаревшие файлы:
  // нет."
  for (const auto& path : report.leftoverRemovals) {
    out << "Остаток прерванного запуска: удалить " << InDataDir(path, report.dataDir) << '\n';
  }
}

void ConsoleShell::ShowTables(const DryRunReport& report) {
  std::ostream& out = notices_;
  out << "Таблицы: " << report.tablesListed << '\n';
  for (const auto& table : report.tables) {
    out << "  " << Shown(table.name) << ": раскладка " << LayoutName(table.layout) << ", столбцов "
        << table.columnsBefore << " -> " << table.columnsAfter << ", строк "
        << Grouped(static_cast<std::uint64_t>(table.rows)) << ", байт "
        << Grouped(table.bytesBefore) << " -> " << Grouped(table.bytesAfter) << '\n';
  }
  for (const auto& problem : report.problems) {
    // Problems of the base as a whole have no table row to stand among, and ShowDryRun prints them
    // with the reasons for stopping.
    if (!problem.table.empty()) {
      out << "  " << Shown(problem.table) << ": "
          << ProblemText(problem.error, TableNotePrefix(problem.table)) << '\n';
    }
  }
  // Both figures are optional, and the line appears only when both are known.
  if (report.spaceNeeded && report.spaceAvailable) {
    out << "Место: нужно " << Grouped(*report.spaceNeeded) << " байт, свободно "
        << Grouped(*report.spaceAvailable) << " байт.\n";
  }
}

}  // namespace o2t
