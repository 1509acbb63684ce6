#include "conversion/TemplateCopy.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/FileSystem.h"

namespace o2t {

namespace {

constexpr std::uint64_t kMinCopyBlock = 4 * 1024;
constexpr std::uint64_t kMaxCopyBlock = 1 << 20;

ErrorCode CopyContents(InputFile& in, OutputFile& out) {
  // The template is small: a block of its size (and one byte to see the end).
  const auto block =
      static_cast<std::size_t>(std::clamp(in.SizeHint() + 1, kMinCopyBlock, kMaxCopyBlock));
  const auto buffer = std::make_unique_for_overwrite<char[]>(block);
  for (;;) {
    std::size_t got = 0;
    if (const ErrorCode code = in.Read(buffer.get(), block, got); code != kOk) return code;
    if (got == 0) return out.Commit();
    if (const ErrorCode code = out.Write(buffer.get(), got); code != kOk) return code;
  }
}

}  // namespace

ErrorCode CopyTemplate(FileSystem& fs, const std::string& templatePath, const std::string& target) {
  std::unique_ptr<InputFile> in;
  ErrorCode code = fs.OpenInput(templatePath, in);
  if (code == kFileNotFound || code == kPathNotFound) return kOk;  // started elsewhere
  std::unique_ptr<OutputFile> out;
  if (code == kOk) code = fs.OpenReplacement(target, Durability::kDurable, out);
  if (code == kOk) code = CopyContents(*in, *out);
  return code;
}

}  // namespace o2t
