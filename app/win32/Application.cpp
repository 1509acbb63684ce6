// The start-up and message loop of the Windows program.
#include "app/win32/Application.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>

#include "app/MainForm.h"
#include "app/win32/ApplicationWindow.h"
#include "app/win32/ErrorBox.h"
#include "app/win32/MainWindow.h"
#include "app/win32/Win32Shell.h"
#include "app/win32/WindowRunProgress.h"
#include "platform/FileSystem.h"

namespace o2t {
namespace {

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

int RunApplication() noexcept {
  try {
    // Themed boxes: the manifest asks for common controls 6.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::unique_ptr<FileSystem> systemFiles = CreateSystemFileSystem();
    ApplicationWindow application;
    // The windows answer while the run reads and writes; the task-bar
    // button, which the application window owns, shows how far it is.
    WindowRunProgress progress(application.Handle());
    Win32Shell shell(application.Handle());
    TForm1 form(*systemFiles, shell);
    form.SetRunProgress(&progress);
    MainWindow mainWindow(form, application.Handle());
    mainWindow.SetRunProgress(&progress);
    application.SetMainWindow(mainWindow.Handle());
    shell.AttachMainWindow(&mainWindow);

    // The creation event, before anything is shown; an error is reported
    // and the start goes on.
    RunReportingErrors(application.Handle(), [&form] { form.FormCreate(); });

    application.Show();
    mainWindow.Show();
    RunMessageLoop();
    shell.AttachMainWindow(nullptr);
  } catch (const std::exception& error) {
    ReportError(nullptr, error);
  } catch (...) {
    ReportUnknownError(nullptr);
  }
  return 0;
}

}  // namespace o2t
