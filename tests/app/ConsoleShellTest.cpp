// Tests of the console front end.
#include <gtest/gtest.h>

#include <sstream>

#include "app/Notices.h"
#include "app/console/ConsoleShell.h"
#include "platform/InOutError.h"
#include "table/CellTable.h"

namespace o2t {
namespace {

// Notices go to the output stream with a line break after each line, the last included. `HideGrid`
// and `CloseMainWindow` print nothing here: the exact comparison after all three calls would show
// any stray text.
TEST(ConsoleShell, NoticeLinesEndInLineBreaks) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleShell shell(out, err);
  TCellTable grid;
  shell.HideGrid(grid);
  shell.ShowNotice(kConvertedNotice);
  shell.CloseMainWindow();
  EXPECT_EQ(out.str(),
            "База конвертирована в формат Talvero мульти.\n"
            "Переместите директории DBF и Photo в директорию с именем нужной базы.\n"
            "Конвертер больше не нужен.\n");
  shell.ShowNotice(kAlreadyConvertedNotice);
  // `out` still holds the first notice, so just the end of the text is compared.
  EXPECT_TRUE(
      out.str().ends_with("Talvero.\nУдалите конвертер из директории \"Talvero Bases\".\n"));
  EXPECT_EQ(err.str(), "");
}

TEST(ConsoleShell, ErrorReportGoesToTheErrorStreamWithAStop) {
  std::ostringstream out;
  std::ostringstream err;
  ConsoleShell shell(out, err);
  // Code 5 gives the wording on the first line. The second is matched by its opening words alone.
  shell.ReportError(EInOutError(5));
  // The message, then what it means.
  EXPECT_TRUE(err.str().starts_with("File access denied.\nнет доступа: ")) << err.str();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace o2t
