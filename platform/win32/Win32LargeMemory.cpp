// Large blocks of memory on Windows.
#include "platform/LargeMemory.h"

namespace o2t {

// Huge pages need a privilege that desktop users do not have: ordinary
// memory serves.
void* AllocateLarge(std::size_t size) { return ::operator new(size); }

void FreeLarge(void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }

}  // namespace o2t
