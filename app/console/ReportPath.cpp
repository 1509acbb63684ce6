// Where the report may go.
#include "app/console/ReportPath.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "app/ErrorReport.h"
#include "app/console/ConsoleProgram.h"
#include "conversion/TemplateCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"

namespace o2t {

namespace {

// Whether a listing of "*.dat" takes `name` for a table: on Windows an
// extension that begins with "dat", the name's trailing dots and spaces
// aside (its short name matches then); elsewhere ".dat" at its end.
bool ListedAsTable(const std::string& name, bool windows) {
  if (!windows) return EndsWithIgnoringAsciiCase(name, ".dat");
  // Trailing dots and spaces are cut before the extension is looked for, so "a.dat. " is judged as
  // "a.dat".
  const std::size_t last = name.find_last_not_of(". ");
  if (last == std::string::npos) return false;
  const std::string trimmed = name.substr(0, last + 1);
  const std::size_t dot = trimmed.rfind('.');
  // The size test asks for at least three characters after the dot: "x.dat" gives 5 - 1 = 4 and
  // passes, "x.da" gives 3 and does not. Only the first three are compared, so "x.data" counts as
  // a table too.
  return dot != std::string::npos && trimmed.size() - dot > 3 &&
         EqualsIgnoringAsciiCase(trimmed.substr(dot + 1, 3), "dat");
}

}  // namespace

std::vector<std::string> PathComponents(FileSystem& fs, const std::string& path) {
  std::string full = FullPathOf(fs, path);
  const bool windows = fs.Separator() == "\\";
  std::vector<std::string> names;
  std::string name;
  const auto take = [&] {
    // A ".." with nothing before it is dropped, so the path stays at the root.
    // "/base/DBF/../x.dat" gives "base", "x.dat".
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      // Folded only on Windows, so that PathWithin and the comparison in CheckReportPath can use
      // plain equality on either system.
      names.push_back(windows ? FoldLetterCase(name) : name);
    }
    name.clear();
  };
  for (const char c : full) {
    if (c == '/' || (windows && c == '\\')) {
      take();
    } else {
      name += c;
    }
  }
  // The last name has no separator after it and is taken here. After a trailing separator the name
  // is empty and nothing is added.
  take();
  return names;
}

bool PathWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  // The size test must stand first: std::equal reads as many names from `inner` as `outer` has.
  // Whole names are compared, so "DBF2" does not lie within "DBF", and equal paths count as
  // within.
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

int CheckKeepOriginalPath(FileSystem& system, FileSystem& based, const std::string& path,
                          const ConsoleEnvironment& env) {
  const std::vector<std::string> copy = PathComponents(system, path);
  // The names are joined on directly, so ProgramDirectory() must end with a separator.
  const bool inside = PathWithin(copy, PathComponents(system, based.ProgramDirectory() + "DBF")) ||
                      PathWithin(copy, PathComponents(system, based.ProgramDirectory() + "BackUp"));
  // An empty path is refused whatever the directories are; the message below picks its wording by
  // the same test.
  if (!path.empty() && !inside) return 0;
  env.err << env.programName << ": "
          << (path.empty() ? std::string("после --keep-original нужен каталог копии")
                           : "каталог копии \"" + path +
                                 "\" лежит в DBF или BackUp, которые запуск меняет и удаляет")
          << ". Ничего не изменено.\n";
  env.err.flush();
  return kExitUsage;
}

int CheckReportPath(FileSystem& system, FileSystem& based, const std::string& path,
                    const ConsoleEnvironment& env) {
  const bool windows = system.Separator() == "\\";
  std::vector<std::string> report = PathComponents(system, path);
  std::vector<std::string> data = PathComponents(system, based.ProgramDirectory() + "DBF");
  const std::string name = report.empty() ? std::string() : report.back();
  // Leaves the directory of the report, to be compared with DBF. The name was copied out first,
  // and an empty list must not be popped.
  if (!report.empty()) report.pop_back();
  // Only a file directly in DBF can be refused as a table; one in a directory below it, or one
  // whose name is not listed as a table, goes on to the trial open.
  if (path.empty() || (report == data && ListedAsTable(name, windows))) {
    env.err << env.programName << ": "
            << (path.empty() ? std::string("после --report нужен файл отчёта")
                             : "отчёт \"" + path +
                                   "\" лёг бы в DBF таблицей, которую конвертировал бы "
                                   "следующий запуск: укажите другой файл")
            << ". Ничего не изменено.\n";
    env.err.flush();
    return kExitUsage;
  }
  // Begun and given up: what a failed open leaves is removed with it.
  std::unique_ptr<OutputFile> probe;
  // Opening the path for real shows whether it can be written. RunManyBases comes here once for
  // each base with the same path, before any conversion, so the trial must be repeatable.
  const ErrorCode code = system.OpenReplacement(path, Durability::kDeferred, probe);
  probe.reset();
  if (code == kOk) return 0;
  env.err << env.programName << ": отчёт \"" << path
          << "\" не записать: " << ErrorReportText(EInOutError(code)) << " Ничего не изменено.\n";
  env.err.flush();
  return kExitFailed;
}

}  // namespace o2t
