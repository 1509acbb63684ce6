// Faults on mapped files become line feeds read and a mark on the mapping.
#pragma once

#include <cstddef>

namespace o2t {

// Watches a read-only file mapping while it lives. A file cut short under
// its mapping (or a disk that fails) makes the system send SIGBUS when the
// lost part is read, which would end the process. While a mapping is
// watched, the page read is replaced by one of kLostByte instead, the read
// goes on, and the mapping counts as damaged: whoever used its bytes asks
// Damaged() afterwards and treats them as a failed read. A SIGBUS at an
// address no watched mapping holds keeps its usual effect.
inline constexpr char kLostByte = '\n';

class MappingGuard {
 public:
  // Starts watching [data, data + size), a mapping made with PROT_READ.
  // Watched() is false when too many mappings are watched already: the
  // file is then better read than mapped.
  MappingGuard(const void* data, std::size_t size);
  ~MappingGuard();
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;

  bool Watched() const { return slot_ >= 0; }
  // Whether a read of the mapping has failed since watching began.
  bool Damaged() const;

 private:
  int slot_ = -1;
};

}  // namespace o2t
