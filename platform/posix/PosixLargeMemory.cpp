// Large blocks of memory on POSIX systems, on huge pages where offered.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/LargeMemory.h"

namespace o2t {

namespace {

// Blocks from this size on are aligned to huge pages, and the whole huge
// pages among their bytes offered to them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* AllocateLarge(std::size_t size) {
  if (size < kHugePage) return ::operator new(size);
  void* block = nullptr;
  if (::posix_memalign(&block, kHugePage, size) != 0) throw std::bad_alloc();
  // Only advice: without huge pages the block works all the same. The last
  // part of a block, short of a huge page, stays in small pages: a column
  // of 3.3 MB would otherwise take 4 MB of memory, its rows touching the
  // whole second huge page.
  ::madvise(block, size & ~(kHugePage - 1), MADV_HUGEPAGE);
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
