#pragma once

#include <concepts>
#include <functional>
#include <utility>

namespace merivane {

template <class Signature>
class Observer;

// A member of a struct of calls that is told something happened (`on_moved`, `on_event`). Nobody
// listening is a valid state: an empty observer is skipped when called, and the check of a whole
// struct of calls passes it over. Every other member of such a struct is a plain std::function
// that must be set.
template <class... Args>
class Observer<void(Args...)> {
public:
    // Told that nothing may be left empty by the whole-struct check.
    static constexpr bool may_be_empty = true;

    Observer() = default;
    Observer(std::nullptr_t) {}
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Observer> && std::constructible_from<std::function<void(Args...)>, F>)
    Observer(F&& f) : call_(std::forward<F>(f)) {}

    void operator()(Args... args) const {
        if (call_) call_(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return static_cast<bool>(call_); }

private:
    std::function<void(Args...)> call_;
};

} // namespace merivane
