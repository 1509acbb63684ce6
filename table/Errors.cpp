// The messages of the cell table's errors.
#include "table/Errors.h"

#include <string>

namespace o2t {

EListError::EListError(long long index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")") {}

}  // namespace o2t
