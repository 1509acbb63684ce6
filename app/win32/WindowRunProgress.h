// Keeps the window answering during a long run.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "app/win32/TaskbarProgress.h"
#include "conversion/RunProgress.h"

namespace o2t {

// Watches the run for the window program, on its one thread. Between tables
// and while a table is read or written it lets the program's windows take
// their messages, so that they paint and answer (the system greys out a
// window that has not answered for five seconds and offers to end the
// program, in the middle of a commit). It shows the progress in the
// task-bar button: tables done of tables listed, then the commit.
class WindowRunProgress final : public RunProgress {
 public:
  explicit WindowRunProgress(HWND taskbarButton) : taskbar_(taskbarButton) {}

  // The run has ended, normally or stopped by an error.
  void RunEnded(bool stoppedOnError);

  void TablesListed(std::size_t count) override;
  void TableStarted(std::size_t index, std::string_view name, std::uint64_t bytes) override;
  void DataMoved(std::uint64_t bytes) override;
  void TableDone(std::size_t index, const TableFacts& facts) override;
  void CommitStarted(std::size_t tables) override;
  void CommitDone() override;

 private:
  // Dispatches the waiting messages, unless that was done a moment ago.
  void LetWindowsAnswer();

  TaskbarProgress taskbar_;
  DWORD lastDispatch_ = 0;
  std::uint64_t steps_ = 0;  // the tables, then the commit
  std::uint64_t done_ = 0;
};

}  // namespace o2t
