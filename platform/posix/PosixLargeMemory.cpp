// Large blocks of memory on POSIX systems.
#include "platform/LargeMemory.h"

namespace o2t {

// Ordinary pages serve. Huge pages spare page faults only where free ones
// are at hand: under a virtual machine, or with memory in use by others,
// each fresh huge page cost far more than the small pages it replaced (the
// columns of a table of 200 MB, 49 MB of them, took up to 150 ms to touch
// on huge pages against 30 ms on small ones).
void* AllocateLarge(std::size_t size) { return ::operator new(size); }

void FreeLarge(void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }

}  // namespace o2t
