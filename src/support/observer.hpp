#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#include "support/result.hpp"

namespace merivane {

template <class Signature>
class Observer;

// A member of a struct of calls that is told something happened (`on_moved`, `on_event`). Nobody
// listening is a valid state: an empty observer is skipped when called (one that answers a
// Result answers success), and the check of a whole struct of calls passes it over. Every other
// member of such a struct is a plain std::function that must be set.
template <class R, class... Args>
class Observer<R(Args...)> {
    static_assert(std::is_void_v<R> || std::is_same_v<R, Result<>>, "an observer answers nothing or a Result<>");

public:
    // Told that nothing may be left empty by the whole-struct check.
    static constexpr bool may_be_empty = true;

    Observer() = default;
    Observer(std::nullptr_t) {}
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Observer> && std::constructible_from<std::function<R(Args...)>, F>)
    Observer(F&& f) : call_(std::forward<F>(f)) {}

    R operator()(Args... args) const {
        if (call_) return call_(std::forward<Args>(args)...);
        return R();
    }
    explicit operator bool() const { return static_cast<bool>(call_); }

private:
    std::function<R(Args...)> call_;
};

} // namespace merivane
