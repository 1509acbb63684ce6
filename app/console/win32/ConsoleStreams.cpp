// The standard streams on Windows: the console's own text where a stream is
// a console, UTF-8 bytes where it is a file or a pipe.
#include "app/console/ConsoleStreams.h"

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/TextEncoding.h"

namespace o2t {

namespace {

// Whether `handle` is a console; a file, a pipe or the NUL device is not
// (_isatty says yes to NUL).
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Bytes of a UTF-8 sequence that begins with `lead`, 1 for a byte that
// begins none (shown as it comes).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A stream buffer that writes the program's UTF-8 text to a console as
// UTF-16, by WriteConsoleW: right whatever the console's code page (the
// bytes themselves would show as that code page's letters). A character cut
// by the end of the buffer waits for the rest.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(buffer_, buffer_ + sizeof(buffer_));
  }
  ~ConsoleBuffer() override { sync(); }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (pptr() == epptr()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t complete = CompletePart(pending);
    const bool written = Write(pending.substr(0, complete));
    // The start of a cut character moves to the front of the buffer.
    const std::string rest(pending.substr(complete));
    setp(buffer_, buffer_ + sizeof(buffer_));
    for (char c : rest) sputc(c);
    return written ? 0 : -1;
  }

 private:
  // The length of `text` without a UTF-8 sequence cut at its end.
  static std::size_t CompletePart(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      return SequenceLength(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
  }

  bool Write(std::string_view utf8) {
    if (utf8.empty()) return true;
    const std::u16string wide = Utf8ToUtf16(utf8);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!::WriteConsoleW(console_, reinterpret_cast<const wchar_t*>(wide.data() + done), count,
                           &written, nullptr) ||
          written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }

  HANDLE console_;
  char buffer_[4096];
};

// Puts `stream` on the console behind `handle`, if it is one. The buffer
// lives as long as the process: the streams are used up to its end.
void UseConsole(std::ostream& stream, DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (!IsConsole(handle)) return;
  stream.flush();
  static ConsoleBuffer* buffers[2] = {};  // one per stream, never freed
  ConsoleBuffer*& buffer = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
  if (buffer == nullptr) buffer = new ConsoleBuffer(handle);
  stream.rdbuf(buffer);
}

}  // namespace

void PrepareStandardStreams() {
  // Written to a file or a pipe, std::cout and std::cerr pass the UTF-8
  // bytes through (the C runtime's text mode adds only the CR of each line
  // break, as Windows programs write them).
  UseConsole(std::cout, STD_OUTPUT_HANDLE);
  UseConsole(std::cerr, STD_ERROR_HANDLE);
}

bool StandardErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace o2t
