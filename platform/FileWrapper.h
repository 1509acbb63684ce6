// What a caller puts around the files that a helper opens for it.
#pragma once

#include <memory>
#include <utility>

#include "platform/FileObjects.h"

namespace o2t {

// Wraps each file that a helper (ReadFileToString, LoadTableFile, ...)
// opens for its caller, before the helper reads or writes it, so that the
// caller sees the file's bytes go by (the progress of a run, a fingerprint)
// without wrapping the whole file system. Each gives the file to use: by
// default `file` itself.
class FileWrapper {
 public:
  virtual ~FileWrapper() = default;

  virtual std::unique_ptr<InputFile> Wrap(std::unique_ptr<InputFile> file) { return file; }
  virtual std::unique_ptr<OutputFile> Wrap(std::unique_ptr<OutputFile> file) { return file; }
};

// `file` as `wrapper` wraps it, or itself without a wrapper.
template <typename File>
std::unique_ptr<File> WrappedBy(FileWrapper* wrapper, std::unique_ptr<File> file) {
  return wrapper != nullptr ? wrapper->Wrap(std::move(file)) : std::move(file);
}

}  // namespace o2t
