// The console program: options, help, and the run or dry run of one base.
#include "app/console/ConsoleProgram.h"

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "app/ErrorReport.h"
#include "app/MainForm.h"
#include "app/console/BaseDirectory.h"
#include "app/console/ConsoleShell.h"
#include "app/console/ReportPath.h"
#include "app/console/RunReport.h"
#include "conversion/DryRun.h"
#include "conversion/ProgressFileSystem.h"
#include "conversion/RunAccount.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/WholeFile.h"

namespace o2t {

namespace {

constexpr std::string_view kBaseOption = "--base";
constexpr std::string_view kTemplateOption = "--template";
constexpr std::string_view kReportOption = "--report";

// The help text; "{program}" and "{sep}" stand for the program's name and
// the separator of paths.
constexpr std::string_view kHelp =
    "Использование: {program} [--base КАТАЛОГ] [--template ФАЙЛ] [--report ФАЙЛ]\n"
    "               [--dry-run] [--quiet]\n"
    "               {program} --help | --version\n"
    "\n"
    "Конвертирует базу Orvesk в формат Talvero: базу в каталоге программы (она\n"
    "лежит рядом с DBF и BackUp) или в КАТАЛОГЕ, заданном --base. Шаблон\n"
    "Files{sep}MaskObj.dat берётся из текущего каталога (или ФАЙЛ из --template);\n"
    "без шаблона база не конвертируется.\n"
    "Без параметров: переименовывает и удаляет устаревшие файлы DBF, переводит\n"
    "каждую таблицу *.dat в новую раскладку, удаляет BackUp, создаёт метку\n"
    "DBF{sep}Delen.bin и копирует шаблон. Всё или ничего: при ошибке таблицы остаются\n"
    "как были (переименования и удаления устаревших файлов делаются при каждом\n"
    "запуске и остаются), прерванную замену таблиц завершает следующий запуск.\n"
    "Одновременно базу конвертирует только один запуск.\n"
    "\n"
    "      --base КАТАЛОГ  конвертировать базу в КАТАЛОГЕ (в нём DBF и BackUp),\n"
    "                      а не в каталоге программы\n"
    "      --template ФАЙЛ шаблон, который заменит DBF{sep}MaskObj.dat, вместо\n"
    "                      Files{sep}MaskObj.dat текущего каталога\n"
    "      --report ФАЙЛ   в конце записать в ФАЙЛ отчёт о запуске в JSON: таблицы\n"
    "                      с размерами и SHA-256 до и после, что не перенесено,\n"
    "                      итог и ошибка\n"
    "  -n, --dry-run       только проверить: прочитать всё, что прочитал бы запуск,\n"
    "                      и рассказать, что он сделал бы и на чём остановился бы;\n"
    "                      ничего не менять\n"
    "  -q, --quiet         не выводить сообщения и ход работы, только ошибки\n"
    "  -h, --help          эта справка\n"
    "      --version       версия программы\n"
    "\n"
    "Сообщения выводятся в стандартный вывод, ошибки в стандартный поток ошибок.\n"
    "Ошибка - это сообщение программы, на следующей строке файл (путь от\n"
    "каталога базы) и шаг, на котором она случилась, а на третьей - что это\n"
    "значит и что делать, например:\n"
    "  File access denied.\n"
    "  DBF{sep}Etalon.dat: замена таблицы\n"
    "  у файла атрибут «Только чтение» (в Linux: нет права на запись): ...\n"
    "После конвертации в поток ошибок выводится, что не попало в новую базу:\n"
    "столбцы, которые раскладка не переносит (с числом значений), строки\n"
    "MaskObj.dat, удалённые устаревшие таблицы и BackUp; --dry-run говорит это\n"
    "заранее. Если поток ошибок - терминал, в нём видны ход работы и итог.\n"
    "Вывод в файл или канал записывается в кодировке UTF-8.\n"
    "\n"
    "Код выхода: 0 - база конвертирована (при --dry-run: будет конвертирована),\n"
    "2 - база уже была конвертирована, 1 - ошибка, 75 - базу или файл держит\n"
    "другой запуск или другая программа, таблицы не изменены: запустите позже,\n"
    "64 - неверные параметры. При --dry-run код тот же, что дал бы запуск.\n";

std::string HelpText(std::string_view program, std::string_view separator) {
  std::string text;
  for (std::size_t at = 0; at < kHelp.size();) {
    if (kHelp.substr(at).starts_with("{program}")) {
      text += program;
      at += std::string_view("{program}").size();
    } else if (kHelp.substr(at).starts_with("{sep}")) {
      text += separator;
      at += std::string_view("{sep}").size();
    } else {
      text += kHelp[at++];
    }
  }
  return text;
}

struct Options {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool quiet = false;
  std::optional<std::string> base;
  std::optional<std::string> templatePath;
  std::optional<std::string> report;
};

void UsageError(const ConsoleEnvironment& env, const std::string& problem) {
  env.err << env.programName << ": " << problem << ".\n"
          << "Справка: " << env.programName << " --help\n";
  env.err.flush();
}

// The value of the option at `i`, given as "--option=VALUE" or as the next
// argument; false, with a message, when it is missing or given twice.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view option,
               std::string_view what, std::optional<std::string>& value,
               const ConsoleEnvironment& env) {
  const std::string_view argument = arguments[i];
  const std::string name(option);
  if (value) {
    UsageError(env, "параметр " + name + " указан дважды");
    return false;
  }
  if (argument != option) {
    value = std::string(argument.substr(option.size() + 1));
  } else if (i + 1 < arguments.size()) {
    value = arguments[++i];
  } else {
    UsageError(env, "после " + name + " нужен " + std::string(what));
    return false;
  }
  return true;
}

// Reads the options; false, with a message on the error stream, for
// anything else.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options,
                  const ConsoleEnvironment& env) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == kBaseOption || argument.starts_with("--base=")) {
      if (!TakeValue(arguments, i, kBaseOption, "каталог базы", options.base, env)) return false;
    } else if (argument == kReportOption || argument.starts_with("--report=")) {
      if (!TakeValue(arguments, i, kReportOption, "файл отчёта", options.report, env)) return false;
    } else if (argument == kTemplateOption || argument.starts_with("--template=")) {
      if (!TakeValue(arguments, i, kTemplateOption, "файл шаблона", options.templatePath, env)) {
        return false;
      }
    } else {
      UsageError(env, std::string(argument.starts_with("-") ? "неизвестный параметр "
                                                            : "лишний аргумент ") +
                          "\"" + std::string(argument) + "\"");
      return false;
    }
  }
  return true;
}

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

// What a start did, for its exit code and its report.
struct StartRecord {
  RunAccount account;
  std::string_view outcome = "stopped";
  int exitCode = kExitFailed;
  std::exception_ptr error;
};

void Convert(ConsoleShell& shell, FileSystem& system, const Options& options, StartRecord& record) {
  ProgressFileSystem fs(system, shell);
  TForm1 form(fs, shell);
  AccountingProgress accounting(record.account, &shell, options.report.has_value());
  form.SetRunProgress(&accounting);
  if (options.templatePath) form.SetTemplatePath(*options.templatePath);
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

void DryRun(ConsoleShell& shell, FileSystem& system, const Options& options, StartRecord& record) {
  DryRunReport report;
  AccountingProgress accounting(record.account, &shell, options.report.has_value());
  if (const std::exception_ptr error = RunHandler(shell, [&] {
        ProgressFileSystem fs(system, shell);
        report =
            PreviewStart(fs, options.templatePath.value_or(TForm1::TemplatePath(fs)), &accounting);
      })) {
    record.error = error;
    return;
  }
  switch (report.verdict) {
    case DryRunReport::Verdict::kConverts:
      record.outcome = "would_convert";
      record.exitCode = kExitConverted;
      break;
    case DryRunReport::Verdict::kFinishesInterrupted:
      record.outcome = "would_finish";
      record.exitCode = kExitConverted;
      break;
    case DryRunReport::Verdict::kRefused:
      record.outcome = "would_refuse";
      record.exitCode = kExitRefused;
      break;
    case DryRunReport::Verdict::kStops:
      // The run would stop before it puts anything in place.
      record.outcome = "would_stop";
      record.error = report.stop;
      record.exitCode = StopExitCode(report.stop, /*tablesMayHaveChanged=*/false);
      break;
  }
  shell.ShowDryRun(report, record.exitCode, record.account);
}

// Writes the report of the start as a new file beside its place, then
// renamed into it; says so when that fails, which changes no exit code.
void WriteReport(FileSystem& system, FileSystem& based, const Options& options,
                 const ConsoleEnvironment& env, const ConsoleShell& shell,
                 const StartRecord& record, std::chrono::system_clock::time_point started) {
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
  const ErrorCode code =
      WriteStringToFile(system, RunReportJson(facts), *options.report, Durability::kDurable);
  if (code != kOk) {
    env.err << env.programName << ": отчёт \"" << *options.report
            << "\" не записан: " << ErrorReportText(EInOutError(code)) << "\n";
    env.err.flush();
  }
}

// Whether the directory of --base is one; if not, says so. Nothing is
// touched either way.
bool CheckBaseDirectory(FileSystem& fs, const std::string& directory,
                        const ConsoleEnvironment& env) {
  if (!directory.empty() && fs.DirectoryExists(directory)) return true;
  FileFacts facts;
  const bool exists = !directory.empty() && fs.InspectFile(directory, facts) == kOk;
  env.err << env.programName << ": "
          << (exists ? "\"" + directory + "\" - не каталог, а --base называет каталог базы"
                     : "каталог базы \"" + directory + "\" не найден")
          << ". Ничего не изменено.\n";
  env.err.flush();
  return false;
}

}  // namespace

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
  if (RunHandler(shell, [&] { system = env.createFileSystem(); })) return kExitFailed;
  shell.SetSeparator(system->Separator());
  if (options.templatePath) shell.SetTemplatePath(*options.templatePath);
  std::optional<BaseDirectoryFileSystem> based;
  if (options.base) {
    if (!CheckBaseDirectory(*system, *options.base, env)) return kExitFailed;
    based.emplace(*system, *options.base);
  }
  FileSystem& fs = based ? static_cast<FileSystem&>(*based) : *system;
  // A report that could not be written, or that the run would take for a
  // table, is found before anything changes.
  if (options.report) {
    if (const int refused = CheckReportPath(*system, fs, *options.report, env); refused != 0) {
      return refused;
    }
  }
  const auto started = std::chrono::system_clock::now();
  StartRecord record;
  if (options.dryRun) {
    DryRun(shell, fs, options, record);
  } else {
    Convert(shell, fs, options, record);
  }
  if (options.report) WriteReport(*system, fs, options, env, shell, record, started);
  return record.exitCode;
}

}  // namespace o2t
