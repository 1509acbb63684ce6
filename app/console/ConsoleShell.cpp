#include "app/console/ConsoleShell.h"

#include <ostream>

#include "app/ErrorReport.h"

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

void ConsoleShell::ReportError(const std::exception& error) {
  errors_ << ErrorReportText(error) << '\n';
  errors_.flush();
}

}  // namespace o2t
