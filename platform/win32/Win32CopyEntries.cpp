// What a copy of bases needs of Windows by path: new directories.
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Files.h"

namespace o2t {

ErrorCode Win32FileSystem::CreateDirectory(const std::string& path) {
  return CreateWin32Directory(WidePath(path));
}

}  // namespace o2t
