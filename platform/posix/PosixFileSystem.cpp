#include "platform/FileSystem.h"

namespace o2t {

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return nullptr; }

}  // namespace o2t
