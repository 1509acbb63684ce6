// Memory for large blocks: whole table files and long columns.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace o2t {

// Memory for big blocks: whole table files and long columns. Each backend
// chooses the pages that back them (both take ordinary ones: see its file).
// Contents are uninitialised.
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
  // Elements made without a value are left uninitialised, as by `new U`:
  // a long column is filled by whoever sizes it, on the thread that will
  // use those rows, instead of once more beforehand. Builds with assertions
  // fill them with a pattern, so that tests see an element left unfilled.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
#ifndef NDEBUG
    if constexpr (std::is_trivially_copyable_v<U>)
      std::memset(static_cast<void*>(p), 0xA5, sizeof(U));
#endif
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

}  // namespace o2t
