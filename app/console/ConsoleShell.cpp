#include "app/console/ConsoleShell.h"

#include <ostream>

#include "app/ErrorReport.h"
#include "conversion/ConversionRun.h"
#include "table/Errors.h"

namespace o2t {

ConsoleShell::ConsoleShell(std::ostream& notices, std::ostream& errors)
    : notices_(notices), errors_(errors) {}

void ConsoleShell::ShowNotice(std::string_view text) {
  for (char c : text) notices_.put(c == '\r' ? '\n' : c);
  notices_.put('\n');
  notices_.flush();
}

void ConsoleShell::HideGrid(const TCellTable& /*grid*/) {}

void ConsoleShell::CloseMainWindow() {}

void ConsoleShell::NoteTemplateNotCopied(ErrorCode code) {
  errors_ << "Шаблон Files/MaskObj.dat не скопирован в DBF/MaskObj.dat: "
          << ErrorReportText(EInOutError(code)) << '\n';
  errors_.flush();
}

void ConsoleShell::ReportError(const std::exception& error) {
  errors_ << ErrorReportText(error) << '\n';
  if (const auto* space = dynamic_cast<const ENotEnoughSpace*>(&error)) {
    errors_ << "Для конвертации нужно " << space->Needed() << " байт, свободно "
            << space->Available() << " байт.\n";
  }
  errors_.flush();
}

}  // namespace o2t
