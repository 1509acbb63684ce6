// Every text of the conversion that its user reads, in the product's
// language: the steps that a failure's note names, and the words of the
// notes themselves. Names and codes go between them.
#pragma once

#include <string_view>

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

// The words of the notes, around the names they hold.
namespace text {
inline constexpr std::string_view kAnd = " и ";
inline constexpr std::string_view kMovedTo = "перенос в ";
inline constexpr std::string_view kOneNameForWindows =
    ": одно имя для Windows, переименуйте одну из таблиц";
// ": одно имя для Windows (короткое имя " + the short name + "), переименуйте ...".
inline constexpr std::string_view kOneNameWithShortName = ": одно имя для Windows (короткое имя ";
inline constexpr std::string_view kRenameOneOfThem = "), переименуйте одну из таблиц";
inline constexpr std::string_view kNameWindowsRefuses =
    "имя, которое Windows не открывает, переименуйте таблицу";
inline constexpr std::string_view kNameUnreadable =
    "система не смогла прочитать имя таблицы (знаки \xEF\xBF\xBD), переименуйте таблицу";
inline constexpr std::string_view kJournalNamesUnopenable =
    "замена таблицы невозможна: имя, которое Windows не открывает, названо в журнале прерванного "
    "запуска";
inline constexpr std::string_view kJournalNotOwn =
    "журнал прерванного запуска принадлежит другому пользователю или доступен ему для записи";
inline constexpr std::string_view kStagedNotOwn =
    "подготовленная таблица прерванного запуска принадлежит другому пользователю или доступна ему "
    "для записи";
// ": она не та, что записана в журнал для " + the table + "; таблица оставлена как есть".
inline constexpr std::string_view kStagedNotAsJournaled = ": она не та, что записана в журнал для ";
inline constexpr std::string_view kTableLeftAsItIs = "; таблица оставлена как есть";
inline constexpr std::string_view kNotADiskFile = " (это не файл на диске)";
// " (текущий каталог " + the directory + ")".
inline constexpr std::string_view kCurrentDirectory = " (текущий каталог ";
// " (разреженный файл: его копия заняла бы " + its size + " байт на диске)".
inline constexpr std::string_view kSparse = " (разреженный файл: его копия заняла бы ";
inline constexpr std::string_view kBytesOnDisk = " байт на диске)";
}  // namespace text

}  // namespace o2t
