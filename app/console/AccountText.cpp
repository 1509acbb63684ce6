// The account of what a conversion drops, in Russian.
#include "app/console/AccountText.h"

#include "app/console/ShownText.h"
#include "conversion/RunAccount.h"

namespace o2t {

// The lines of the account are put together here in a fixed order: a heading, then table by table
// what is lost, then the removed files, then BackUp. The heading comes only after DropsAnything,
// so an account that drops nothing gives an empty string and no lone heading. `foretold` picks the
// tense of each phrase and nothing else, except that a dry run counts the template as copied.
std::string AccountText(const RunAccount& account, bool foretold, bool templateCopied,
                        std::string_view separator) {
  if (!account.DropsAnything()) return {};
  const std::string dbf = "DBF" + std::string(separator);
  std::string text = foretold ? "В новую базу не попадёт:\n" : "В новую базу не попало:\n";
  for (const RunAccount::Table& table : account.tables) {
    const std::string name = dbf + Shown(table.name);
    // All of it goes: its columns need no word.
    if (ReplacedByTemplate(table) && (foretold || templateCopied)) {
      text += "  " + name + (foretold ? ": будет заменена шаблоном" : ": заменена шаблоном") +
              ", строк в ней " + Grouped(static_cast<std::uint64_t>(table.rows)) + "\n";
      continue;
    }
    // Also reached by a table the template was to replace when its copy failed: that table stays,
    // so its dropped columns are told.
    for (const DroppedColumn& column : table.dropped) {
      // Columns are counted from 1, as a person counts them.
      text += "  " + name + ", столбец " + std::to_string(column.index + 1) + " «" +
              Shown(column.header) + "» (раскладка " + LayoutName(table.layout) +
              " его не переносит): значений " + Grouped(column.lost) + "\n";
    }
  }
  for (const RunAccount::Removal& removal : account.removed) {
    text += "  " + dbf + Shown(removal.name) +
            (foretold ? ": будет удалена как устаревшая" : ": удалена как устаревшая") +
            ", строк " + Grouped(removal.rows) + "\n";
  }
  // Tested for presence, not for size: a BackUp with 0 files still gets its line.
  if (account.backup) {
    text += std::string("  BackUp") + (foretold ? ": будет удалён" : ": удалён") + ", файлов " +
            Grouped(account.backup->files) + ", байт " + Grouped(account.backup->bytes) + "\n";
  }
  return text;
}

}  // namespace o2t
