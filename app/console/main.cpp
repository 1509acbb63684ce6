// The console program: the conversion of the base in whose directory the
// program file lies, for systems without the Windows user interface.
//
// Exit code: 0 when the base was converted, 2 when it was refused as already
// converted, 1 when the run stopped on an error.

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/MainForm.h"
#include "app/console/ConsoleShell.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kConverted = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;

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

}  // namespace

int main() {
  o2t::ConsoleShell shell(std::cout, std::cerr);
  std::unique_ptr<o2t::FileSystem> fs;
  if (!RunHandler(shell, [&] { fs = o2t::CreateSystemFileSystem(); })) return kFailed;
  o2t::TForm1 form(*fs, shell);
  // As in the window program, the run goes on after an error at creation.
  RunHandler(shell, [&] { form.FormCreate(&form); });
  if (!RunHandler(shell, [&] { form.FormActivate(&form); })) return kFailed;
  switch (form.Outcome()) {
    case o2t::RunOutcome::kConverted:
      return kConverted;
    case o2t::RunOutcome::kRefused:
      return kRefused;
    case o2t::RunOutcome::kNotRun:
      break;
  }
  return kFailed;
}
