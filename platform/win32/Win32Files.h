#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {

// A path for the W calls.
std::wstring WidePath(const std::string& path);

// Owns a handle and closes it once.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; the error code of a failed close, or 0.
  DWORD Close();

 private:
  HANDLE handle_;
};

// Why `target` could not be opened for writing now, with the checks that
// CREATE_ALWAYS makes: 5 for a directory or a read-only, hidden or system
// file, 3 when its directory is missing, 32 when another program holds it
// open against writing. `exists` tells whether the target is there.
ErrorCode CheckWritableTarget(const std::wstring& target, bool& exists);

ErrorCode OpenWin32Input(const std::wstring& path, std::unique_ptr<InputFile>& out);
ErrorCode OpenWin32Replacement(const std::wstring& target, std::unique_ptr<OutputFile>& out);

}  // namespace o2t
