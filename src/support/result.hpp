#pragma once

#include <expected>
#include <utility>

#include "support/error.hpp"
#include "support/panic.hpp"

namespace merivane {

// std::expected with the program's Error (or a layer's own failure type, as http::HttpResult),
// and marked so that a dropped one does not compile: a result left unread on purpose is cast to
// void, with the reason beside it.
template <class T = void, class E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
public:
    using Base = std::expected<T, E>;
    using Base::Base;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

} // namespace merivane

// Evaluates a Result-returning expression; on error returns that error from the enclosing
// function (which must return a std::expected whose error type accepts it), else yields the value.
#define TRY(expr)                                                                 \
    ({                                                                            \
        auto _try_result = (expr);                                                \
        if (!_try_result.has_value()) [[unlikely]]                                \
            return std::unexpected(std::move(_try_result).error());               \
        ::merivane::detail::take_value(std::move(_try_result));                   \
    })

// Evaluates an expression that cannot fail here; a failure is a broken invariant.
#define MUST(expr)                                                                \
    ({                                                                            \
        auto _must_result = (expr);                                               \
        if (!_must_result.has_value()) [[unlikely]]                               \
            ::merivane::panic(std::string("MUST failed: " #expr ": ") +           \
                              ::merivane::detail::describe(_must_result.error())); \
        ::merivane::detail::take_value(std::move(_must_result));                  \
    })

namespace merivane::detail {
template <class T, class E>
T take_value(std::expected<T, E>&& r) { return std::move(*r); }
template <class E>
void take_value(std::expected<void, E>&&) {}
inline std::string describe(const Error& e) { return e.render(); }
template <class E>
std::string describe(const E& e) { return fmt::format("{}", e); }
} // namespace merivane::detail
