// The files of a directory held open on Windows: read, created new, or
// written over in place.
#include "platform/ReplacementFile.h"
#include "platform/win32/Win32Directory.h"
#include "platform/win32/Win32Relative.h"
#include "platform/win32/WindowsHeaders.h"

namespace o2t {
namespace {

// Writes over an existing file from its start; Commit cuts it where the
// writing ended and flushes it. What was written before a failure stays:
// there is no other copy to go back to.
class InPlaceFile final : public ReplacementFile {
 public:
  explicit InPlaceFile(HANDLE handle) : handle_(handle) {}
  ~InPlaceFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    return WriteAll(handle_.Get(), data, size);
  }

  ErrorCode Finish() override {
    if (!::SetEndOfFile(handle_.Get()) || !::FlushFileBuffers(handle_.Get())) {
      return ::GetLastError();
    }
    return handle_.Close();
  }

  void Abandon() override { handle_.Close(); }

  Handle handle_;
};

}  // namespace

ErrorCode Win32Directory::OpenForReading(const std::string& name, std::unique_ptr<InputFile>& out) {
  out.reset();
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, GENERIC_READ, FILE_SHARE_READ, entry); code != kOk) {
    return code;
  }
  if (entry.Has(FILE_ATTRIBUTE_DIRECTORY) || IsLink(entry, name)) return kAccessDenied;
  if (entry.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The data of a deduplicated, compressed or cloud file come through
    // the system, from the very file that was looked at.
    Handle data;
    if (const ErrorCode code =
            OpenHere(name, {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kNoDirectory}, data);
        code != kOk) {
      return code;
    }
    BY_HANDLE_FILE_INFORMATION looked{};
    BY_HANDLE_FILE_INFORMATION read{};
    if (!::GetFileInformationByHandle(entry.handle.Get(), &looked) ||
        !::GetFileInformationByHandle(data.Get(), &read)) {
      return ::GetLastError();
    }
    if (!SameFile(looked, read)) return kAccessDenied;
    entry.handle.Reset(data.Release());
  }
  return ReadThrough(entry.handle, out);
}

ErrorCode Win32Directory::CreateHere(const std::string& name, DWORD share, Handle& out) const {
  // FILE_CREATE never opens what stands at the name, a link included.
  if (const ErrorCode code =
          OpenHere(name, {GENERIC_WRITE | DELETE, share, FILE_CREATE, kNoDirectory}, out);
      code != kOk) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? kAlreadyExists : code;
  }
  // A system that created it elsewhere all the same (through a link it
  // followed) gets it back out of the way.
  if (!SeenAsItself(out.Get(), name)) {
    MarkForDeletion(out.Get());
    out.Close();
    return kAccessDenied;
  }
  return kOk;
}

ErrorCode Win32Directory::CreateNew(const std::string& name, Durability /*durability*/,
                                    std::unique_ptr<OutputFile>& out) {
  out.reset();
  Handle file;
  if (const ErrorCode code = CreateHere(name, 0, file); code != kOk) return code;
  out = NewFileOutput(file.Release());
  return kOk;
}

ErrorCode Win32Directory::OpenInPlace(const std::string& name, std::unique_ptr<OutputFile>& out) {
  out.reset();
  Entry entry;
  if (const ErrorCode code = OpenEntry(name, GENERIC_WRITE, FILE_SHARE_READ, entry); code != kOk) {
    return code;
  }
  // Only a plain file of this directory is written over: no link (what it
  // leads to is not this entry), no directory, no device. Nor a read-only
  // one, which the attribute refuses on Windows itself but not on every
  // system that runs the program (Wine as root).
  if (entry.Has(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                FILE_ATTRIBUTE_READONLY) ||
      !SeenAsItself(entry.handle.Get(), name) ||
      ::GetFileType(entry.handle.Get()) != FILE_TYPE_DISK) {
    return kAccessDenied;
  }
  out = std::make_unique<InPlaceFile>(entry.handle.Release());
  return kOk;
}

}  // namespace o2t
