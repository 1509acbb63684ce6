// Keeps the window answering during a long run.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "app/win32/TaskbarProgress.h"
#include "conversion/RunProgress.h"

namespace o2t {

// The window that shows the run's tables.
class RunTablesView {
 public:
  // Paints the tables where they may look otherwise than when last painted;
  // `step` changes whenever the run goes on to another table, and when it
  // ends.
  virtual void ShowTables(std::uint64_t step) = 0;

 protected:
  ~RunTablesView() = default;
};

// Watches the run for the window program, on its one thread. Between tables
// and while a table is read or written it lets the program's windows take
// their messages, so that they paint and answer (the system greys out a
// window that has not answered for five seconds and offers to end the
// program, in the middle of a commit), and has the tables painted as they
// are then: the table being converted once it is loaded, an empty one while
// it is read. It shows the progress in the task-bar button: tables done of
// tables listed, then the commit.
class WindowRunProgress final : public RunProgress {
 public:
  explicit WindowRunProgress(HWND taskbarButton) : taskbar_(taskbarButton) {}

  // Where the tables are shown; none by default.
  void SetTablesView(RunTablesView* view) { view_ = view; }
  // The run has ended, normally or stopped by an error: the tables are
  // painted as the run left them, before any box that follows.
  void RunEnded(bool stoppedOnError);

  void TablesListed(std::size_t count) override;
  void TableStarted(std::size_t index, std::string_view name, std::uint64_t bytes) override;
  void DataMoved(std::uint64_t bytes) override;
  void TableDone(std::size_t index, const TableFacts& facts) override;
  void CommitStarted(std::size_t tables) override;
  void CommitDone() override;

 private:
  // Dispatches the waiting messages and paints the tables, unless that was
  // done a moment ago. `tablesChanging`: the run is about to change the
  // tables, so they are painted at the next call.
  void LetWindowsAnswer(bool tablesChanging = false);

  TaskbarProgress taskbar_;
  RunTablesView* view_ = nullptr;
  // Counts the tables started and the end of the run.
  std::uint64_t tablesStep_ = 0;
  DWORD lastDispatch_ = 0;
  std::uint64_t steps_ = 0;  // the tables, then the commit
  std::uint64_t done_ = 0;
};

}  // namespace o2t
