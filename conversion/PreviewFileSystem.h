// A file system that answers like another one but refuses every change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ForwardingFileSystem.h"

namespace o2t {

// A view of a base as a run would leave it that changes nothing on the file
// system beneath. Reads, listings and checks go to that file system. A file
// renamed by a held directory's RenameWithoutReplacing, or deleted with
// DeleteFile, is only remembered, and the
// view shows it moved or gone from then on. A replacement is written into
// nothing and only its size kept. Every other change (DeleteDirectoryTree,
// a held directory's Sync, Replace, CreateEmpty, ...) is refused with
// code 5 and counted: the run of a preview never gets that far.
class PreviewFileSystem final : public ForwardingFileSystem {
 public:
  struct Move {
    std::string from;
    std::string to;
  };

  explicit PreviewFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  // The moves and deletions made in the view, in order.
  const std::vector<Move>& Moves() const { return moves_; }
  const std::vector<std::string>& Deletions() const { return deletions_; }
  // Bytes written to the replacement last committed.
  std::uint64_t LastReplacementSize() const { return lastReplacementSize_; }
  // How many changes were refused.
  std::size_t RefusedChanges() const { return refused_; }

  // A held directory of the view reads as the one beneath, but lists and
  // removes as the view does at its path; it pretends to write files as
  // OpenReplacement does and refuses its other changes.
  ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) override;
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  ErrorCode InspectFile(const std::string& path, FileFacts& facts) override;
  ErrorCode IdentifyFile(const std::string& path, FileIdentity& identity) override;
  std::optional<int> LastWriteYear(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool ListDirectory(const std::string& directory, std::string_view suffix,
                     std::vector<DirectoryEntry>& entries) override;
  bool DeleteFile(const std::string& path) override;

 protected:
  // Passes on the queries of the calls above not overridden; refuses the
  // rest, which would change the file system beneath.
  ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) override;

 private:
  // Whether `path` names a file the view has moved away or deleted.
  bool Gone(const std::string& path) const;
  // The path beneath for a path of the view: the source of a move.
  const std::string& Beneath(const std::string& path) const;
  ErrorCode Refuse();
  // Remembers the move of the file `from` to the new name `to`, as a rename
  // that never replaces would answer it.
  ErrorCode RememberMove(const std::string& from, const std::string& to);
  friend class PreviewReplacement;
  friend class PreviewDirectory;

  std::vector<Move> moves_;
  std::vector<std::string> deletions_;
  std::uint64_t lastReplacementSize_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace o2t
