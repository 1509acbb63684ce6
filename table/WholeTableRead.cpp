// Reading a whole table file into one block of the table's arena.
#include "table/WholeTableRead.h"

#include <algorithm>
#include <cstdint>

namespace o2t {

namespace {

constexpr std::size_t kMinReadBlock = 1 << 20;

}  // namespace

ReadResult ReadAll(InputFile& in, CellArena::Block& block, std::size_t limit) {
  ReadResult result;
  const std::uint64_t hint = in.SizeHint();
  if (hint > limit) {
    result.tooLarge = true;
    return result;
  }
  // Room for one byte past the data: a read that fills it shows the file
  // going on.
  constexpr std::size_t kReserve = 1;
  // One byte beyond the limit shows that the file goes on.
  const std::size_t most = limit + 1 + kReserve;
  block.Grow(static_cast<std::size_t>(hint) + 1 + kReserve);
  std::size_t filled = 0;
  for (;;) {
    if (filled > limit) {
      result.tooLarge = true;
      return result;
    }
    if (block.Capacity() - filled <= kReserve) {
      const std::size_t capacity = block.Capacity();
      block.Grow(capacity + std::min(most - capacity, std::max(capacity, kMinReadBlock)));
    }
    std::size_t got = 0;
    result.failure = in.Read(block.Data() + filled, block.Capacity() - filled - kReserve, got);
    if (result.failure != kOk || got == 0) break;
    filled += got;
  }
  result.size = filled;
  return result;
}

}  // namespace o2t
