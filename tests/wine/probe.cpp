// Test probe for the Windows program, run under the same Wine (same
// desktop) as the program. It finds the program's windows through the window
// API, prints what they show as UTF-8, and acts on them like a user would.
//
//   probe box [timeout-ms]        wait for a box captioned with the title; print it
//   probe press enter|esc|close|ok [timeout-ms]
//                                 close that box by a key, its close button or OK
//   probe wait-no-box [timeout-ms]
//   probe main [timeout-ms]       print the main window and its grids (their
//                                 client areas in screen coordinates too)
//   probe close-main              ask the main window to close (WM_CLOSE)
//   probe minimize-restore        minimise the program and bring it back
//   probe ping-main [timeout-ms]  whether the main window answers in time
//   probe windows-version         the Windows version that the system reports
//
// Exit code 0 on success, 1 when the window did not appear in time, 2 on a
// usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr wchar_t kTitle[] = L"Конвертер Orvesk to Talvero";
constexpr wchar_t kMainCaption[] = L"Base Converter Orvesk to Talvero";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kSg1Id = 1;
constexpr int kSg2Id = 2;
constexpr DWORD kDefaultTimeoutMs = 20000;
constexpr DWORD kPollMs = 100;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "text" + string.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// One line "key: value" of the output.
void Print(std::string_view key, std::string_view value) {
  const std::string line = Joined({key, ": ", value, "\n"});
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::wstring TextOf(HWND window) {
  // WM_GETTEXT through SendMessageTimeout: a hung program must not hang us.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 2000, &copied);
  text.resize(copied);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

struct TopLevelSearch {
  const wchar_t* caption;
  const wchar_t* className;  // null: any class but the dialog class
  HWND found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<TopLevelSearch*>(lParam);
  if (!IsWindowVisible(window) || TextOf(window) != search->caption) return TRUE;
  const bool isDialog = ClassOf(window) == kDialogClass;
  if (search->className != nullptr ? isDialog : !isDialog) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopLevel(const wchar_t* caption, const wchar_t* className) {
  TopLevelSearch search{caption, className};
  EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindBox() { return FindTopLevel(kTitle, kDialogClass); }
HWND FindMain() { return FindTopLevel(kMainCaption, nullptr); }

template <typename Find>
HWND WaitFor(Find find, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (HWND window = find()) return window;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(kPollMs);
  }
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, &AddChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Splits at CR LF, LF or a lone CR, as a box shows them.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(text[i]);
    }
  }
  return lines;
}

// The system icons are shared, so a box of another process shows the same
// handle; where they are not (Wine), "present" and the icon's place on the
// screen let the caller look at its colours.
std::string RectText(const RECT& rect) {
  return Joined({std::to_string(rect.left), ",", std::to_string(rect.top), ",",
                 std::to_string(rect.right - rect.left), "x",
                 std::to_string(rect.bottom - rect.top)});
}

std::string IconKind(HWND iconControl) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(iconControl, STM_GETICON, 0, 0));
  if (icon == nullptr) return "none";
  if (icon == LoadIconW(nullptr, IDI_HAND)) return "stop";
  if (icon == LoadIconW(nullptr, IDI_EXCLAMATION)) return "warning";
  if (icon == LoadIconW(nullptr, IDI_ASTERISK)) return "information";
  if (icon == LoadIconW(nullptr, IDI_QUESTION)) return "question";
  return "present";
}

int DescribeBox(DWORD timeoutMs) {
  HWND box = WaitFor(FindBox, timeoutMs);
  if (box == nullptr) {
    Print("box", "none");
    return 1;
  }
  Print("box", "found");
  Print("caption", Utf8(TextOf(box)));
  std::string icon = "none";
  RECT iconRect{};
  std::string buttons;
  for (HWND child : Children(box)) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring className = ClassOf(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(className.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        icon = IconKind(child);
        GetWindowRect(child, &iconRect);
      } else if (!TextOf(child).empty()) {
        for (const std::wstring& line : Lines(TextOf(child))) Print("line", Utf8(line));
      }
    } else if (_wcsicmp(className.c_str(), L"Button") == 0) {
      if (!buttons.empty()) buttons += ',';
      buttons += Utf8(TextOf(child));
    }
  }
  Print("icon", icon);
  if (icon != "none") Print("icon-rect", RectText(iconRect));
  Print("buttons", buttons);
  RECT frame{};
  GetWindowRect(box, &frame);
  Print("box-rect", RectText(frame));
  return 0;
}

// The window with the keyboard focus in the box's thread (the OK button).
HWND FocusIn(HWND box) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) &&
      info.hwndFocus != nullptr && (info.hwndFocus == box || IsChild(box, info.hwndFocus))) {
    return info.hwndFocus;
  }
  return box;
}

void PostKey(HWND target, WPARAM key) {
  const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

int PressInBox(const std::string& how, DWORD timeoutMs) {
  HWND box = WaitFor(FindBox, timeoutMs);
  if (box == nullptr) {
    Print("box", "none");
    return 1;
  }
  if (how == "enter") {
    PostKey(FocusIn(box), VK_RETURN);
  } else if (how == "esc") {
    PostKey(FocusIn(box), VK_ESCAPE);
  } else if (how == "close") {
    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);  // the close button of the title bar
  } else if (how == "ok") {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else {
    return 2;
  }
  Print("pressed", how);
  return 0;
}

int WaitNoBox(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (FindBox() != nullptr) {
    if (GetTickCount64() >= end) {
      Print("box", "still open");
      return 1;
    }
    Sleep(kPollMs);
  }
  Print("box", "gone");
  return 0;
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

int DescribeMain(DWORD timeoutMs) {
  HWND main = WaitFor(FindMain, timeoutMs);
  if (main == nullptr) {
    Print("main", "none");
    return 1;
  }
  RECT frame{};
  GetWindowRect(main, &frame);
  Print("main", "found");
  Print("caption", Utf8(TextOf(main)));
  Print("main-rect", RectText(frame));
  Print("main-enabled", YesNo(IsWindowEnabled(main)));
  HWND owner = GetWindow(main, GW_OWNER);
  Print("owner-caption", (owner != nullptr ? Utf8(TextOf(owner)) : std::string("(none)")));
  if (owner != nullptr) {
    RECT ownerFrame{};
    GetWindowRect(owner, &ownerFrame);
    Print("owner-visible", YesNo(IsWindowVisible(owner)));
    Print("owner-size", Joined({std::to_string(ownerFrame.right - ownerFrame.left), "x",
                                std::to_string(ownerFrame.bottom - ownerFrame.top)}));
    Print("owner-owned", YesNo(GetWindow(owner, GW_OWNER) != nullptr));
  }
  for (int id : {kSg1Id, kSg2Id}) {
    const std::string name = Joined({"sg", std::to_string(id)});
    HWND grid = GetDlgItem(main, id);
    if (grid == nullptr) {
      Print(name, "none");
      continue;
    }
    RECT gridFrame{};
    GetWindowRect(grid, &gridFrame);
    // Relative to the main window's client area.
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&gridFrame), 2);
    Print(name, Joined({"visible=", YesNo(IsWindowVisible(grid)), " rect=", RectText(gridFrame)}));
    // Where its cells are drawn on the screen, for a look at a screenshot.
    RECT client{};
    GetClientRect(grid, &client);
    MapWindowPoints(grid, nullptr, reinterpret_cast<POINT*>(&client), 2);
    Print(Joined({name, "-client"}), RectText(client));
  }
  // Which grid is drawn on top where they overlap.
  HWND sg2 = GetDlgItem(main, kSg2Id);
  if (sg2 != nullptr) {
    HWND above = GetWindow(sg2, GW_HWNDPREV);
    Print("sg2-topmost", YesNo(above == nullptr));
  }
  return 0;
}

int CloseMain() {
  HWND main = FindMain();
  if (main == nullptr) {
    Print("main", "none");
    return 1;
  }
  PostMessageW(main, WM_CLOSE, 0, 0);
  Print("closed", "main");
  return 0;
}

int MinimizeRestore() {
  HWND main = FindMain();
  if (main == nullptr) {
    Print("main", "none");
    return 1;
  }
  HWND owner = GetWindow(main, GW_OWNER);
  SendMessageTimeoutW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
  Sleep(500);
  Print("minimised-main-visible", YesNo(IsWindowVisible(main)));
  // The task-bar button restores the window that owns it.
  SendMessageTimeoutW(owner != nullptr ? owner : main, WM_SYSCOMMAND, SC_RESTORE, 0,
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  Sleep(500);
  Print("restored-main-visible", YesNo(IsWindowVisible(main)));
  return 0;
}

DWORD TimeoutArg(int argc, wchar_t** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10))
                      : kDefaultTimeoutMs;
}

// Whether the main window answers a message within `timeoutMs`, and
// whether a box of the program is open by then.
int PingMain(DWORD timeoutMs) {
  HWND main = WaitFor(FindMain, kDefaultTimeoutMs);
  if (main == nullptr) {
    Print("main", "none");
    return 1;
  }
  DWORD_PTR result = 0;
  const bool answered = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                            timeoutMs, &result) != 0;
  Print("answered", YesNo(answered));
  Print("box", YesNo(FindBox() != nullptr));
  return answered ? 0 : 1;
}

// The version that Windows (or Wine's setting) reports, from ntdll's
// RtlGetVersion, which no manifest or compatibility shim adjusts.
int WindowsVersion() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  if (found == nullptr) return 1;
  RtlGetVersionFunction rtlGetVersion;
  static_assert(sizeof rtlGetVersion == sizeof found);
  std::memcpy(&rtlGetVersion, &found, sizeof found);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return 1;
  Print("windows", std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  if (command == L"box") return DescribeBox(TimeoutArg(argc, argv, 2));
  if (command == L"press" && argc >= 3) return PressInBox(Utf8(argv[2]), TimeoutArg(argc, argv, 3));
  if (command == L"wait-no-box") return WaitNoBox(TimeoutArg(argc, argv, 2));
  if (command == L"main") return DescribeMain(TimeoutArg(argc, argv, 2));
  if (command == L"close-main") return CloseMain();
  if (command == L"minimize-restore") return MinimizeRestore();
  if (command == L"ping-main") return PingMain(TimeoutArg(argc, argv, 2));
  if (command == L"windows-version") return WindowsVersion();
  return 2;
}
