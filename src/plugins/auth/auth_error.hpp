#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::auth {

// The classified failure of sign-in and of the credential checks of sync. The kind is a layer of
// the error value that adds no text: the value renders as the wrapped error's chain, and the kind
// stays readable when outer messages are added around it.
enum class AuthErrorKind { Transient, InvalidSession, CredentialStoreUnavailable, Fatal };

std::string_view auth_error_kind_name(AuthErrorKind kind);

// `inner` marked with `kind`; its first cause is `inner`.
Error auth_error(AuthErrorKind kind, Error inner);
inline Error auth_error(AuthErrorKind kind, std::string message) { return auth_error(kind, Error(std::move(message))); }
inline std::unexpected<Error> auth_fail(AuthErrorKind kind, std::string message) {
    return std::unexpected(auth_error(kind, std::move(message)));
}
inline std::unexpected<Error> auth_fail(AuthErrorKind kind, std::string message, Error cause) {
    return std::unexpected(auth_error(kind, Error::wrap(std::move(message), std::move(cause))));
}

// The outermost sign-in kind of the error, through any outer messages; none for an unmarked one.
std::optional<AuthErrorKind> auth_error_kind(const Error& error);
inline bool has_auth_kind(const Error& error, AuthErrorKind kind) { return auth_error_kind(error) == kind; }

// The diagnostic form: "Kind(Error { message: .., cause: .. })" for a marked error, the plain
// diagnostic of the error otherwise; `pretty` puts the wrapped error on its own indented line.
std::string auth_error_debug(const Error& error, bool pretty = false);

} // namespace merivane::auth
