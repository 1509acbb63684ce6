// The files of a run wrapped to tell a RunProgress of the bytes they move.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/FileWrapper.h"

namespace o2t {

class RunProgress;

// Wraps each file the run opens so that it tells a RunProgress of the bytes
// read from it (a mapped file: all of them when it is mapped) and written to
// it. Long reads and writes are split into blocks of at most kBlock bytes,
// so the progress hears of them every few milliseconds, however large a
// table is. Without a progress the files stay as they are.
class ProgressFiles final : public FileWrapper {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  explicit ProgressFiles(RunProgress* progress = nullptr) : progress_(progress) {}

  std::unique_ptr<InputFile> Wrap(std::unique_ptr<InputFile> file) override;
  std::unique_ptr<OutputFile> Wrap(std::unique_ptr<OutputFile> file) override;

 private:
  RunProgress* progress_;
};

}  // namespace o2t
