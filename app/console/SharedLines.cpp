// Whole lines of many bases on the program's streams, and the progress line.
#include "app/console/SharedLines.h"

#include <algorithm>
#include <ostream>

#include "app/console/TerminalLine.h"

namespace o2t {

namespace {

// The progress line is rewritten at most this often; a terminal is slow to
// draw.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

SharedLines::SharedLines(std::ostream& out, std::ostream& err, std::size_t bases, bool progress)
    : out_(out), err_(err), bases_(bases), progress_(progress) {}

void SharedLines::Write(std::ostream& stream, std::string_view lines) {
  const std::lock_guard<std::mutex> hold(lock_);
  Clear();
  stream << lines;
  stream.flush();
  if (progress_) Draw();
}

void SharedLines::BytesConverted(std::uint64_t bytes) {
  bytes_ += bytes;
  if (!progress_) return;
  // Whoever holds the lock is drawing already.
  std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
  if (hold.owns_lock() && Clock::now() - drawn_ >= kRedrawInterval) Draw();
}

void SharedLines::BaseDone() {
  ++done_;
  if (!progress_) return;
  const std::lock_guard<std::mutex> hold(lock_);
  Draw();
}

void SharedLines::EndProgress() {
  const std::lock_guard<std::mutex> hold(lock_);
  Clear();
}

void SharedLines::Draw() {
  drawn_ = Clock::now();
  const std::string line = "Базы: " + std::to_string(done_.load()) + " из " +
                           std::to_string(bases_) + " готово, конвертировано " +
                           SizeText(bytes_.load());
  progressLine_.Draw(err_, line);
}

void SharedLines::Clear() { progressLine_.Clear(err_); }

PrefixedLines::PrefixedLines(SharedLines& shared, std::ostream& target, std::string prefix)
    : shared_(shared), target_(target), prefix_(std::move(prefix)) {}

PrefixedLines::~PrefixedLines() {
  if (!line_.empty()) Take("\n");
  if (!pending_.empty()) shared_.Write(target_, pending_);
}

PrefixedLines::int_type PrefixedLines::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char character = traits_type::to_char_type(c);
  Take(std::string_view(&character, 1));
  return c;
}

std::streamsize PrefixedLines::xsputn(const char* text, std::streamsize count) {
  Take(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

void PrefixedLines::Take(std::string_view text) {
  for (const char c : text) {
    line_ += c;
    if (c != '\n') continue;
    pending_ += prefix_;
    pending_ += line_;
    line_.clear();
  }
  // What a base writes at once (an error report of three lines) stays
  // together.
  if (!pending_.empty() && line_.empty()) {
    shared_.Write(target_, pending_);
    pending_.clear();
  }
}

}  // namespace o2t
