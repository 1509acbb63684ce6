#pragma once

#include <exception>
#include <iosfwd>

#include "app/Shell.h"

namespace o2t {

// The shell of the console program: notices go to one stream, error reports
// to another, both as UTF-8. There is no window, so hiding a grid and
// closing the window change nothing that can be seen.
class ConsoleShell final : public Shell {
 public:
  ConsoleShell(std::ostream& notices, std::ostream& errors);

  // Prints the text with each carriage return turned into a line break, and
  // a line break after it. Does not wait for the user.
  void ShowNotice(std::string_view text) override;
  void HideGrid(const TCellTable& grid) override;
  void CloseMainWindow() override;
  // One line on the error stream; the run still counts as a success.
  void NoteTemplateNotCopied(ErrorCode code) override;

  // Prints the error report of an error that escaped a handler.
  void ReportError(const std::exception& error);

 private:
  std::ostream& notices_;
  std::ostream& errors_;
};

}  // namespace o2t
