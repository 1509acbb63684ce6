// The errors the cell table raises on a bad index or count.
#pragma once

#include <stdexcept>

namespace o2t {

// A cell table operation refused (an index or a fixed count out of range).
class EInvalidGridOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A negative (or unsupported) cell index.
class EListError : public std::runtime_error {
 public:
  explicit EListError(long long index);
};

}  // namespace o2t
