// The console programs' options: their help text and how they are read.
#include "app/console/ConsoleOptions.h"

#include <ostream>

#include "app/console/ConsoleProgram.h"

namespace o2t {

namespace {

// Turns the command line into Options and supplies the help text. ParseOptions reads the arguments
// from left to right; for an option with a value it calls TakeValue, which may move the index on
// by one, and --jobs goes through ParseJobs as well. The first problem is printed by UsageError
// and ends the reading with false, and what was read before it stays in Options. HelpText stands
// apart: it fills the program's name and the path separator into kHelp.
constexpr std::string_view kBaseOption = "--base";
// These names are spelled again in ParseOptions, with "=" at the end, and in kHelp; a renamed
// option has to change in all three places.
constexpr std::string_view kTemplateOption = "--template";
constexpr std::string_view kReportOption = "--report";
constexpr std::string_view kKeepOriginalOption = "--keep-original";
constexpr std::string_view kJobsOption = "--jobs";

// The help text; "{program}" and "{sep}" stand for the program's name and
// the separator of paths.
constexpr std::string_view kHelp =
    "Использование: {program} [--base КАТАЛОГ]... [--jobs N] [--template ФАЙЛ]\n"
    "               [--report ФАЙЛ] [--keep-original КАТАЛОГ] [--dry-run] [--quiet]\n"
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
    "Несколько баз: --base повторяется. Каждая база конвертируется отдельно, как\n"
    "одна, со своим «всё или ничего»; ошибка или занятость одной не останавливает\n"
    "другие. Строки каждой базы начинаются с её пути, в конце в поток ошибок\n"
    "выводится итог по каждой базе.\n"
    "\n"
    "      --base КАТАЛОГ  конвертировать базу в КАТАЛОГЕ (в нём DBF и BackUp),\n"
    "                      а не в каталоге программы; можно повторить\n"
    "      --jobs N        конвертировать до N баз одновременно (по умолчанию 1,\n"
    "                      по порядку); памяти нужно до N x размер самой большой\n"
    "                      таблицы\n"
    "      --template ФАЙЛ шаблон, который заменит DBF{sep}MaskObj.dat, вместо\n"
    "                      Files{sep}MaskObj.dat текущего каталога\n"
    "      --keep-original КАТАЛОГ\n"
    "                      до всех изменений сохранить в новом КАТАЛОГЕ копию DBF\n"
    "                      и BackUp, записанную, сверенную с базой и целую\n"
    "                      (без неё запуск останавливается, ничего не изменив);\n"
    "                      у нескольких баз - в КАТАЛОГ{sep}<имя каталога базы>\n"
    "      --report ФАЙЛ   в конце записать в ФАЙЛ отчёт о запуске в JSON: таблицы\n"
    "                      с размерами и SHA-256 до и после, что не перенесено,\n"
    "                      итог и ошибка; у нескольких баз - по записи на базу\n"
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
    "64 - неверные параметры. При --dry-run код тот же, что дал бы запуск.\n"
    "С двумя и более --base код один на все базы: 0 - все базы конвертированы\n"
    "(и те, что были конвертированы раньше), 75 - ни одна не остановилась\n"
    "с ошибкой, но какая-то занята, 1 - хотя бы одна остановилась с ошибкой,\n"
    "64 - неверные параметры (в том числе одна база дважды или база внутри\n"
    "DBF или BackUp другой).\n";

// Only prints: the caller still has to return false. The full stop is added here, so `problem`
// comes without one.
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
  // A view of the argument itself, so it still shows the option after `i` has moved on to the
  // value.
  const std::string_view argument = arguments[i];
  const std::string name(option);
  // A value already present is the sign of a second use, so the caller must pass an empty optional
  // the first time.
  if (value) {
    UsageError(env, "параметр " + name + " указан дважды");
    return false;
  }
  // Relies on the caller having matched either the bare option or the option followed by "=". For
  // "--jobs=4" the option has 6 characters, and the text from position 7 is "4". Nothing after "="
  // gives an empty value, which still counts as given.
  if (argument != option) {
    value = std::string(argument.substr(option.size() + 1));
  } else if (i + 1 < arguments.size()) {
    // Moves the caller's index onto the value, so that its loop does not read the value as an
    // option: with "--jobs" at 0 and "4" at 1, the loop goes on at 2. The value is taken as it
    // stands, even when it begins with "-".
    value = arguments[++i];
  } else {
    UsageError(env, "после " + name + " нужен " + std::string(what));
    return false;
  }
  return true;
}

// A count of bases at once: decimal digits only, 1 to kMostJobs.
bool ParseJobs(const std::string& text, unsigned& jobs) {
  // At most two digits keep the value below 100, so the sum cannot overflow. It also refuses
  // "007", while "07" is read as 7.
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // For "12" the value goes from 0 to 1, then to 1 * 10 + 2 = 12.
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Digits alone still let "0" and "00" through, which are refused here. `jobs` is written only
  // after this test and keeps its former value on failure.
  if (value < 1 || value > kMostJobs) return false;
  jobs = value;
  return true;
}

}  // namespace

// Goes through kHelp once and builds a new string. Text put in for a placeholder is not searched
// again, so a program name with braces in it does no harm.
std::string HelpText(std::string_view program, std::string_view separator) {
  std::string text;
  // The loop header does not advance `at`; each branch must do so, or the loop would not end.
  for (std::size_t at = 0; at < kHelp.size();) {
    if (kHelp.substr(at).starts_with("{program}")) {
      text += program;
      at += std::string_view("{program}").size();
    } else if (kHelp.substr(at).starts_with("{sep}")) {
      // With "/" as the separator, "DBF{sep}Delen.bin" becomes "DBF/Delen.bin".
      text += separator;
      at += std::string_view("{sep}").size();
    } else {
      // Copies one byte, not one character. The Cyrillic text survives this because its UTF-8
      // bytes are copied in order and none of them can be taken for "{".
      text += kHelp[at++];
    }
  }
  return text;
}

// The values go straight into `options`, so it must come in with the optional ones empty: one
// already set would be reported as given twice.
bool ParseOptions(const std::vector<std::string>& arguments, Options& options,
                  const ConsoleEnvironment& env) {
  // Kept as text beside options.jobs, a plain number that cannot tell whether it was given; the
  // text is also quoted in the error message.
  std::optional<std::string> jobs;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      // Does not end the reading: a wrong argument after --help still makes the whole command
      // fail. Such switches may be repeated without an error.
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == kBaseOption || argument.starts_with("--base=")) {
      // Repeated: each names one more base.
      std::optional<std::string> base;
      // `base` is new for each argument, so TakeValue's test for a second use does not apply to
      // --base.
      if (!TakeValue(arguments, i, kBaseOption, "каталог базы", base, env)) return false;
      // TakeValue returned true, so the optional holds a value. The bases keep the order of the
      // command line.
      options.bases.push_back(std::move(*base));
    } else if (argument == kJobsOption || argument.starts_with("--jobs=")) {
      if (!TakeValue(arguments, i, kJobsOption, "число баз", jobs, env)) return false;
      // Checked at once, so the message about a bad number comes before those about later
      // arguments.
      if (!ParseJobs(*jobs, options.jobs)) {
        UsageError(env, "после --jobs нужно число от 1 до " + std::to_string(kMostJobs) +
                            ", а не \"" + *jobs + "\"");
        return false;
      }
    } else if (argument == kReportOption || argument.starts_with("--report=")) {
      if (!TakeValue(arguments, i, kReportOption, "файл отчёта", options.report, env)) return false;
    } else if (argument == kKeepOriginalOption || argument.starts_with("--keep-original=")) {
      if (!TakeValue(arguments, i, kKeepOriginalOption, "каталог копии", options.keepOriginal,
                     env)) {
        return false;
      }
    } else if (argument == kTemplateOption || argument.starts_with("--template=")) {
      if (!TakeValue(arguments, i, kTemplateOption, "файл шаблона", options.templatePath, env)) {
        return false;
      }
    } else {
      // Only whole names match: "--basement" is neither "--base" nor begins with "--base=", and
      // joined short options such as "-nq" are unknown too. An argument without a leading "-" is
      // called superfluous, since each value has already been taken together with its option.
      UsageError(env, std::string(argument.starts_with("-") ? "неизвестный параметр "
                                                            : "лишний аргумент ") +
                          "\"" + std::string(argument) + "\"");
      return false;
    }
  }
  return true;
}

}  // namespace o2t
