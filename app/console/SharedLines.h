// The standard streams of a command over many bases, shared by the bases
// converted at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/console/TerminalLine.h"

namespace o2t {

// Writes whole lines to the program's streams, one writer at a time, so
// that the lines of bases converted at once never mix within a line. On a
// terminal it keeps the progress of the command on the error stream's last
// line (bases done of all, bytes converted), put aside for every line
// written and drawn again after it.
class SharedLines {
 public:
  // `progress`: whether the progress line is shown (the error stream is a
  // terminal, and the user did not ask for quiet).
  SharedLines(std::ostream& out, std::ostream& err, std::size_t bases, bool progress);
  SharedLines(const SharedLines&) = delete;
  SharedLines& operator=(const SharedLines&) = delete;

  // Writes `lines` (each ending with a line break) to `stream`, one of the
  // two given, at once.
  void Write(std::ostream& stream, std::string_view lines);
  // Counted for the progress line, from any thread.
  void BytesConverted(std::uint64_t bytes);
  void BaseDone();
  // Removes the progress line for good, before the summary.
  void EndProgress();

 private:
  using Clock = std::chrono::steady_clock;

  // Under the lock.
  void Draw();
  void Clear();

  std::ostream& out_;
  std::ostream& err_;
  const std::size_t bases_;
  const bool progress_;
  std::mutex lock_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::size_t> done_{0};
  Clock::time_point drawn_{};
  TerminalLine progressLine_;
};

// A stream buffer of one base: its text is held until a line ends, then
// written whole to the shared stream, after the base's path, "base: ".
class PrefixedLines final : public std::streambuf {
 public:
  PrefixedLines(SharedLines& shared, std::ostream& target, std::string prefix);
  // A line the base left without its end is written with one.
  ~PrefixedLines() override;
  PrefixedLines(const PrefixedLines&) = delete;
  PrefixedLines& operator=(const PrefixedLines&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  void Take(std::string_view text);

  SharedLines& shared_;
  std::ostream& target_;
  std::string prefix_;
  std::string line_;     // the line begun
  std::string pending_;  // whole lines waiting for one write
};

}  // namespace o2t
