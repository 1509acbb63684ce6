// Keeps the window answering during a long run, and drives the task-bar progress.
#include "app/win32/WindowRunProgress.h"

namespace o2t {
namespace {

// Messages are taken at least this often while the run works; a window
// counts as hung only after five seconds.
constexpr DWORD kDispatchIntervalMs = 50;

}  // namespace

void WindowRunProgress::LetWindowsAnswer(bool tablesChanging) {
  const DWORD now = GetTickCount();
  if (now - lastDispatch_ < kDispatchIntervalMs) return;
  lastDispatch_ = now;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not for the run to take: the message loop after it ends on it.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Not at the start of a table: painted then, the old table would count as
  // shown for the new one, which the grid may hold in the same bytes and
  // with the same extent.
  if (view_ != nullptr && !tablesChanging) view_->ShowTables(tablesStep_);
}

void WindowRunProgress::TablesListed(std::size_t count) {
  steps_ = count + 1;
  done_ = 0;
  taskbar_.Show(done_, steps_);
  LetWindowsAnswer();
}

void WindowRunProgress::TableStarted(std::size_t /*index*/, std::string_view /*name*/,
                                     std::uint64_t /*bytes*/) {
  ++tablesStep_;
  LetWindowsAnswer(/*tablesChanging=*/true);
}

void WindowRunProgress::DataMoved(std::uint64_t /*bytes*/) { LetWindowsAnswer(); }

void WindowRunProgress::TableDone(std::size_t index, const TableFacts& /*facts*/) {
  done_ = index + 1;
  taskbar_.Show(done_, steps_);
  LetWindowsAnswer();
}

void WindowRunProgress::CommitStarted(std::size_t tables) {
  // A start that finishes an interrupted commit lists no tables.
  if (steps_ == 0) {
    steps_ = tables + 1;
    done_ = tables;
  }
  taskbar_.Show(done_, steps_);
  LetWindowsAnswer();
}

void WindowRunProgress::CommitDone() {
  done_ = steps_;
  taskbar_.Show(done_, steps_);
}

void WindowRunProgress::RunEnded(bool stoppedOnError) {
  ++tablesStep_;
  if (view_ != nullptr) view_->ShowTables(tablesStep_);
  if (stoppedOnError) {
    taskbar_.ShowError();
  } else {
    taskbar_.Clear();
  }
}

}  // namespace o2t
