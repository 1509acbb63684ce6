// The notes that tell, after the message of a failure, which file failed and
// at which step.
#pragma once

#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"
#include "platform/InOutError.h"

namespace o2t {

// The steps of a run as the notes name them, after the file's path.
namespace step {
inline constexpr std::string_view kOpenDataDir = "открытие каталога данных";
inline constexpr std::string_view kListTables = "чтение списка таблиц";
inline constexpr std::string_view kListDataDir = "чтение каталога";
inline constexpr std::string_view kCheckFreeSpace = "проверка свободного места";
inline constexpr std::string_view kReadTable = "чтение таблицы";
inline constexpr std::string_view kNotADiskFile = "чтение таблицы (это не файл на диске)";
inline constexpr std::string_view kWriteStaged = "запись конвертированной копии";
inline constexpr std::string_view kReadStaged = "чтение подготовленной таблицы прерванного запуска";
inline constexpr std::string_view kReplaceTable = "замена таблицы";
inline constexpr std::string_view kFlush = "запись на диск";
inline constexpr std::string_view kWriteJournal = "запись журнала";
inline constexpr std::string_view kReadJournal = "чтение журнала";
inline constexpr std::string_view kRemoveJournal = "удаление журнала";
inline constexpr std::string_view kRemoveLeftover = "удаление остатка прерванного запуска";
inline constexpr std::string_view kRemoveBackup = "удаление каталога";
inline constexpr std::string_view kCreateMarker = "создание метки";
inline constexpr std::string_view kReadTemplate = "чтение шаблона";
inline constexpr std::string_view kKeepOriginal = "копия оригинала";
}  // namespace step

// The note after the error of a start that found the base held by another.
inline constexpr char kHeldByAnotherStart[] =
    "Эту базу сейчас конвертирует другой запуск конвертера.";

// A name of the data directory as it can be shown: UTF-8, a name whose bytes
// are not UTF-8 read as Windows-1251.
std::string ShownName(std::string_view rawName);

// An entry of the data directory as the base's user finds it: "DBF" +
// separator + its name, shown.
std::string DataFilePath(std::string_view separator, std::string_view rawName);

// The entry's path, then ": " and the step, for example
// "DBF/Mask.bin: перенос в Mask.dat".
std::string DataFileNote(std::string_view separator, std::string_view rawName,
                         std::string_view step);

// A path relative to the base directory ("DBF", "BackUp"), ": " and the step.
std::string BaseNote(std::string_view shownPath, std::string_view step);

// Runs `action`. An EInOutError it raises without a note of its own leaves
// with the one that `note()` builds. A lack of memory (8) is noted too: a
// table too large to hold, or a row too wide, is a fault of that file.
template <typename Note, typename Action>
decltype(auto) Noted(const Note& note, const Action& action) {
  try {
    return action();
  } catch (EInOutError& error) {
    if (error.Detail().empty()) error.SetDetail(note());
    throw;
  }
}

}  // namespace o2t
