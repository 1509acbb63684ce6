// The SIGBUS handler behind MappingGuard, and its registry of mappings.
#include "platform/posix/MappingGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace o2t {
namespace {

// The mappings being watched. A signal handler can find them only through
// state of the process, so this registry is global; it is lock-free
// (atomics only), since the handler may interrupt a thread in the middle of
// registering or releasing a mapping.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while the slot is not in use
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A run maps one table at a time, a few at most: the rest are read.
constexpr std::size_t kSlots = 64;
std::array<Slot, kSlots> slots;

// Set once, before the handler is installed; only read afterwards.
struct sigaction previousAction {};
std::uintptr_t pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // si_code > 0: a fault of the process itself, not a signal sent by kill.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
      const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) {
        continue;
      }
      // Line feeds in place of the lost page; the read that faulted is made
      // again on return and finds them. (Zeros would let a scan for the end
      // of a cell run on over the rest of the mapping, cell after cell.)
      void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
      if (::mmap(page, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED) {
        break;
      }
      char* bytes = static_cast<char*>(page);
      for (std::uintptr_t i = 0; i < pageSize; ++i) bytes[i] = kLostByte;
      ::mprotect(page, pageSize, PROT_READ);
      slot.damaged.store(true, std::memory_order_release);
      errno = savedErrno;
      return;
    }
  }
  // Not ours: whatever SIGBUS did before. A fault happens again on return
  // and meets that action; a signal sent by kill is raised again.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
             previousAction.sa_handler != nullptr) {
    previousAction.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
  }
  errno = savedErrno;
}

bool InstallHandler() {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size > 0) pageSize = static_cast<std::uintptr_t>(size);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

}  // namespace

MappingGuard::MappingGuard(const void* data, std::size_t size) {
  static const bool installed = InstallHandler();
  if (!installed || size == 0) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      continue;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    slots[i].damaged.store(false, std::memory_order_relaxed);
    slots[i].end.store(begin + size, std::memory_order_release);
    slots[i].begin.store(begin, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

MappingGuard::~MappingGuard() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.begin.store(0, std::memory_order_release);
  slot.end.store(0, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}

bool MappingGuard::Damaged() const {
  return slot_ >= 0 &&
         slots[static_cast<std::size_t>(slot_)].damaged.load(std::memory_order_acquire);
}

}  // namespace o2t
