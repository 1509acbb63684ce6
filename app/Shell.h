// The user-interface services the form asks of its front end.
#pragma once

#include <string_view>

#include "platform/ErrorCodes.h"

namespace o2t {

class EInOutError;
class TCellTable;

// What the conversion needs of the user interface.
class Shell {
 public:
  virtual ~Shell() = default;
  // A modal notice with one "OK" button; returns when the user closed it.
  // UTF-8 text; each carriage return starts a new line.
  virtual void ShowNotice(std::string_view text) = 0;
  // Hides the grid that shows `grid` (the form's SG1 or SG2).
  virtual void HideGrid(const TCellTable& grid) = 0;
  // Requests the end of the message loop and returns at once; the caller's
  // handler goes on.
  virtual void CloseMainWindow() = 0;
  // The template could not be copied over "MaskObj.dat" (`code` says why);
  // the base is converted all the same.
  virtual void NoteTemplateNotCopied(ErrorCode code) = 0;
  // Something the finishing could not remove (ConversionRun::FinishWarnings);
  // the base is converted all the same. Not shown by default.
  virtual void NoteFinishWarning(const EInOutError& warning) { (void)warning; }
};

}  // namespace o2t
