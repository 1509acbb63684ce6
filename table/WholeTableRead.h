// Reading a whole table file into one block of the table's arena.
#pragma once

#include <cstddef>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "table/CellArena.h"

namespace o2t {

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
