// Storage of cell texts shared by the tables of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LargeMemory.h"

namespace o2t {

// A cell's text as a 32-bit handle into a CellArena; 0 is the empty text.
using CellHandle = std::uint32_t;
inline constexpr CellHandle kEmptyCell = 0;

// Byte storage for the cells of one or more tables. Texts are never copied
// once stored: a table file is mapped (or read) whole as one block and its
// cells are handles into that block, which nothing writes to.
//
// Two kinds of handle share one 31-bit address space:
//  - a loaded cell (top bit clear) addresses bytes that end at the next tab,
//    carriage return or line feed, or at the end of its block; the loader
//    makes loaded cells only of text that holds none of them;
//  - a stored cell (top bit set) addresses a 32-bit length followed by the
//    bytes, so it may hold any byte.
// The arena counts the non-empty cells of all its tables and frees every
// block when that count falls to zero.
class CellArena {
 public:
  // The whole 31-bit address space of the handles.
  static constexpr std::uint32_t kAddressLimit = 0x80000000u;

  // `addressLimit` bounds the bytes the arena addresses (smaller ones serve
  // tests of a full arena).
  explicit CellArena(std::uint32_t addressLimit = kAddressLimit);
  CellArena(const CellArena&) = delete;
  CellArena& operator=(const CellArena&) = delete;

  std::string_view View(CellHandle handle) const;
  // Stores a copy of `text`; the empty text is kEmptyCell.
  CellHandle Store(std::string_view text);

  // A block that the caller fills with the bytes of a file. Registered with
  // Adopt; handles into it are the handle Adopt returns + offset.
  class Block {
   public:
    Block() = default;
    char* Data() { return data_.Data(); }
    std::size_t Capacity() const { return data_.Size(); }
    // Grows the block to at least `capacity` bytes, keeping its bytes.
    void Grow(std::size_t capacity);

   private:
    friend class CellArena;
    LargeBuffer data_;
  };
  // Takes over the first `size` bytes of `block` and returns the handle of
  // its first byte, or kEmptyCell when the address space is exhausted.
  CellHandle Adopt(Block&& block, std::size_t size);
  // The same for the bytes of a mapped file, which stay mapped while cells
  // of this arena may refer to them.
  CellHandle Adopt(std::unique_ptr<MappedFile> mapped);
  // The handles that Adopt may take now; a block takes one more than its
  // size, so the largest block Adopt accepts is one byte smaller.
  std::size_t AdoptableSize() const;
  // A block to read the next file into: the largest one read before whose
  // cells are all gone, so that one run reads its files into the same
  // memory instead of fresh memory for each.
  Block ReusableBlock();
  // Copies into memory of its own every mapped block whose file may change
  // when replaced (MappedFile::SurvivesReplacement), and lets the mapping
  // go. Throws std::bad_alloc.
  void CopyMappedBytesAtRisk();
  // False when a read of any mapped block of the cells alive now has failed
  // (MappedFile::Intact): those cells may hold zeros in place of the file's
  // bytes. Asked after the cells were used.
  bool MappedBytesIntact() const;

  // Counts as one live cell while it exists, so that no block is freed: a
  // block being parsed holds cells that are not counted yet.
  class Hold {
   public:
    explicit Hold(CellArena& arena) : arena_(arena) { arena_.AddLive(1); }
    ~Hold() { arena_.AddLive(-1); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CellArena& arena_;
  };

  // Whether a handle is a stored cell (the others are loaded cells).
  static bool IsStored(CellHandle handle) { return (handle & kStoredBit) != 0; }
  // The block that holds a loaded cell: its bytes and the handle of its
  // first byte.
  struct Span {
    const char* data;
    std::uint32_t base;
    std::uint32_t size;
  };
  Span SpanOf(CellHandle loaded) const;

  void AddLive(std::ptrdiff_t delta);
  std::size_t LiveCells() const { return live_; }
  std::size_t BlockCount() const { return chunks_.size(); }

 private:
  static constexpr CellHandle kStoredBit = 0x80000000u;
  struct Chunk {
    std::uint32_t base;  // offset of the first byte
    std::uint32_t size;
    LargeBuffer data;                    // the bytes, unless mapped
    std::unique_ptr<MappedFile> mapped;  // the bytes, when mapped
    const char* bytes;                   // where they are
    bool readFromFile;                   // data is a block a file was read into
  };
  CellHandle AddLoadedChunk(Chunk chunk);
  const Chunk& ChunkOf(std::uint32_t offset) const;
  void Reset();

  std::uint32_t limit_;
  std::vector<Chunk> chunks_;
  std::uint32_t next_ = 1;  // offset 0 stays unused: it is the empty cell
  // The block into which small stored texts are appended.
  std::size_t storeChunk_ = SIZE_MAX;
  std::size_t storeUsed_ = 0;
  std::size_t live_ = 0;
  LargeBuffer reusable_;
  // A mapped block copied by CopyMappedBytesAtRisk after a failed read.
  bool copiedDamaged_ = false;
};

}  // namespace o2t
