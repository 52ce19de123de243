/*
 * Checks how an auth error carries its kind: invisible in the rendered text, still found when more
 * context is wrapped around it, and spelled out only in the diagnostic form.
 */
#include <gtest/gtest.h>

#include "plugins/auth/auth_error.hpp"

namespace merivane::auth {
namespace {

TEST(AuthErrorTest, KindAddsNoTextAndStaysReadableThroughOuterMessages) {
    auto fatal = auth_error(AuthErrorKind::Fatal, "OAuth issuer must use https://");
    EXPECT_EQ(fatal.render(), "OAuth issuer must use https://");
    EXPECT_EQ(auth_error_kind(fatal), AuthErrorKind::Fatal);

    auto store = auth_error(AuthErrorKind::CredentialStoreUnavailable,
                            Error::wrap("failed to read auth tokens from keyring", Error("disk error")));
    EXPECT_EQ(store.render(), "failed to read auth tokens from keyring: disk error");

    auto outer = Error::wrap("failed to load active auth tokens", store);
    EXPECT_EQ(outer.render(), "failed to load active auth tokens: failed to read auth tokens from keyring: disk error");
    // The kind was set one level below outer, so the lookup has to go down the chain of causes to
    // find it.
    EXPECT_EQ(auth_error_kind(outer), AuthErrorKind::CredentialStoreUnavailable);

    // A chain without a kind gives nullopt, not a default kind.
    EXPECT_EQ(auth_error_kind(Error::wrap("plain", Error("cause"))), std::nullopt);
}

TEST(AuthErrorTest, FirstCauseIsTheWrappedError) {
    auto invalid = auth_error(AuthErrorKind::InvalidSession, "Auth tokens are missing");
    // The error that carries the kind sits on top and the given message is its first cause,
    // although render() prints the message alone.
    ASSERT_NE(invalid.cause(), nullptr);
    EXPECT_EQ(invalid.cause()->message(), "Auth tokens are missing");
}

TEST(AuthErrorTest, KindNamesAndDiagnosticForm) {
    EXPECT_EQ(auth_error_kind_name(AuthErrorKind::Transient), "Transient");
    EXPECT_EQ(auth_error_kind_name(AuthErrorKind::InvalidSession), "InvalidSession");
    EXPECT_EQ(auth_error_kind_name(AuthErrorKind::CredentialStoreUnavailable), "CredentialStoreUnavailable");
    EXPECT_EQ(auth_error_kind_name(AuthErrorKind::Fatal), "Fatal");

    auto transient = auth_error(AuthErrorKind::Transient, "Auth identity is not available for sync");
    auto debug = auth_error_debug(transient);
    EXPECT_TRUE(debug.starts_with("Transient(")) << debug;
    EXPECT_TRUE(debug.ends_with(")")) << debug;
    EXPECT_NE(debug.find("Auth identity is not available for sync"), std::string::npos);
    auto pretty = auth_error_debug(transient, true);
    // The pretty form puts the content on its own line, indented by four spaces and followed by a
    // comma; the compact form stays between the brackets.
    EXPECT_TRUE(pretty.starts_with("Transient(\n    ")) << pretty;
    EXPECT_TRUE(pretty.ends_with(",\n)")) << pretty;
}

} // namespace
} // namespace merivane::auth
