// Tests of the checks of listed table names: names Windows cannot open or
// the system could not spell, and two entries that are one name to Windows
// through a short name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/TableNameChecks.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"

namespace o2t {
namespace {

const std::string kDataDir = "C:\\Base\\DBF\\";

// The listing is handed to the check as it stands and never created in the memory file system, so
// a case can hold any name. In an entry the fourth value is the short name, as in "ABCDEF~1.DAT"
// for "ABCDEFGHIJ.dat".
struct Case {
  const char* what;
  std::vector<DirectoryEntry> listing;
  std::optional<ErrorCode> code;  // none: the run goes on
  // Null leaves the text of the error uncompared; an empty string goes with the cases that throw
  // nothing, where the note stays empty.
  const char* note;
};

TEST(TableNameChecks, StopsOnNamesWindowsCannotTrust) {
  const std::vector<Case> cases = {
      {"plain names, an 8.3 name, a short name of its own entry",
       {{"Etalon.dat", false}, {"ABCDEFGHIJ.dat", false, false, "ABCDEF~1.DAT"}, {"X.DAT", false}},
       std::nullopt,
       ""},
      {"trailing dot and space, left to the backend",
       {{"Dot.dat.", false}, {"Trail.dat ", false}},
       std::nullopt,
       ""},
      {"a colon: a stream on Windows",
       {{"Etalon.dat", false}, {"a:b.dat", false}},
       123,
       "DBF\\a:b.dat: имя, которое Windows не открывает, переименуйте таблицу"},
      {"a question mark", {{"what?.dat", false}}, 123, nullptr},
      {"a control character", {{"tab\t.dat", false}}, 123, nullptr},
      {"bytes the system could not spell",
       {{"\xEF\xBF\xBD\xEF\xBF\xBD.dat", false}},
       123,
       "DBF\\\xEF\xBF\xBD\xEF\xBF\xBD.dat: система не смогла прочитать имя таблицы (знаки "
       "\xEF\xBF\xBD), переименуйте таблицу"},
      {"a long name that is another entry's short name, in any letter case",
       {{"ABCDEFGHIJ.dat", false, false, "ABCD~RTP.DAT"}, {"abcd~rtp.dat", false}},
       kAlreadyExists,
       "DBF\\ABCDEFGHIJ.dat и DBF\\abcd~rtp.dat: одно имя для Windows (короткое имя "
       "ABCD~RTP.DAT), переименуйте одну из таблиц"},
      {"the same, listed the other way round",
       {{"ABCD~RTP.DAT", false}, {"ABCDEFGHIJ.dat", false, false, "ABCD~RTP.DAT"}},
       kAlreadyExists,
       nullptr},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddDirectory(kDataDir);
    std::unique_ptr<Directory> dataDir;
    ASSERT_EQ(fs.OpenDirectory(kDataDir, dataDir), kOk);
    // Stays empty unless the check throws, so one comparison with the case covers both a run that
    // goes on and one stopped with the wrong code.
    std::optional<ErrorCode> code;
    std::string note;
    try {
      CheckTableNames(*dataDir, fs.Separator(), c.listing);
    } catch (const EInOutError& error) {
      code = error.Code();
      note = error.Detail();
    }
    EXPECT_EQ(code, c.code) << c.what;
    if (c.note != nullptr) {
      EXPECT_EQ(note, c.note) << c.what;
    }
  }
}

// Names are bytes on POSIX, carried exactly: none of these stops a run.
TEST(TableNameChecks, PosixNamesAreLeftAlone) {
  MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
  fs.AddDirectory("/base/DBF/");
  std::unique_ptr<Directory> dataDir;
  ASSERT_EQ(fs.OpenDirectory("/base/DBF/", dataDir), kOk);
  // The first two names stop the run with 123 in the Windows cases above; here the same call must
  // return without throwing.
  const std::vector<DirectoryEntry> listing = {
      {"a:b.dat", false}, {"what?.dat", false}, {"\xEF\xBF\xBD.dat", false}};
  EXPECT_NO_THROW(CheckTableNames(*dataDir, fs.Separator(), listing));
}

// The second argument switches the Windows rules on. Names that pass with it must pass without it
// too, including a trailing dot or space, which the listing check also lets through, and bytes
// that are not valid UTF-8.
TEST(TableNameChecks, JournalTrustsOnlyNamesTheRunCouldWrite) {
  for (const char* name : {"Etalon.dat", "Dot.dat.", "Trail.dat ", "\xD2\xE0.dat"}) {
    EXPECT_TRUE(IsWritableTableName(name, true)) << name;
    EXPECT_TRUE(IsWritableTableName(name, false)) << name;
  }
  for (const char* name : {"a:b.dat", "\xEF\xBF\xBD.dat", "x|y.dat", ""}) {
    EXPECT_FALSE(IsWritableTableName(name, true)) << name;
  }
  // A colon is an ordinary byte in a POSIX name, but a slash separates directories there, so
  // "a/b.dat" would name a file in another directory and is refused even with the Windows rules
  // off.
  EXPECT_TRUE(IsWritableTableName("a:b.dat", false));
  EXPECT_FALSE(IsWritableTableName("a/b.dat", false));
}

}  // namespace
}  // namespace o2t
