// Reading a small file whole and replacing a file in one step, over any FileSystem.
#include "platform/WholeFile.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

namespace o2t {

namespace {

constexpr std::uint64_t kMinReadBlock = 4 * 1024;
constexpr std::uint64_t kMaxReadBlock = 1 << 20;

}  // namespace

ErrorCode ReadFileToString(FileSystem& fs, const std::string& path, std::string& contents,
                           bool& found, std::uint64_t limit, FileWrapper* wrapper) {
  contents.clear();
  std::unique_ptr<InputFile> in;
  const ErrorCode opened = fs.OpenInput(path, in);
  found = opened != kFileNotFound && opened != kPathNotFound;
  if (!found) return kOk;
  if (opened != kOk) return opened;
  return ReadOpenFileToString(std::move(in), contents, limit, wrapper);
}

ErrorCode ReadOpenFileToString(std::unique_ptr<InputFile> in, std::string& contents,
                               std::uint64_t limit, FileWrapper* wrapper) {
  contents.clear();
  in = WrappedBy(wrapper, std::move(in));
  if (in->SizeHint() > limit) return kNotEnoughMemory;
  // A block of the file's size and one byte more, so that the end shows
  // after one read; the size is only a hint, so the text grows as needed.
  const auto block =
      static_cast<std::size_t>(std::clamp(in->SizeHint() + 1, kMinReadBlock, kMaxReadBlock));
  for (;;) {
    const std::size_t used = contents.size();
    contents.resize(used + block);
    std::size_t got = 0;
    const ErrorCode code = in->Read(contents.data() + used, block, got);
    contents.resize(used + got);
    if (code != kOk || contents.size() > limit) {
      contents.clear();
      contents.shrink_to_fit();
      return code != kOk ? code : kNotEnoughMemory;
    }
    if (got == 0) return kOk;
  }
}

namespace {

// Writes `contents` to the replacement an open gave with `code`, and
// commits it.
ErrorCode WriteOpened(ErrorCode code, std::unique_ptr<OutputFile> out, std::string_view contents,
                      FileWrapper* wrapper) {
  if (code == kOk) out = WrappedBy(wrapper, std::move(out));
  if (code == kOk && !contents.empty()) code = out->Write(contents.data(), contents.size());
  if (code == kOk) code = out->Commit();
  return code;
}

}  // namespace

ErrorCode WriteStringToFile(FileSystem& fs, std::string_view contents, const std::string& path,
                            Durability durability, FileWrapper* wrapper) {
  std::unique_ptr<OutputFile> out;
  const ErrorCode code = fs.OpenReplacement(path, durability, out);
  return WriteOpened(code, std::move(out), contents, wrapper);
}

ErrorCode WriteStringToFile(Directory& directory, std::string_view contents,
                            const std::string& name, Durability durability, FileWrapper* wrapper) {
  std::unique_ptr<OutputFile> out;
  const ErrorCode code = directory.OpenReplacement(name, durability, out);
  return WriteOpened(code, std::move(out), contents, wrapper);
}

}  // namespace o2t
