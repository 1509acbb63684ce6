// Writing and reading the journal of a commit.
#include "conversion/Journal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "conversion/FailureNotes.h"
#include "conversion/TableNameChecks.h"
#include "conversion/WorkFiles.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"
#include "platform/WholeFile.h"

namespace o2t {

namespace {

// The directory of `path` (ending with the separator) and the name in it.
std::pair<std::string, std::string> SplitPath(const FileSystem& fs, const std::string& path) {
  const std::size_t slash = path.rfind(fs.Separator());
  const std::size_t cut = slash == std::string::npos ? 0 : slash + fs.Separator().size();
  return {path.substr(0, cut), path.substr(cut)};
}

constexpr std::string_view kFirstLine = "orvesk2talvero commit journal";
constexpr std::string_view kLastLine = "end";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kFieldSeparator = '\t';
constexpr char kEscape = '%';

// Names may hold any byte on POSIX; control bytes and the escape character
// itself are written as "%XX", so a line always holds exactly one entry.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == kEscape; }

void AppendEscaped(std::string& out, std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      out += kEscape;
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (NeedsEscape(static_cast<unsigned char>(text[i])) && text[i] != kEscape) return false;
    if (text[i] != kEscape) {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Hex(std::uint64_t value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (std::size_t i = text.size(); i-- > 0; value >>= 4) text[i] = kHex[value & 0x0F];
  return text;
}

// A number of `base` 10 or 16 (upper-case digits), whole and in range.
bool ParseNumber(std::string_view text, int base, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  const bool lowerCase =
      std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
  return error == std::errc() && end == text.data() + text.size() && !lowerCase;
}

// The fields of an entry's line: the staged file and the table, then the
// print of the staged file where the journal has one.
bool ParseEntry(std::string_view line, CommitEntry& entry) {
  std::vector<std::string_view> fields;
  for (std::size_t tab; (tab = line.find(kFieldSeparator)) != std::string_view::npos;) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  if (fields.size() != 2 && fields.size() != 4) return false;
  if (!Unescape(fields[0], entry.staged) || !Unescape(fields[1], entry.original)) return false;
  if (fields.size() == 2) return true;
  CommitEntry::Print print;
  if (!ParseNumber(fields[2], 10, print.size) || !ParseNumber(fields[3], 16, print.digest) ||
      fields[3].size() != 16) {
    return false;
  }
  entry.print = print;
  return true;
}

std::string Serialize(const std::vector<CommitEntry>& entries) {
  std::string text;
  text.append(kFirstLine).append(kLineEnd);
  for (const CommitEntry& entry : entries) {
    AppendEscaped(text, entry.staged);
    text += kFieldSeparator;
    AppendEscaped(text, entry.original);
    if (entry.print) {
      text += kFieldSeparator;
      text += std::to_string(entry.print->size);
      text += kFieldSeparator;
      text += Hex(entry.print->digest);
    }
    text.append(kLineEnd);
  }
  text.append(kLastLine).append(kLineEnd);
  return text;
}

// Parses a whole journal; false when it is not one (cut short or altered).
bool Parse(std::string_view text, std::vector<CommitEntry>& entries) {
  entries.clear();
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find(kLineEnd);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + kLineEnd.size());
    if (first) {
      if (line != kFirstLine) return false;
      first = false;
      continue;
    }
    if (line == kLastLine) return text.empty();
    CommitEntry entry;
    if (!ParseEntry(line, entry)) return false;
    entries.push_back(std::move(entry));
  }
  return false;  // no last line
}

}  // namespace

void WriteJournal(Directory& dataDir, const std::string& name, std::string_view separator,
                  const std::vector<CommitEntry>& entries, FileWrapper* wrapper) {
  const auto fail = [&](ErrorCode code) {
    throw EInOutError(code, DataFileNote(separator, name, step::kWriteJournal));
  };
  const std::string text = Serialize(entries);
  // Whole on disk under another name first: a journal cut short would stop
  // every later start.
  const std::string temporary = TemporaryPathFor(name);
  {
    // Whatever has that name is not the run's: its leftovers are gone.
    std::unique_ptr<OutputFile> out;
    if (const ErrorCode code = dataDir.CreateNew(temporary, Durability::kDurable, out);
        code != kOk) {
      fail(code == kAlreadyExists ? kAccessDenied : code);
    }
    out = WrappedBy(wrapper, std::move(out));
    ErrorCode code = out->Write(text.data(), text.size());
    if (code == kOk) code = out->Commit();
    if (code != kOk) fail(code);
  }
  if (const ErrorCode code = dataDir.Rename(temporary, dataDir, name); code != kOk) {
    dataDir.Remove(temporary);
    fail(code);
  }
  if (const ErrorCode code = dataDir.Sync(); code != kOk) fail(code);
}

void WriteJournal(FileSystem& fs, const std::string& path, const std::vector<CommitEntry>& entries,
                  FileWrapper* wrapper) {
  const auto [directory, name] = SplitPath(fs, path);
  std::unique_ptr<Directory> held;
  if (const ErrorCode code = fs.OpenDirectory(directory, held); code != kOk) {
    throw EInOutError(code, DataFileNote(fs.Separator(), name, step::kWriteJournal));
  }
  WriteJournal(*held, name, fs.Separator(), entries, wrapper);
}

bool ReadJournal(FileSystem& fs, Directory& dataDir, const std::string& path,
                 std::vector<CommitEntry>& entries, FileWrapper* wrapper) {
  const std::string name = SplitPath(fs, path).second;
  const std::string_view separator = fs.Separator();
  // A journal that another user wrote, or may have changed, would let them
  // choose what the commit writes where: it is never acted on.
  // Whether it exists at all is for the reading to find out.
  const ErrorCode trust = dataDir.CheckOwnWorkFile(name);
  if (trust != kOk && trust != kFileNotFound) {
    if (trust != kAccessDenied) throw EInOutError(trust);
    throw EInOutError(trust, DataFileNote(separator, name, text::kJournalNotOwn));
  }
  std::unique_ptr<InputFile> in;
  const ErrorCode opened = dataDir.OpenForReading(name, in);
  if (opened == kFileNotFound || opened == kPathNotFound) return false;
  std::string text;
  ErrorCode code = opened;
  if (code == kOk) code = ReadOpenFileToString(std::move(in), text, UINT64_MAX, wrapper);
  if (code != kOk) throw EInOutError(code, DataFileNote(separator, name, step::kReadJournal));
  if (!Parse(text, entries)) {
    throw EInOutError(kGeneralFailure, DataFileNote(separator, name, step::kReadJournal));
  }
  return true;
}

bool ReadJournal(FileSystem& fs, const std::string& path, std::vector<CommitEntry>& entries,
                 FileWrapper* wrapper) {
  std::unique_ptr<Directory> held;
  const ErrorCode code = fs.OpenDirectory(SplitPath(fs, path).first, held);
  if (code == kFileNotFound || code == kPathNotFound) return false;
  if (code != kOk) {
    throw EInOutError(code,
                      DataFileNote(fs.Separator(), SplitPath(fs, path).second, step::kReadJournal));
  }
  return ReadJournal(fs, *held, path, entries, wrapper);
}

void CheckJournalEntries(const std::vector<CommitEntry>& entries, bool windowsNames,
                         std::string_view separator) {
  // Exactly what a listing of the data directory for "*.dat" gives: a plain
  // name of an entry in it whose extension begins with "dat" (on Windows
  // the pattern also lists "Mask.data" through its short name). Nothing
  // outside the directory is ever replaced.
  for (const CommitEntry& entry : entries) {
    const std::string& original = entry.original;
    // Windows matches the pattern against the name without its trailing
    // dots and spaces, so "Dot.dat." is listed too.
    std::string_view matched = original;
    if (windowsNames) {
      const std::size_t last = matched.find_last_not_of(". ");
      matched = last == std::string_view::npos ? std::string_view() : matched.substr(0, last + 1);
    }
    const std::size_t dot = matched.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : matched.substr(dot + 1);
    const bool tableName =
        extension.size() >= 3 && EqualsIgnoringAsciiCase(extension.substr(0, 3), "dat");
    const bool plainName = original.find('/') == std::string::npos &&
                           original.find('\0') == std::string::npos &&
                           (!windowsNames || original.find('\\') == std::string::npos);
    if (!IsStagedFileName(entry.staged) || !tableName || !plainName) {
      throw EInOutError(kGeneralFailure);
    }
    // A journal of an earlier version may name a table that Windows cannot
    // open (listed by Wine); it is never written through that name.
    if (!IsWritableTableName(original, windowsNames)) {
      throw EInOutError(123, DataFileNote(separator, original, text::kJournalNamesUnopenable));
    }
  }
  // Each staged file goes to one table, and no table takes another's place.
  std::set<std::string> staged;
  std::set<std::string> originals;
  for (const CommitEntry& entry : entries) {
    if (!staged.insert(FoldLetterCase(entry.staged)).second ||
        !originals.insert(windowsNames ? FoldLetterCase(entry.original) : entry.original).second) {
      throw EInOutError(kGeneralFailure);
    }
  }
}

}  // namespace o2t
