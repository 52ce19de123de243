/*
 * Attaches a sign-in failure kind to an error as an extra layer and finds it again by walking the
 * cause chain. A kind is recognised by the address of its entry in one table, not by its text.
 */
#include "plugins/auth/auth_error.hpp"

#include <array>

#include <fmt/format.h>

namespace merivane::auth {

namespace {

// The entries stand in the order of AuthErrorKind, because the enum value is the index in both
// directions.
constexpr std::array<ErrorMark, 4> kMarks{ErrorMark{"Transient"}, ErrorMark{"InvalidSession"},
                                          ErrorMark{"CredentialStoreUnavailable"}, ErrorMark{"Fatal"}};

std::optional<AuthErrorKind> kind_of_mark(const ErrorMark* mark) {
    for (std::size_t i = 0; i < kMarks.size(); ++i)
        if (mark == &kMarks[i]) return static_cast<AuthErrorKind>(i);
    return std::nullopt;
}

// Recurses from the outer layer to the innermost cause. Transient around an error "x" gives:
// Transient(Error { message: "x" }).
std::string plain_debug(const Error* e) {
    if (!e) return "None";
    if (auto kind = kind_of_mark(e->mark())) return fmt::format("{}({})", auth_error_kind_name(*kind), plain_debug(e->cause()));
    if (e->mark()) return plain_debug(e->cause()); // another area's kind adds no text
    if (!e->cause()) return fmt::format("Error {{ message: {:?} }}", e->message());
    return fmt::format("Error {{ message: {:?}, cause: {} }}", e->message(), plain_debug(e->cause()));
}

} // namespace

std::string_view auth_error_kind_name(AuthErrorKind kind) { return kMarks[static_cast<std::size_t>(kind)].name; }

Error auth_error(AuthErrorKind kind, Error inner) { return Error::marked(kMarks[static_cast<std::size_t>(kind)], std::move(inner)); }

std::optional<AuthErrorKind> auth_error_kind(const Error& error) {
    // Starts at the outside, so with nested kinds the outer one wins.
    for (const Error* e = &error; e; e = e->cause())
        if (auto kind = kind_of_mark(e->mark())) return kind;
    return std::nullopt;
}

std::string auth_error_debug(const Error& error, bool pretty) {
    auto kind = kind_of_mark(error.mark());
    // Only a mark on the outermost layer gets the multi-line form; a kind below an added message
    // is printed on one line.
    if (!kind || !pretty) return plain_debug(&error);
    return fmt::format("{}(\n    {},\n)", auth_error_kind_name(*kind), plain_debug(error.cause()));
}

} // namespace merivane::auth
