// What each failure means to the user of a base, and what to do.
#include "app/console/FailureCauses.h"

#include "platform/ErrorCodes.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

// Turns a failure into one Russian line for the user: what went wrong and what to do next.
// CauseLine asks ByCause first, because a cause found by the run says more than a bare error code,
// and goes to ByCode when the answer is empty. ByCode has a text for any code, so the user gets a
// line either way. Texts that end in a plain rerun append kAgain, which brings its own leading
// space.
constexpr const char* kAgain = " и запустите конвертер снова";

std::string ByCause(FailureCause cause) {
  switch (cause) {
    case FailureCause::kReadOnly:
      // The std::string is needed here: the literal and kAgain are both plain pointers, which +
      // cannot join.
      return std::string(
                 "у файла атрибут «Только чтение» (в Linux: нет права на запись): снимите "
                 "его (attrib -r, chmod u+w)") +
             kAgain;
    case FailureCause::kHidden:
      return std::string(
                 "у файла атрибут «Скрытый», с которым Windows не даёт записать его "
                 "заново: снимите атрибут (attrib -h)") +
             kAgain;
    case FailureCause::kSystem:
      return std::string(
                 "у файла атрибут «Системный», с которым Windows не даёт записать его "
                 "заново: снимите атрибут (attrib -s)") +
             kAgain;
    case FailureCause::kNotADiskFile:
      return std::string("здесь не обычный файл, а каталог, канал или устройство: уберите его") +
             kAgain;
    case FailureCause::kNoTemplate:
      return "шаблона нет: запустите конвертер из каталога, в котором лежит папка Files с "
             "шаблоном MaskObj.dat (обычно это каталог базы), или укажите шаблон параметром "
             "--template";
    case FailureCause::kCopyTargetNotEmpty:
      return "каталог для копии оригинала уже есть и не пуст, а копии этой базы в нём нет: "
             "укажите новый или пустой каталог";
    // No text of its own: the empty string returned below is the sign for CauseLine to explain the
    // code instead. A new cause without a case here ends the same way.
    case FailureCause::kUnknown:
      break;
  }
  return {};
}

std::string ByCode(ErrorCode code) {
  switch (code) {
    case kFileNotFound:
      return std::string(
                 "файл не найден: его удалили или переместили во время работы; верните "
                 "его") +
             kAgain;
    case kPathNotFound:
      return "путь не найден: конвертер должен лежать в каталоге базы, рядом с каталогом DBF, "
             "или получить этот каталог параметром --base";
    case kAccessDenied:
      return "нет доступа: у пользователя нет прав на этот файл или каталог, или это ссылка "
             "другого пользователя; запустите конвертер от имени владельца базы или исправьте "
             "права";
    case kNotEnoughMemory:
      return "не хватило памяти: закройте другие программы и запустите конвертер снова, а если "
             "не поможет, конвертируйте базу на компьютере с большей памятью";
    case kSharingViolation:
      return std::string(
                 "файл открыт другой программой или базу сейчас конвертирует другой "
                 "запуск: закройте её") +
             kAgain;
    case kDiskFull:
      return std::string("на диске не хватает места: освободите место") + kAgain;
    case kAlreadyExists:
      return std::string("два файла с одним именем для Windows: переименуйте один из них") + kAgain;
    default:
      break;
  }
  // Any code without a case lands here with its number in decimal, so this function never returns
  // an empty line. The advice stays general because nothing more is known than that reading or
  // writing failed.
  return "сбой чтения или записи (код " + std::to_string(code) +
         "): проверьте диск и права на файлы" + kAgain;
}

}  // namespace

std::string CauseLine(const EInOutError& error) {
  std::string line = ByCause(error.Cause());
  return line.empty() ? ByCode(error.Code()) : line;
}

}  // namespace o2t
