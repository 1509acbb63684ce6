// The console program: the conversion of the base in whose directory the
// program file lies, for systems without the Windows user interface.
//
// Exit code: 0 when the base was converted, 2 when it was refused as already
// converted, 1 when the run stopped on an error, 64 for options it does not
// know. Without options it does what the window program does.

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/MainForm.h"
#include "app/console/ConsoleShell.h"
#include "conversion/DryRun.h"
#include "conversion/ProgressFileSystem.h"
#include "platform/FileSystem.h"

// Given by the build from the project's version, the one the Windows
// program's version resource carries.
#ifndef O2T_VERSION_TEXT
#define O2T_VERSION_TEXT "(version unknown)"
#endif

namespace {

constexpr int kConverted = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;
constexpr int kUsage = 64;  // wrong options (EX_USAGE of BSD)

constexpr std::string_view kProgramName = "orvesk2talvero";

constexpr std::string_view kHelp =
    "Использование: orvesk2talvero [--dry-run] [--quiet]\n"
    "               orvesk2talvero --help | --version\n"
    "\n"
    "Конвертирует базу Orvesk в формат Talvero. Программа лежит в каталоге базы,\n"
    "рядом с DBF и BackUp; шаблон Files/MaskObj.dat берётся из текущего каталога.\n"
    "Без параметров: переименовывает и удаляет устаревшие файлы DBF, переводит\n"
    "каждую таблицу *.dat в новую раскладку, удаляет BackUp, создаёт метку\n"
    "DBF/Delen.bin и копирует шаблон. Всё или ничего: при ошибке таблицы остаются\n"
    "как были (переименования и удаления устаревших файлов делаются при каждом\n"
    "запуске и остаются), прерванную замену таблиц завершает следующий запуск.\n"
    "Одновременно базу конвертирует только один запуск.\n"
    "\n"
    "  -n, --dry-run  только проверить: прочитать всё, что прочитал бы запуск,\n"
    "                 и рассказать, что он сделал бы и на чём остановился бы;\n"
    "                 ничего не менять\n"
    "  -q, --quiet    не выводить сообщения и ход работы, только ошибки\n"
    "  -h, --help     эта справка\n"
    "      --version  версия программы\n"
    "\n"
    "Сообщения выводятся в стандартный вывод, ошибки в стандартный поток ошибок.\n"
    "Если поток ошибок - терминал, в нём видны ход работы и итог.\n"
    "\n"
    "Код выхода: 0 - база конвертирована (при --dry-run: будет конвертирована),\n"
    "2 - база уже была конвертирована, 1 - ошибка, 64 - неверные параметры.\n";

struct Options {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool quiet = false;
};

// Reads the options; false, with a message on `errors`, for anything else.
bool ParseOptions(int argc, char** argv, Options& options, std::ostream& errors) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else {
      errors << kProgramName << ": "
             << (argument.starts_with("-") ? "неизвестный параметр " : "лишний аргумент ") << "\""
             << argument << "\".\n"
             << "Справка: " << kProgramName << " --help\n";
      errors.flush();
      return false;
    }
  }
  return true;
}

// Runs `handler` the way the window framework runs an event handler: an
// error that escapes it is reported. Returns false after an error.
template <typename Handler>
bool RunHandler(o2t::ConsoleShell& shell, Handler handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    shell.ReportError(error);
  } catch (...) {
    shell.ReportError(std::runtime_error("Unknown error"));
  }
  return false;
}

int Convert(o2t::ConsoleShell& shell, o2t::FileSystem& system) {
  o2t::ProgressFileSystem fs(system, shell);
  o2t::TForm1 form(fs, shell);
  form.SetRunProgress(&shell);
  // As in the window program, the run goes on after an error at creation.
  RunHandler(shell, [&] { form.FormCreate(); });
  if (!RunHandler(shell, [&] { form.FormActivate(); })) return kFailed;
  switch (form.Outcome()) {
    case o2t::RunOutcome::kConverted:
      shell.ShowSummary();
      return kConverted;
    case o2t::RunOutcome::kRefused:
      return kRefused;
    case o2t::RunOutcome::kNotRun:
      break;
  }
  return kFailed;
}

int DryRun(o2t::ConsoleShell& shell, o2t::FileSystem& system) {
  o2t::DryRunReport report;
  if (!RunHandler(shell, [&] {
        o2t::ProgressFileSystem fs(system, shell);
        report = o2t::PreviewStart(fs, o2t::TForm1::TemplatePath(fs), &shell);
      })) {
    return kFailed;
  }
  shell.ShowDryRun(report);
  switch (report.verdict) {
    case o2t::DryRunReport::Verdict::kConverts:
    case o2t::DryRunReport::Verdict::kFinishesInterrupted:
      return kConverted;
    case o2t::DryRunReport::Verdict::kRefused:
      return kRefused;
    case o2t::DryRunReport::Verdict::kStops:
      break;
  }
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options, std::cerr)) return kUsage;
  if (options.help) {
    std::cout << kHelp;
    return kConverted;
  }
  if (options.version) {
    std::cout << kProgramName << ' ' << O2T_VERSION_TEXT << '\n';
    return kConverted;
  }

  o2t::ConsoleShell shell(std::cout, std::cerr);
  shell.SetQuiet(options.quiet);
  shell.SetTerminal(o2t::StandardErrorIsTerminal());
  std::unique_ptr<o2t::FileSystem> fs;
  if (!RunHandler(shell, [&] { fs = o2t::CreateSystemFileSystem(); })) return kFailed;
  return options.dryRun ? DryRun(shell, *fs) : Convert(shell, *fs);
}
