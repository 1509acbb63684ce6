// Memory for large blocks: whole table files and long columns.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace o2t {

// Memory for big blocks: whole table files and long columns. Where the
// system offers it, large blocks are backed by huge pages, which spares
// most of the cost of touching fresh memory (one page fault per 2 MB
// instead of per 4 KB). Contents are uninitialised.
void* AllocateLarge(std::size_t size);  // throws std::bad_alloc
void FreeLarge(void* block, std::size_t size) noexcept;

// An owned block of large memory.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t size)
      : data_(static_cast<char*>(AllocateLarge(size))), size_(size) {}
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~LargeBuffer() { Release(); }

  char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  void Release() noexcept {
    if (data_ != nullptr) FreeLarge(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Allocator for containers that may grow large.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const LargeAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

}  // namespace o2t
