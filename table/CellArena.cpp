#include "table/CellArena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace o2t {

namespace {

// Stored texts are appended into blocks of this size (larger texts get a
// block of their own).
constexpr std::size_t kStoreBlockSize = 64 * 1024;

}  // namespace

CellArena::CellArena(std::uint32_t addressLimit)
    : limit_(std::clamp(addressLimit, std::uint32_t{1}, kAddressLimit)) {}

void CellArena::Block::Grow(std::size_t capacity) {
  if (capacity <= data_.Size()) return;
  LargeBuffer bigger(capacity);
  if (data_.Size() != 0) std::memcpy(bigger.Data(), data_.Data(), data_.Size());
  data_ = std::move(bigger);
}

const CellArena::Chunk& CellArena::ChunkOf(std::uint32_t offset) const {
  // Chunks are ordered by base; there are only a few of them.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                             [](std::uint32_t value, const Chunk& c) { return value < c.base; });
  return *(it - 1);
}

CellArena::Span CellArena::SpanOf(CellHandle loaded) const {
  const Chunk& chunk = ChunkOf(loaded);
  return {chunk.data.Data(), chunk.base, chunk.size};
}

std::string_view CellArena::View(CellHandle handle) const {
  if (handle == kEmptyCell) return {};
  const std::uint32_t offset = handle & ~kStoredBit;
  const Chunk& chunk = ChunkOf(offset);
  const char* begin = chunk.data.Data() + (offset - chunk.base);
  if ((handle & kStoredBit) != 0) {
    std::uint32_t length;
    std::memcpy(&length, begin, sizeof length);
    return {begin + sizeof length, length};
  }
  // Loaded cells end at the line feed that the loader leaves after each.
  const char* end = chunk.data.Data() + chunk.size;
  const void* stop = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  return {begin, static_cast<std::size_t>(static_cast<const char*>(stop) - begin)};
}

CellHandle CellArena::Store(std::string_view text) {
  if (text.empty()) return kEmptyCell;
  const std::size_t needed = sizeof(std::uint32_t) + text.size();
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  const bool fits = storeChunk_ != SIZE_MAX && storeChunk_ == chunks_.size() - 1 &&
                    chunks_[storeChunk_].size - storeUsed_ >= needed;
  if (!fits) {
    const std::size_t size = std::max(needed, kStoreBlockSize);
    if (size >= limit_ - next_) throw std::bad_alloc();
    chunks_.push_back(Chunk{next_, static_cast<std::uint32_t>(size), LargeBuffer(size)});
    next_ += static_cast<std::uint32_t>(size);
    storeChunk_ = chunks_.size() - 1;
    storeUsed_ = 0;
  }
  Chunk& chunk = chunks_[storeChunk_];
  char* at = chunk.data.Data() + storeUsed_;
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &length, sizeof length);
  std::memcpy(at + sizeof length, text.data(), text.size());
  const auto handle = static_cast<CellHandle>(chunk.base + storeUsed_) | kStoredBit;
  storeUsed_ += needed;
  return handle;
}

CellHandle CellArena::Adopt(Block&& block, std::size_t size) {
  // With no live cell nothing refers to the old blocks any more.
  if (live_ == 0) Reset();
  if (size == 0 || size > AdoptableSize()) return kEmptyCell;
  const std::uint32_t base = next_;
  chunks_.push_back(Chunk{base, static_cast<std::uint32_t>(size), std::move(block.data_)});
  next_ += static_cast<std::uint32_t>(size);
  return base;
}

std::size_t CellArena::AdoptableSize() const {
  // Adopting into an arena without live cells starts its address space anew.
  const std::uint32_t next = live_ == 0 ? 1 : next_;
  return next < limit_ ? limit_ - next - 1 : 0;
}

void CellArena::AddLive(std::ptrdiff_t delta) {
  live_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(live_) + delta);
  if (delta < 0 && live_ == 0) Reset();
}

void CellArena::Reset() {
  chunks_.clear();
  next_ = 1;
  storeChunk_ = SIZE_MAX;
  storeUsed_ = 0;
}

}  // namespace o2t
