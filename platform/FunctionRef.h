// A callable passed by reference, for a call that runs before the callee returns.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace o2t {

template <typename Signature>
class FunctionRef;

// Refers to a callable without owning or copying it, and never allocates:
// the callable must outlive the FunctionRef, as a lambda passed as an
// argument outlives the call it is passed to.
template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <typename Callable, typename = std::enable_if_t<
                                   !std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
                                   std::is_invocable_r_v<Result, Callable&, Args...>>>
  FunctionRef(Callable&& callable)  // implicit: a lambda passed as the argument converts
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        invoke_([](void* referred, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable>*>(referred))(
              std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return invoke_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  Result (*invoke_)(void*, Args...);
};

}  // namespace o2t
