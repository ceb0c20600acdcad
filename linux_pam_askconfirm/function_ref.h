// A non-owning reference to a callable, for questions asked during one call:
// no allocation, nothing that can throw.
#ifndef TERVANAUTH_FUNCTION_REF_H
#define TERVANAUTH_FUNCTION_REF_H

#include <memory>
#include <type_traits>

namespace tervanauth
{

template <typename Signature> class FunctionRef;
template <typename Result, typename... Args> class FunctionRef<Result(Args...)>
{
  public:
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, FunctionRef>>>
    FunctionRef(Callable &&callable) // NOLINT(google-explicit-constructor)
        : object_(const_cast<void *>(static_cast<const void *>(std::addressof(callable)))),
          call_([](void *object, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable> *>(object))(args...);
          })
    {
    }
    Result operator()(Args... args) const { return call_(object_, args...); }

  private:
    void *object_;
    Result (*call_)(void *, Args...);
};

} // namespace tervanauth

#endif
