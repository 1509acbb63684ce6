#pragma once

#include <memory>

#include "app/Shell.h"
#include "conversion/BaseLocations.h"
#include "platform/FileSystem.h"
#include "table/CellTable.h"

namespace o2t {

// How the run of the last FormActivate ended (an error escapes as an
// exception instead).
enum class RunOutcome { kNotRun, kConverted, kRefused };

// The main window: the two grids and the two event handlers. The window
// itself belongs to the shell; this object is the same for every shell.
class TForm1 {
 public:
  TForm1(FileSystem& fs, Shell& shell);

  void FormCreate(void* Sender);
  void FormActivate(void* Sender);

  RunOutcome Outcome() const { return outcome_; }
  const BaseLocations& Locations() const { return locations_; }

  TCellTable SG1;  // source table of the run
  TCellTable SG2;  // target table of the run

 private:
  FileSystem& fs_;
  Shell& shell_;
  BaseLocations locations_;
  RunOutcome outcome_ = RunOutcome::kNotRun;
};

}  // namespace o2t
