// The fixed texts of the Windows program's windows and boxes.
#pragma once

namespace o2t {

// The application title: the task-bar button and the caption of every box.
inline constexpr wchar_t kApplicationTitle[] = L"Конвертер Orvesk to Talvero";
// The caption of the main window.
inline constexpr wchar_t kMainWindowCaption[] = L"Base Converter Orvesk to Talvero";
// Reported for an exception that carries no message of its own.
inline constexpr wchar_t kUnknownErrorText[] = L"Unexpected error.";

}  // namespace o2t
