// Writing and reading the journal of a commit.
#include "conversion/Journal.h"

#include <string_view>

#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/WholeFile.h"

namespace o2t {

namespace {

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

std::string Serialize(const std::vector<CommitEntry>& entries) {
  std::string text;
  text.append(kFirstLine).append(kLineEnd);
  for (const CommitEntry& entry : entries) {
    AppendEscaped(text, entry.staged);
    text += kFieldSeparator;
    AppendEscaped(text, entry.original);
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
    const std::size_t tab = line.find(kFieldSeparator);
    if (tab == std::string_view::npos) return false;
    CommitEntry entry;
    if (!Unescape(line.substr(0, tab), entry.staged) ||
        !Unescape(line.substr(tab + 1), entry.original)) {
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return false;  // no last line
}

}  // namespace

void WriteJournal(FileSystem& fs, const std::string& path,
                  const std::vector<CommitEntry>& entries) {
  const ErrorCode code = WriteStringToFile(fs, Serialize(entries), path, Durability::kDurable);
  if (code != kOk) throw EInOutError(code);
}

bool ReadJournal(FileSystem& fs, const std::string& path, std::vector<CommitEntry>& entries) {
  std::string text;
  bool found = false;
  if (const ErrorCode code = ReadFileToString(fs, path, text, found); code != kOk) {
    throw EInOutError(code);
  }
  if (!found) return false;
  if (!Parse(text, entries)) throw EInOutError(kGeneralFailure);
  return true;
}

}  // namespace o2t
