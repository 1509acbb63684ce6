// Reading a small file whole and replacing a file in one step, over any FileSystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/FileWrapper.h"

namespace o2t {

// Reads the whole file at `path` into `contents`, in blocks sized from the
// size the file reports. A missing file (2 or 3 on opening it) is no
// failure: kOk with `found` false and `contents` empty. Otherwise returns
// the code of the open or of the first read that fails, `contents` then
// empty: a file read in part is never taken for the whole. A file of more
// than `limit` bytes, by the size it reports or as it grows while read, is
// refused with kNotEnoughMemory, never held whole. For small files: it
// holds the file in memory at once. The file is read as `wrapper` wraps it.
ErrorCode ReadFileToString(FileSystem& fs, const std::string& path, std::string& contents,
                           bool& found, std::uint64_t limit = UINT64_MAX,
                           FileWrapper* wrapper = nullptr);
// ReadFileToString from the opening on: reads all of `in`, as `wrapper`
// wraps it, with the same limit and the same answers.
ErrorCode ReadOpenFileToString(std::unique_ptr<InputFile> in, std::string& contents,
                               std::uint64_t limit = UINT64_MAX, FileWrapper* wrapper = nullptr);

// Replaces the file at `path` (or creates it) with `contents` in one step:
// written beside it, then put in its place by one rename. Made durable as
// `durability` says. After a failure `path` is unchanged and nothing of the
// replacement remains. The replacement is written as `wrapper` wraps it.
ErrorCode WriteStringToFile(FileSystem& fs, std::string_view contents, const std::string& path,
                            Durability durability, FileWrapper* wrapper = nullptr);
// The same for the file `name` of the held `directory`.
ErrorCode WriteStringToFile(Directory& directory, std::string_view contents,
                            const std::string& name, Durability durability,
                            FileWrapper* wrapper = nullptr);

}  // namespace o2t
