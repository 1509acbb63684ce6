// The modal box that shows the user a notice.
#pragma once

#include <windows.h>

#include <string_view>

namespace o2t {

// A notice: a modal box captioned with the application title, without an
// icon, holding `utf8Text` and one "OK" button that Enter, Esc and the box's
// close button all press. Each carriage return of the text starts a line;
// lines wider than half the screen wrap at word boundaries; tabs are
// expanded. The box fits its text, is centred on the screen and is owned by
// `owner`; the program's other windows are disabled while it is open, and
// messages keep being dispatched, so the windows behind it repaint.
void ShowNoticeBox(HWND owner, std::string_view utf8Text);

}  // namespace o2t
