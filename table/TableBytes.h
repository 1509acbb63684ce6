// The bytes of a table file in its table's arena: mapped, or read whole.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "table/CellArena.h"

namespace o2t {

// The bytes of a table file that the arena adopted, to be parsed.
struct TableBytes {
  const char* data = nullptr;
  std::size_t size = 0;          // 0: nothing to parse
  CellHandle base = kEmptyCell;  // the handle of the first byte
  // A read that failed: the bytes are the whole lines read before it. Or 8
  // (not enough memory) for a file larger than the arena holds, with no
  // bytes.
  ErrorCode failure = kOk;
};

// Maps the file or reads it whole, closes it, and has the arena adopt its
// bytes, which nothing writes to afterwards.
TableBytes TakeTableBytes(CellArena& arena, std::unique_ptr<InputFile> in);

struct ReadResult {
  std::size_t size = 0;
  ErrorCode failure = kOk;  // of a read that failed
  bool tooLarge = false;    // more bytes than the limit
};

// Reads the whole file into `block`, at most `limit` bytes. A file whose
// size says it is larger is refused before anything is read; one that grows
// past the limit while it is read is refused as soon as it does.
ReadResult ReadAll(InputFile& in, CellArena::Block& block, std::size_t limit);

}  // namespace o2t
