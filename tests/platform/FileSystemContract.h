// The contract every FileSystem backend keeps, as one parameterised suite.
#pragma once

// The behaviour every FileSystem shares, written once as a parameterised
// suite: each backend's test program instantiates it with a ContractDisk that
// builds fixtures for that backend and reads its results back.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace o2t {

// Writes `text` to the file `out` that an open gave with `opened`, and
// commits it; the first failure's code.
inline ErrorCode WriteAndCommit(ErrorCode opened, OutputFile* out, std::string_view text) {
  if (opened != kOk) return opened;
  if (const ErrorCode code = out->Write(text.data(), text.size()); code != kOk) return code;
  return out->Commit();
}

// Replaces `path` with `text` through OpenReplacement, Write and Commit.
inline ErrorCode ReplaceWith(FileSystem& fs, const std::string& path, std::string_view text,
                             Durability durability = Durability::kDurable) {
  std::unique_ptr<OutputFile> out;
  const ErrorCode opened = fs.OpenReplacement(path, durability, out);
  return WriteAndCommit(opened, out.get(), text);
}

// The whole file read through OpenInput in reads of `chunk` bytes; `code`
// is the first failure, kOk at the end of the file.
inline std::string ReadAll(FileSystem& fs, const std::string& path, ErrorCode& code,
                           std::size_t chunk = 4096) {
  std::unique_ptr<InputFile> in;
  std::string text;
  code = fs.OpenInput(path, in);
  if (code != kOk) return text;
  std::vector<char> buffer(chunk);
  std::size_t got = 0;
  while ((code = in->Read(buffer.data(), buffer.size(), got)) == kOk && got > 0)
    text.append(buffer.data(), got);
  return text;
}

// A file (or directory) last written in `year` (0: left as created), for
// the tests of the year of an entry's last write.
struct LastWriteYearCase {
  const char* name;
  int year;
  bool directory;
};
inline constexpr LastWriteYearCase kLastWriteYearCases[] = {
    {"now.bin", 0, false},      {"y1979.bin", 1979, false}, {"y1980.bin", 1980, false},
    {"y2107.bin", 2107, false}, {"y2110.bin", 2110, false}, {"dir.bin", 0, true},
};

// Where a backend differs from the others on purpose.
struct DiskTraits {
  // Work file names (kWorkFileMarker) match in any letter case, as every
  // name does on Windows, rather than only exactly as written.
  bool workFileNamesIgnoreCase = false;
  // A held Directory says its names are Windows's (NamesIgnoreCase).
  bool windowsNames = false;
  // Letters beyond ASCII (Cyrillic) match without regard to case too, as the
  // Windows file system itself matches them.
  bool nonAsciiLettersIgnoreCase = false;
  // OpenReplacement writes over a read-only temporary file that an earlier
  // run left; otherwise it is refused with 5 and nothing changes.
  bool replacesReadOnlyLeftoverTemporaryFile = true;
  // InputFile::Map gives the bytes of a file of some megabytes rather than
  // null.
  bool mapsFiles = false;
  // DeleteDirectoryTree goes on past a file it cannot remove, so that only
  // that file and its directories stay.
  bool treeRemovalGoesOnPastAFailure = false;
  // A held Directory can be renamed (POSIX); Windows holds it without
  // delete sharing, so that the rename fails.
  bool heldDirectoryRenames = true;
  // A held Directory reads and makes symbolic links (POSIX); elsewhere
  // both are refused with kAccessDenied.
  bool makesLinks = false;
};

// One backend under test with a fresh, empty directory, and the means to set
// up and inspect files there without the code under test. Paths are UTF-8
// in the separator of Files().
class ContractDisk {
 public:
  virtual ~ContractDisk() = default;
  virtual FileSystem& Files() = 0;
  virtual DiskTraits Traits() const = 0;
  // The empty directory of the test, ending with the separator.
  virtual const std::string& Root() const = 0;

  virtual void WriteFile(const std::string& path, std::string_view bytes) = 0;
  // Null for a directory, a missing file and one held by another program.
  virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
  virtual void MakeDirectory(const std::string& path) = 0;
  // Removes a file or a whole directory, whatever the attributes.
  virtual void RemoveAll(const std::string& path) = 0;
  // The names in a directory as stored, sorted.
  virtual std::vector<std::string> EntryNames(const std::string& directory) = 0;
  // No write bits on POSIX, the read-only attribute elsewhere.
  virtual void SetReadOnly(const std::string& path) = 0;
  // The hidden attribute; false where there is none.
  virtual bool SetHidden(const std::string& path) = 0;
  // Sets the last-write time to noon of 15 June of `year`, local time.
  virtual void SetLastWriteYear(const std::string& path, int year) = 0;
  // Permission bits, where there are any.
  virtual std::optional<unsigned> PermissionBits(const std::string& path) = 0;
  virtual void SetPermissionBits(const std::string& path, unsigned bits) = 0;
  // Another program holds `path` open, letting nobody else open it, while
  // the result lives; null where there is no such locking.
  virtual std::shared_ptr<void> HoldExclusively(const std::string& path) = 0;
  // Creates a file whose name is the given bytes (not UTF-8); false where
  // names are not byte strings.
  virtual bool WriteFileWithRawName(const std::string& directory, std::string_view rawName,
                                    std::string_view bytes) = 0;
  // A symbolic link at `link` to the directory `target`; false if unsupported.
  virtual bool MakeDirectoryLink(const std::string& target, const std::string& link) = 0;
  // The directory `path` holds no more than `bytes` of files while the result
  // lives; null where that cannot be arranged.
  virtual std::shared_ptr<void> MountSmallDisk(const std::string& path, unsigned bytes) = 0;
};

// One instantiation of the suite: a name for the test names and a maker of
// a fresh disk for each test.
struct ContractBackend {
  const char* name;
  std::unique_ptr<ContractDisk> (*make)();
};

inline void PrintTo(const ContractBackend& backend, std::ostream* os) { *os << backend.name; }

inline std::string ContractBackendName(const testing::TestParamInfo<ContractBackend>& info) {
  return info.param.name;
}

class FileSystemContractTest : public testing::TestWithParam<ContractBackend> {
 public:
  FileSystemContractTest() : owned_(GetParam().make()), disk(*owned_), fs(owned_->Files()) {}

  std::string At(std::string_view name) const { return disk.Root() + std::string(name); }
  std::string Sub(std::string_view a, std::string_view b) const {
    return At(a) + std::string(fs.Separator()) + std::string(b);
  }

  // Every entry directly in the test directory with the content of the
  // files (nullopt for directories and unreadable files).
  // Makes the entry of `c` in the test directory.
  void MakeAged(const LastWriteYearCase& c) {
    if (c.directory) {
      disk.MakeDirectory(At(c.name));
      return;
    }
    disk.WriteFile(At(c.name), "");
    if (c.year != 0) disk.SetLastWriteYear(At(c.name), c.year);
  }

  std::map<std::string, std::optional<std::string>> Contents() const {
    std::map<std::string, std::optional<std::string>> contents;
    for (const std::string& name : disk.EntryNames(disk.Root()))
      contents[name] = disk.ReadFile(At(name));
    return contents;
  }

  ErrorCode Replace(const std::string& path, std::string_view text,
                    Durability durability = Durability::kDurable) {
    return ReplaceWith(fs, path, text, durability);
  }
  std::string Read(const std::string& path, ErrorCode& code) { return ReadAll(fs, path, code); }

 private:
  std::unique_ptr<ContractDisk> owned_;

 public:
  ContractDisk& disk;
  FileSystem& fs;
};

// ---- The table of refused operations, shared by the path form and the
// held directory's form of each operation. ----

// What a test case finds on disk before it acts; `applies` false skips the
// case on this platform.
struct Fixture {
  bool applies = true;
  std::shared_ptr<void> hold;
};

struct ErrorCase {
  const char* name;
  std::function<Fixture(FileSystemContractTest&)> setup;
  std::function<ErrorCode(FileSystemContractTest&, FileSystem&)> act;
  ErrorCode expected;
};

// Runs each case from an empty test directory: the operation fails with
// the code expected and changes nothing, leaving no temporary file.
inline void RunErrorCases(FileSystemContractTest& t, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const Fixture fixture = c.setup(t);
      if (fixture.applies) {
        const auto before = t.Contents();
        EXPECT_EQ(c.act(t, t.fs), c.expected);
        EXPECT_EQ(t.Contents(), before);
      }
    }
    for (const std::string& name : t.disk.EntryNames(t.disk.Root())) t.disk.RemoveAll(t.At(name));
  }
}

// The fixtures of the cases: nothing at all; a directory at "t.dat"; the
// table "t.dat" with a file "staged" beside it, the table read-only,
// hidden or held open by another program.
inline Fixture Nothing(FileSystemContractTest&) { return {}; }
inline Fixture DirectoryAtTable(FileSystemContractTest& t) {
  t.disk.MakeDirectory(t.At("t.dat"));
  return {};
}
inline Fixture Table(FileSystemContractTest& t) {
  t.disk.WriteFile(t.At("t.dat"), "old\r\n");
  t.disk.WriteFile(t.At("staged"), "staged");
  return {};
}
inline Fixture ReadOnlyTable(FileSystemContractTest& t) {
  Table(t);
  t.disk.SetReadOnly(t.At("t.dat"));
  return {};
}
inline Fixture HiddenTable(FileSystemContractTest& t) {
  Table(t);
  return {t.disk.SetHidden(t.At("t.dat")), nullptr};
}
inline Fixture HeldTable(FileSystemContractTest& t) {
  Table(t);
  std::shared_ptr<void> hold = t.disk.HoldExclusively(t.At("t.dat"));
  return {hold != nullptr, hold};
}

}  // namespace o2t
