// Storage of cell texts: blocks of loaded files and stored texts.
#include "table/CellArena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "table/ByteScan.h"

namespace o2t {

namespace {

// Stored texts are appended into blocks of this size (larger texts get a
// block of their own).
constexpr std::size_t kStoreBlockSize = 64 * 1024;

}  // namespace

// Clamping keeps every offset below the stored bit, and at least 1 so that limit_ - next_ cannot
// wrap. With a limit of 1 the arena can hold nothing but the empty text.
CellArena::CellArena(std::uint32_t addressLimit)
    : limit_(std::clamp(addressLimit, std::uint32_t{1}, kAddressLimit)) {}

// A block does not know how much of it is filled, so all of its old capacity is copied. Pointers
// taken from Data() before the call must be fetched again.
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
  // The chunk before the first one with a larger base holds the offset: with bases 1 and 65537,
  // offset 70000 gives the second. The offset must not lie below the first base, so callers keep
  // kEmptyCell out.
  return *(it - 1);
}

CellArena::Span CellArena::SpanOf(CellHandle loaded) const {
  const Chunk& chunk = ChunkOf(loaded);
  return {chunk.bytes, chunk.base, chunk.size};
}

std::string_view CellArena::View(CellHandle handle) const {
  if (handle == kEmptyCell) return {};
  const std::uint32_t offset = handle & ~kStoredBit;
  const Chunk& chunk = ChunkOf(offset);
  const char* begin = chunk.bytes + (offset - chunk.base);
  if ((handle & kStoredBit) != 0) {
    std::uint32_t length;
    // Stored records are packed without padding, so the length may be unaligned: a 3-byte text
    // takes 7 bytes and the next record starts right there.
    std::memcpy(&length, begin, sizeof length);
    return {begin + sizeof length, length};
  }
  const char* end = std::find_if(begin, chunk.bytes + chunk.size, scan::IsSeparator);
  return {begin, static_cast<std::size_t>(end - begin)};
}

CellHandle CellArena::Store(std::string_view text) {
  if (text.empty()) return kEmptyCell;
  const std::size_t needed = sizeof(std::uint32_t) + text.size();
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  // Text is appended only while the store block is the newest chunk. Once a file is adopted after
  // it, the next text opens a new block and the rest of the old one stays unused.
  const bool fits = storeChunk_ != SIZE_MAX && storeChunk_ == chunks_.size() - 1 &&
                    chunks_[storeChunk_].size - storeUsed_ >= needed;
  if (!fits) {
    const std::size_t size = std::max(needed, kStoreBlockSize);
    // Nothing has changed yet when this throws, so the arena stays usable.
    if (size >= limit_ - next_) throw std::bad_alloc();
    LargeBuffer data(size);
    // The pointer is taken before the buffer is moved into the chunk, because the initializers run
    // in order and data is already moved from when bytes is set.
    const char* bytes = data.Data();
    chunks_.push_back(
        Chunk{next_, static_cast<std::uint32_t>(size), std::move(data), nullptr, bytes, false});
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

CellHandle CellArena::AddLoadedChunk(Chunk chunk) {
  // With no live cell nothing refers to the old blocks any more.
  if (live_ == 0) Reset();
  // The handle after the last byte stays unused.
  if (chunk.size == 0 || chunk.size + std::size_t{1} > AdoptableSize()) return kEmptyCell;
  // The extra handle keeps base + size inside this chunk for ChunkOf: 10 bytes at base 1 take
  // handles 1 to 10, and the next chunk starts at 12.
  chunk.base = next_;
  next_ += chunk.size + 1;
  chunks_.push_back(std::move(chunk));
  return chunks_.back().base;
}

// An empty file also gives kEmptyCell. The caller must keep size within the block's capacity,
// which is not checked here.
CellHandle CellArena::Adopt(Block&& block, std::size_t size) {
  if (size > UINT32_MAX) return kEmptyCell;
  const char* bytes = block.data_.Data();
  return AddLoadedChunk(
      Chunk{0, static_cast<std::uint32_t>(size), std::move(block.data_), nullptr, bytes, true});
}

CellHandle CellArena::Adopt(std::unique_ptr<MappedFile> mapped) {
  if (mapped->Size() > UINT32_MAX) return kEmptyCell;
  const char* bytes = mapped->Data();
  const auto size = static_cast<std::uint32_t>(mapped->Size());
  return AddLoadedChunk(Chunk{0, size, LargeBuffer(), std::move(mapped), bytes, false});
}

std::size_t CellArena::AdoptableSize() const {
  // Adopting into an arena without live cells starts its address space anew.
  const std::uint32_t next = live_ == 0 ? 1 : next_;
  return next < limit_ ? limit_ - next - 1 : 0;
}

CellArena::Block CellArena::ReusableBlock() {
  Block block;
  block.data_ = std::move(reusable_);
  return block;
}

void CellArena::CopyMappedBytesAtRisk() {
  for (Chunk& chunk : chunks_) {
    if (chunk.mapped == nullptr || chunk.mapped->SurvivesReplacement()) continue;
    LargeBuffer copy(chunk.size);
    std::memcpy(copy.Data(), chunk.bytes, chunk.size);
    // Intact is asked after the copy, since the copy itself may be the read that fails, and before
    // the mapping is released. Base and size stay, so handles remain valid, but views into the old
    // mapping do not.
    copiedDamaged_ = copiedDamaged_ || !chunk.mapped->Intact();
    chunk.data = std::move(copy);
    chunk.bytes = chunk.data.Data();
    chunk.mapped.reset();
  }
}

bool CellArena::MappedBytesIntact() const {
  if (copiedDamaged_) return false;
  for (const Chunk& chunk : chunks_) {
    if (chunk.mapped != nullptr && !chunk.mapped->Intact()) return false;
  }
  return true;
}

void CellArena::AddLive(std::ptrdiff_t delta) {
  live_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(live_) + delta);
  // A delta of 0 frees nothing, so destroying a table without cells leaves the blocks alone.
  if (delta < 0 && live_ == 0) Reset();
}

void CellArena::Reset() {
  // The largest block that a file was read into serves the next file.
  for (Chunk& chunk : chunks_) {
    if (chunk.readFromFile && chunk.data.Size() > reusable_.Size()) {
      reusable_ = std::move(chunk.data);
    }
  }
  chunks_.clear();
  copiedDamaged_ = false;
  // Addresses are handed out again from 1, so a handle kept across a reset would name some other
  // text.
  next_ = 1;
  storeChunk_ = SIZE_MAX;
  storeUsed_ = 0;
}

}  // namespace o2t
