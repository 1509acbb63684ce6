// Large blocks of memory on POSIX systems, on huge pages where offered.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/LargeMemory.h"

namespace o2t {

namespace {

// Blocks from this size on are aligned to huge pages and offered to them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundedToHugePages(std::size_t size) {
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* AllocateLarge(std::size_t size) {
  if (size < kHugePage) return ::operator new(size);
  const std::size_t rounded = RoundedToHugePages(size);
  if (rounded < size) throw std::bad_alloc();
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  // Only advice: without huge pages the block works all the same.
  ::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void FreeLarge(void* block, std::size_t size) noexcept {
  if (size < kHugePage) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}

}  // namespace o2t
