// Failures, crashes and power cuts injected at chosen operations of any FileSystem, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ForwardingFileSystem.h"
#include "platform/HeldFileRetry.h"

namespace o2t {

class MemoryFileSystem;

// Thrown by a FaultInjectingFileSystem at the operation chosen with CrashAt:
// it stands for the process being killed there. It derives from nothing, so
// code that catches std::exception lets it pass.
struct SimulatedCrash {
  std::uint64_t operation = 0;
  bool powerCut = false;  // the machine lost its power, not only the process
};

// Wraps a file system and numbers its operations: every call that passes
// through the hook of ForwardingFileSystem (Around) but the queries
// IdentifyFile and CheckHeldDirectories, every call on a Directory it
// opened (but its NamesIgnoreCase and Identity and the queries
// IdentifyFollowed, FindTreeObstacle, ReadAttributes and ReadLink), and every
// InputFile::Read, OutputFile::Write and
// OutputFile::Commit, is one operation, numbered from 0 in the order they
// happen. A chosen operation fails, crashes the process or cuts the power.
// What only a model of the disk can do (keep the files a killed process
// abandons, lose what is not durable) the wrapper asks of the wrapped file
// system through hooks; wrapping a MemoryFileSystem sets them. Open files
// refer to the wrapper and must not outlive it.
class FaultInjectingFileSystem final : public ForwardingFileSystem {
 public:
  // Each may be empty.
  struct ModelHooks {
    std::function<void()> kill;      // the process dies: files it abandons stay
    std::function<void()> powerCut;  // the power fails: what is not durable is lost
    std::function<void()> restart;   // the program starts again
  };

  explicit FaultInjectingFileSystem(FileSystem& target, ModelHooks hooks = {});
  // Wraps a memory file system with the hooks of its model.
  explicit FaultInjectingFileSystem(MemoryFileSystem& memory);
  ~FaultInjectingFileSystem() override;
  FaultInjectingFileSystem(const FaultInjectingFileSystem&) = delete;
  FaultInjectingFileSystem& operator=(const FaultInjectingFileSystem&) = delete;

  // ---- FileSystem: the opened files and directories are wrapped to number
  // their calls ----
  ErrorCode OpenDirectory(const std::string& path, std::unique_ptr<Directory>& out) override;
  ErrorCode OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) override;
  ErrorCode OpenReplacement(const std::string& path, Durability durability,
                            std::unique_ptr<OutputFile>& out) override;
  // Not an operation: never counted, never failing. See GrantRetries.
  bool PauseBeforeRetry(ErrorCode code, unsigned retry) override;

  // ---- Injection ----
  std::uint64_t OperationCount() const;
  // A short description of each operation so far ("OpenInput C:\\a.dat").
  const std::vector<std::string>& OperationLog() const;
  // Operation `index` fails with `code` and changes nothing (a bool
  // operation returns false). A failed Commit removes the temporary file.
  void FailAt(std::uint64_t index, ErrorCode code);
  // Operation `index` throws SimulatedCrash before it has any effect. From
  // then on the process is dead as a killed process is: every further
  // operation throws SimulatedCrash again and abandoned files are not
  // cleaned up, until Revive.
  void CrashAt(std::uint64_t index);
  // Operation `index` (a FileSystem call or a Commit) has its whole effect,
  // then reports `code` (a bool call answers false): a rename that reached
  // the disk, then an I/O error.
  void FailAfterEffectAt(std::uint64_t index, ErrorCode code);
  // The power fails at operation `index`, before it has any effect: every
  // change not yet durable is lost, then the operation throws SimulatedCrash
  // and the process is dead as after CrashAt.
  void PowerCutAt(std::uint64_t index);
  // The power fails now (after the last operation): every change not yet
  // durable is lost, and the process is dead as after CrashAt.
  void PowerCut();
  // Another program holds the file of operation `index` for a moment, as a
  // virus scanner holds a file just written: that operation fails with
  // `code` and changes nothing, and so does every repetition of it (the
  // same call on the same paths) until `attempts` have failed; then the
  // hold lets go.
  void HoldAt(std::uint64_t index, ErrorCode code, unsigned attempts);
  // Answers PauseBeforeRetry as a system with such holds does (the Windows
  // backend): yes for 32 and 5 up to `retries` retries of one operation,
  // without pausing for real. Until then the wrapped file system answers.
  void GrantRetries(unsigned retries = kBriefHoldRetries);
  // The pauses granted so far.
  unsigned PauseCount() const;
  // Starts a new life after a crash (the next start of the program): clears
  // the crash, the planned faults and the operation count, keeps the files
  // (and what a kill left unflushed stays unflushed); holds let go.
  void Revive();
  bool Crashed() const;

 private:
  class Input;
  class Output;
  class HeldDirectory;

  // Counts one operation and returns its index, or throws SimulatedCrash.
  std::uint64_t BeginOperation(std::string_view what, std::string_view path);
  // The failure planned for operation `index`, or kOk.
  ErrorCode PlannedFailure(std::uint64_t index) const;
  // `code`, or the failure planned to follow the effect of operation `index`.
  ErrorCode AfterEffect(std::uint64_t index, ErrorCode code) const;
  // Counts the call as one operation and passes it on unless it is planned
  // to fail: then it returns that code (a bool call answers false).
  ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) override;
  void Die(bool powerCut);

  ModelHooks hooks_;
  std::uint64_t operations_ = 0;
  std::vector<std::string> log_;
  std::map<std::uint64_t, ErrorCode> failures_;
  std::map<std::uint64_t, ErrorCode> lateFailures_;
  struct Hold {
    std::string operation;  // as logged; empty until the hold begins
    ErrorCode code = kOk;
    unsigned attempts = 0;  // failures still to come
  };
  std::map<std::uint64_t, Hold> holds_;  // by the operation where each begins
  std::optional<unsigned> grantedRetries_;
  unsigned pauses_ = 0;
  std::optional<std::uint64_t> crashAt_;
  std::optional<std::uint64_t> powerCutAt_;
  bool crashed_ = false;
};

}  // namespace o2t
