// The modal box that shows a notice and answers to Enter, Esc and its close button.
#include "app/win32/NoticeBox.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/win32/DpiScale.h"
#include "app/win32/ModalScope.h"
#include "app/win32/UiTexts.h"
#include "app/win32/WideText.h"

namespace o2t {
namespace {

constexpr int kTextId = 0xFFFF;  // the id a system message box gives its text
constexpr int kMargin = 12;
constexpr int kButtonGap = 14;
constexpr int kLabelSlack = 4;
constexpr SIZE kButtonSize{75, 23};
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
constexpr DWORD kBoxExStyle = WS_EX_DLGMODALFRAME;

// The font of system message boxes.
HFONT CreateMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

SIZE MeasureText(HWND window, HFONT font, const std::wstring& text, int widthLimit, UINT flags) {
  HDC dc = GetDC(window);
  HGDIOBJ previous = SelectObject(dc, font);
  RECT bounds{0, 0, widthLimit, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, flags | DT_CALCRECT);
  SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

// Width that the caption needs, with room for the close button.
int CaptionWidth(HWND window) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 0;
  HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
  if (font == nullptr) return 0;
  const SIZE caption = MeasureText(window, font, kApplicationTitle, 0, DT_SINGLELINE | DT_NOPREFIX);
  DeleteObject(font);
  return caption.cx + 2 * metrics.iCaptionWidth;
}

struct NoticeState {
  std::wstring text;
  HFONT font = nullptr;
};

void LayOut(HWND box, const NoticeState& state) {
  const DpiScale scale = DpiScale::OfScreen();
  const int margin = scale(kMargin);
  const SIZE button{scale(kButtonSize.cx), scale(kButtonSize.cy)};
  const int widthLimit = std::max(1, GetSystemMetrics(SM_CXSCREEN) / 2);
  const SIZE text = MeasureText(box, state.font, state.text, widthLimit,
                                DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);

  const int contentWidth = std::max(
      {static_cast<int>(text.cx), static_cast<int>(button.cx), CaptionWidth(box) - 2 * margin});
  const int clientWidth = contentWidth + scale(kLabelSlack) + 2 * margin;
  const int clientHeight = margin + text.cy + scale(kButtonGap) + button.cy + margin;

  // A little wider than measured: the static control clips a glyph's
  // overhang at the right edge.
  HWND label = CreateWindowExW(
      0, L"STATIC", state.text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin,
      margin, text.cx + scale(kLabelSlack), text.cy, box,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), GetModuleHandleW(nullptr), nullptr);
  HWND ok = CreateWindowExW(
      0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      (clientWidth - button.cx) / 2, clientHeight - margin - button.cy, button.cx, button.cy, box,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), GetModuleHandleW(nullptr), nullptr);
  for (HWND control : {label, ok}) {
    if (control != nullptr)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), 0);
  }

  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kBoxStyle, FALSE, kBoxExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(box, nullptr, std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2),
               std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2), width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (ok != nullptr) SetFocus(ok);
}

INT_PTR CALLBACK NoticeProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case WM_INITDIALOG:
      try {
        LayOut(box, *reinterpret_cast<const NoticeState*>(lParam));
      } catch (...) {
        EndDialog(box, IDOK);
      }
      return FALSE;  // the focus is set
    case WM_COMMAND:
      // OK, Enter (IDOK) and Esc (IDCANCEL) all close the box the same way.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(box, IDOK);
      return TRUE;
    case WM_CLOSE:
      EndDialog(box, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

// An empty dialog template with the caption; the controls are created when
// the box is laid out.
std::vector<WORD> BoxTemplate() {
  DLGTEMPLATE header{};
  header.style = kBoxStyle;
  header.dwExtendedStyle = kBoxExStyle;
  std::vector<WORD> words(sizeof header / sizeof(WORD));
  std::memcpy(words.data(), &header, sizeof header);
  words.push_back(0);  // no menu
  words.push_back(0);  // the default dialog class
  for (const wchar_t* c = kApplicationTitle; *c != L'\0'; ++c)
    words.push_back(static_cast<WORD>(*c));
  words.push_back(0);
  return words;
}

}  // namespace

void ShowNoticeBox(HWND owner, std::string_view utf8Text) {
  NoticeState state;
  state.text = NoticeBoxText(utf8Text);
  const std::vector<WORD> boxTemplate = BoxTemplate();
  OtherWindowsDisabled others(owner);
  state.font = CreateMessageFont();
  const bool ownFont = state.font != nullptr;
  if (!ownFont) state.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const INT_PTR shown = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(boxTemplate.data()), owner,
      &NoticeProc, reinterpret_cast<LPARAM>(&state));
  if (ownFont) DeleteObject(state.font);
  // Should the box not come up, the system's box still tells the user.
  if (shown == -1) MessageBoxW(owner, state.text.c_str(), kApplicationTitle, MB_OK);
}

}  // namespace o2t
