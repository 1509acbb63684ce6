// Counting, failing and crashing the operations of a wrapped file system.

#include "platform/memory/FaultInjectingFileSystem.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/ForwardingDirectory.h"
#include "platform/memory/MemoryFileSystem.h"

namespace o2t {

namespace {

// Queries passed on unnumbered, as they always were: tests choose their
// faults by index, and numbering these would move every operation after them.
constexpr std::array<std::string_view, 6> kUnnumbered = {"IdentifyFile",     "IdentifyFollowed",
                                                         "FindTreeObstacle", "CheckHeldDirectories",
                                                         "ReadAttributes",   "ReadLink"};

}  // namespace

// Numbers each Read of an open file in the one sequence shared with the file system and its
// directories.
class FaultInjectingFileSystem::Input final : public InputFile {
 public:
  Input(FaultInjectingFileSystem& fs, std::unique_ptr<InputFile> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    // Cleared before the operation begins, so that neither a planned failure nor a crash leaves
    // the caller with the count of an earlier read.
    got = 0;
    const std::uint64_t index = fs_.BeginOperation("Read", path_);
    if (const ErrorCode code = fs_.PlannedFailure(index); code != kOk) return code;
    return inner_->Read(buffer, capacity, got);
  }
  std::uint64_t SizeHint() const override { return inner_->SizeHint(); }
  // Not an operation: the wrapped file's own mapping is handed out, so bytes read through it are
  // not counted and faults planned for Read do not reach them.
  std::unique_ptr<MappedFile> Map() override { return inner_->Map(); }

 private:
  FaultInjectingFileSystem& fs_;
  std::unique_ptr<InputFile> inner_;
  std::string path_;
};

// A Commit that fails as planned drops the wrapped replacement, which
// removes its temporary file; the replacement is finished then.
class FaultInjectingFileSystem::Output final : public OutputFile {
 public:
  // `written` is what the writes go to: the temporary file of a
  // replacement, the file itself when written directly.
  Output(FaultInjectingFileSystem& fs, std::unique_ptr<OutputFile> inner, std::string target,
         std::string written)
      : fs_(fs),
        inner_(std::move(inner)),
        target_(std::move(target)),
        written_(std::move(written)) {}

  ErrorCode Write(const char* data, std::size_t size) override {
    const std::uint64_t index = fs_.BeginOperation("Write", written_);
    if (const ErrorCode code = fs_.PlannedFailure(index); code != kOk) return code;
    // `inner_` is null once a Commit has failed as planned; a Write after that still takes an
    // index, then is refused.
    if (inner_ == nullptr) return kGeneralFailure;
    return inner_->Write(data, size);
  }

  ErrorCode Commit() override {
    // Counted before `finished_` is checked, so a repeated Commit takes an index and a log line
    // too.
    const std::uint64_t index = fs_.BeginOperation("Commit", target_);
    if (finished_) return kGeneralFailure;
    // Set before the planned failure is looked up, so no second Commit reaches `inner_`, which may
    // be null by then. A retry has to open a new replacement; its Commit is logged with the same
    // target, so a hold still recognizes it.
    finished_ = true;
    if (const ErrorCode code = fs_.PlannedFailure(index); code != kOk) {
      inner_.reset();
      return code;
    }
    return fs_.AfterEffect(index, inner_->Commit());
  }

 private:
  FaultInjectingFileSystem& fs_;
  std::unique_ptr<OutputFile> inner_;
  std::string target_;
  std::string written_;
  bool finished_ = false;
};

// Numbers the calls on a held directory and on all it opens.
class FaultInjectingFileSystem::HeldDirectory final : public ForwardingDirectory {
 public:
  HeldDirectory(FaultInjectingFileSystem& fs, std::unique_ptr<Directory> target)
      : ForwardingDirectory(std::move(target)), fs_(fs) {}

 private:
  // A held directory keeps no count of its own: its calls take their index from the file system
  // that opened it.
  ErrorCode Around(const ForwardedCall& call, FunctionRef<ErrorCode()> passOn) override {
    return fs_.Around(call, passOn);
  }
  std::unique_ptr<Directory> WrapDirectory(std::unique_ptr<Directory> opened) override {
    return std::make_unique<HeldDirectory>(fs_, std::move(opened));
  }
  std::unique_ptr<InputFile> WrapInput(const std::string& name,
                                       std::unique_ptr<InputFile> opened) override {
    return std::make_unique<Input>(fs_, std::move(opened), name);
  }
  std::unique_ptr<OutputFile> WrapOutput(const std::string& name,
                                         std::unique_ptr<OutputFile> opened) override {
    // A file written directly logs Write and Commit under the same name; a replacement logs its
    // writes under the temporary path.
    return std::make_unique<Output>(fs_, std::move(opened), name, name);
  }
  std::unique_ptr<OutputFile> WrapReplacement(const std::string& name,
                                              std::unique_ptr<OutputFile> opened) override {
    return std::make_unique<Output>(fs_, std::move(opened), name, TemporaryPathFor(name));
  }

  FaultInjectingFileSystem& fs_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& target, ModelHooks hooks)
    : ForwardingFileSystem(target), hooks_(std::move(hooks)) {}

// The hooks keep a reference to `memory` and call it directly, past the numbering, so it must
// outlive the wrapper.
FaultInjectingFileSystem::FaultInjectingFileSystem(MemoryFileSystem& memory)
    : FaultInjectingFileSystem(memory, {.kill = [&memory] { memory.Kill(); },
                                        .powerCut = [&memory] { memory.PowerCut(); },
                                        .restart = [&memory] { memory.Restart(); }}) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

// Takes the next index, logs the call, applies holds, then crashes if this index was chosen. It
// must run before PlannedFailure for the same index, because holds enter their failures here.
std::uint64_t FaultInjectingFileSystem::BeginOperation(std::string_view what,
                                                       std::string_view path) {
  // A dead process takes no further index and logs nothing: the crash reports the index the call
  // would have had.
  if (crashed_) throw SimulatedCrash{operations_};
  const std::uint64_t index = operations_++;
  log_.push_back(std::string(what) + " " + std::string(path));
  // A hold learns which call it is about only when its index comes up: the log line just written
  // becomes the text that repetitions are compared with.
  if (const auto begins = holds_.find(index); begins != holds_.end()) {
    begins->second.operation = log_.back();
  }
  // With HoldAt(5, 32, 2), operation 5 fails with 32, the next operation with the same log line
  // fails too, and the third one passes. A hold that has not begun has an empty text and matches
  // nothing, as each log line holds at least a space. A hold's code replaces one set by FailAt for
  // the same index.
  for (auto& [start, hold] : holds_) {
    if (hold.attempts == 0 || hold.operation != log_.back()) continue;
    failures_[index] = hold.code;
    --hold.attempts;
  }
  // The operation is already counted and logged here, but the wrapped call has not been made. When
  // both plans name this index, the power cut wins.
  if (crashAt_ == index || powerCutAt_ == index) {
    const bool powerCut = powerCutAt_ == index;
    Die(powerCut);
    throw SimulatedCrash{index, powerCut};
  }
  return index;
}

ErrorCode FaultInjectingFileSystem::PlannedFailure(std::uint64_t index) const {
  const auto failure = failures_.find(index);
  return failure == failures_.end() ? kOk : failure->second;
}

// A real failure of the wrapped call is kept; the late one replaces only kOk.
ErrorCode FaultInjectingFileSystem::AfterEffect(std::uint64_t index, ErrorCode code) const {
  if (code != kOk) return code;
  const auto late = lateFailures_.find(index);
  return late == lateFailures_.end() ? kOk : late->second;
}

// The hook runs before BeginOperation throws, so the model already knows of the death when
// unwinding destroys the open files. An empty hook is skipped, and then only later operations are
// stopped.
void FaultInjectingFileSystem::Die(bool powerCut) {
  const std::function<void()>& hook = powerCut ? hooks_.powerCut : hooks_.kill;
  if (hook) hook();
  crashed_ = true;
}

// Unnumbered queries skip BeginOperation altogether, so they still answer after a crash. For the
// others, a planned failure returns without calling `passOn`, which is why nothing changes on
// disk.
ErrorCode FaultInjectingFileSystem::Around(const ForwardedCall& call,
                                           FunctionRef<ErrorCode()> passOn) {
  if (std::ranges::find(kUnnumbered, call.name) != kUnnumbered.end()) return passOn();
  // All arguments that tell calls apart go into the text, such as "a.tmp -> a.dat" for a call with
  // two paths, because holds recognize a repetition by it.
  std::string described(call.path);
  if (call.suffix) described += "*" + std::string(*call.suffix);
  if (call.to) described += " -> " + std::string(*call.to);
  const std::uint64_t index = BeginOperation(call.name, described);
  if (const ErrorCode code = PlannedFailure(index); code != kOk) return code;
  return AfterEffect(index, passOn());
}

ErrorCode FaultInjectingFileSystem::OpenDirectory(const std::string& path,
                                                  std::unique_ptr<Directory>& out) {
  const ErrorCode code = ForwardingFileSystem::OpenDirectory(path, out);
  // Tests `out` rather than the code: a failure planned after the effect can come back with the
  // directory open, and its calls are to be numbered as well.
  if (out != nullptr) out = std::make_unique<HeldDirectory>(*this, std::move(out));
  return code;
}

ErrorCode FaultInjectingFileSystem::OpenInput(const std::string& path,
                                              std::unique_ptr<InputFile>& out) {
  const ErrorCode code = ForwardingFileSystem::OpenInput(path, out);
  if (out != nullptr) out = std::make_unique<Input>(*this, std::move(out), path);
  return code;
}

ErrorCode FaultInjectingFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                                    std::unique_ptr<OutputFile>& out) {
  const ErrorCode code = ForwardingFileSystem::OpenReplacement(path, durability, out);
  if (out != nullptr)
    out = std::make_unique<Output>(*this, std::move(out), path, TemporaryPathFor(path));
  return code;
}

// After GrantRetries(2), retries 1 and 2 of a brief hold are granted and retry 3 is refused.
// GrantRetries(0) refuses them all, which differs from never calling it. Only pauses granted here
// are counted, not those the wrapped file system answers.
bool FaultInjectingFileSystem::PauseBeforeRetry(ErrorCode code, unsigned retry) {
  if (!grantedRetries_) return Target().PauseBeforeRetry(code, retry);
  if (!MayBeBriefHold(code) || retry > *grantedRetries_) return false;
  ++pauses_;
  return true;
}

std::uint64_t FaultInjectingFileSystem::OperationCount() const { return operations_; }

const std::vector<std::string>& FaultInjectingFileSystem::OperationLog() const { return log_; }

// An index already passed has no effect, since indexes do not repeat before Revive, which also
// clears the plan.
void FaultInjectingFileSystem::FailAt(std::uint64_t index, ErrorCode code) {
  failures_[index] = code;
}

void FaultInjectingFileSystem::CrashAt(std::uint64_t index) { crashAt_ = index; }

void FaultInjectingFileSystem::FailAfterEffectAt(std::uint64_t index, ErrorCode code) {
  lateFailures_[index] = code;
}

void FaultInjectingFileSystem::HoldAt(std::uint64_t index, ErrorCode code, unsigned attempts) {
  holds_[index] = {{}, code, attempts};
}

void FaultInjectingFileSystem::GrantRetries(unsigned retries) { grantedRetries_ = retries; }

unsigned FaultInjectingFileSystem::PauseCount() const { return pauses_; }

void FaultInjectingFileSystem::PowerCutAt(std::uint64_t index) { powerCutAt_ = index; }

// Unlike PowerCutAt this does not throw; the next numbered operation does.
void FaultInjectingFileSystem::PowerCut() { Die(/*powerCut=*/true); }

// Numbering starts again at 0, so faults for the new life must be planned after this call. Granted
// retries and the pause count carry over.
void FaultInjectingFileSystem::Revive() {
  crashed_ = false;
  crashAt_.reset();
  powerCutAt_.reset();
  failures_.clear();
  lateFailures_.clear();
  holds_.clear();
  operations_ = 0;
  log_.clear();
  if (hooks_.restart) hooks_.restart();
}

bool FaultInjectingFileSystem::Crashed() const { return crashed_; }

}  // namespace o2t
