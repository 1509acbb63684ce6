// The bytes of a table file in its table's arena: mapped, or read whole.
#include "table/TableBytes.h"

#include <algorithm>
#include <cstdint>

namespace o2t {

namespace {

constexpr std::size_t kMinReadBlock = 1 << 20;
constexpr char kLineFeed = '\n';

TableBytes NoBytes(ErrorCode failure) {
  TableBytes bytes;
  bytes.failure = failure;
  return bytes;
}

}  // namespace

TableBytes TakeTableBytes(CellArena& arena, std::unique_ptr<InputFile> in) {
  const std::size_t adoptable = arena.AdoptableSize();
  const std::size_t limit = adoptable > 0 ? adoptable - 1 : 0;
  if (in->SizeHint() > limit) return NoBytes(kNotEnoughMemory);
  if (std::unique_ptr<MappedFile> mapped = in->Map()) {
    in.reset();
    if (mapped->Size() > limit) return NoBytes(kNotEnoughMemory);
    TableBytes bytes;
    bytes.data = mapped->Data();
    bytes.size = mapped->Size();
    bytes.base = arena.Adopt(std::move(mapped));
    return bytes.base == kEmptyCell ? NoBytes(kNotEnoughMemory) : bytes;
  }

  CellArena::Block block = arena.ReusableBlock();
  // Growing a block keeps its bytes: one too small is better let go.
  if (block.Capacity() <= in->SizeHint() + 1) block = CellArena::Block();
  const ReadResult read = ReadAll(*in, block, limit);
  in.reset();  // the file is closed before the table is filled
  if (read.tooLarge) return NoBytes(kNotEnoughMemory);

  // After a failed read only the lines whose line end was read count.
  std::size_t usable = read.size;
  if (read.failure != kOk) {
    while (usable > 0 && block.Data()[usable - 1] != kLineFeed) --usable;
  }
  if (usable == 0) return NoBytes(read.failure);
  TableBytes bytes;
  bytes.data = block.Data();
  bytes.size = usable;
  bytes.failure = read.failure;
  bytes.base = arena.Adopt(std::move(block), usable);
  return bytes.base == kEmptyCell ? NoBytes(kNotEnoughMemory) : bytes;
}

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
