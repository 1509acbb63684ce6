// Arbitrary bytes as a commit journal: they read as a journal or raise
// EInOutError, never worse; a journal read and written back reads back the
// same. Entries made of arbitrary bytes go through a write and a read
// unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/Journal.h"
#include "platform/InOutError.h"
#include "platform/memory/MemoryFileSystem.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr const char* kRead = "C:\\DBF\\read.o2t";
constexpr const char* kWritten = "C:\\DBF\\written.o2t";

void CheckWrittenReadsBack(o2t::MemoryFileSystem& fs,
                           const std::vector<o2t::CommitEntry>& entries) {
  o2t::WriteJournal(fs, kWritten, entries);
  std::vector<o2t::CommitEntry> again;
  O2T_FUZZ_CHECK(o2t::ReadJournal(fs, kWritten, again));
  O2T_FUZZ_CHECK(again == entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  o2t::MemoryFileSystem fs;
  fs.AddDirectory("C:\\DBF");
  if (size > 0 && data[0] == 0xFF) {
    // Entries built from the input.
    FuzzedDataProvider input(data + 1, size - 1);
    std::vector<o2t::CommitEntry> entries;
    while (input.remaining_bytes() > 0) {
      o2t::CommitEntry entry;
      entry.staged = input.ConsumeRandomLengthString(64);
      entry.original = input.ConsumeRandomLengthString(64);
      if (input.ConsumeBool()) {
        entry.print = o2t::CommitEntry::Print{input.ConsumeIntegral<std::uint64_t>(),
                                              input.ConsumeIntegral<std::uint64_t>()};
      }
      entries.push_back(std::move(entry));
    }
    CheckWrittenReadsBack(fs, entries);
    return 0;
  }
  fs.AddFile(kRead, std::string(reinterpret_cast<const char*>(data), size));
  std::vector<o2t::CommitEntry> entries;
  try {
    O2T_FUZZ_CHECK(o2t::ReadJournal(fs, kRead, entries));
  } catch (const o2t::EInOutError&) {
    return 0;
  }
  CheckWrittenReadsBack(fs, entries);
  return 0;
}
