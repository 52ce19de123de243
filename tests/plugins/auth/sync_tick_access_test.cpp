/*
 * Checks what a sync tick gets when it asks the auth state for access: a token with its user id,
 * or an end with a status and an error. Each test signs in through the real commands against a
 * scripted provider, then may overwrite the session with seed to choose its expiry or status.
 * Counting token requests at the provider shows whether a refresh took place.
 */
#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/sync_tick_access.hpp"

namespace merivane::auth::testing {
namespace {

using commands::ports::SyncAccess;
using commands::ports::SyncTickEnd;

class SyncTickAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_root("sync-tick");
        provider = std::make_unique<ScriptedProvider>();
        app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = provider->issuer()});
        ASSERT_TRUE(app->app().call("auth_init").has_value());
    }
    void TearDown() override {
        app.reset();
        provider.reset();
        fs::remove_all(root);
    }
    // Runs one whole sign-in and returns the stored record. It waits without counting earlier flow
    // events, so it is meant to be called once per test.
    TokenData sign_in() {
        auto started = app->app().call("auth_start_login").value();
        std::string url = started["authorizeUrl"];
        provider->expect_authorization(param(url, "nonce"), param(url, "code_challenge"));
        browser_get(param(url, "redirect_uri") + "/?code=c&state=" + param(url, "state"));
        auto event = app->wait_event("auth-login-flow-event");
        EXPECT_TRUE(event && (*event)["status"] == "completed");
        return app->stored_tokens().value_or(TokenData{});
    }
    // Puts a session straight into the running app's state, so a test gets an expiry or status
    // that a normal sign-in would not produce.
    void seed(const TokenData& tokens, AuthSessionStatus status = AuthSessionStatus::Authenticated) {
        app->state().with_fields([&](AuthFields& f) {
            auth_state_set_session(f, tokens, AuthSession{status, kSubject, tokens.email});
        });
    }

    fs::path root;
    std::unique_ptr<ScriptedProvider> provider;
    std::unique_ptr<AuthApp> app;
};

TEST_F(SyncTickAccessTest, FreshTokenIsGivenWithoutRefresh) {
    auto tokens = sign_in();
    // Taken after the sign-in, which makes a token request of its own; only the difference
    // matters.
    const auto token_requests = provider->peer().count("/token");
    auto outcome = sync_tick_access(app->state(), kSubject);
    ASSERT_TRUE(std::holds_alternative<SyncAccess>(outcome));
    EXPECT_EQ(std::get<SyncAccess>(outcome).access_token, tokens.access_token);
    EXPECT_EQ(std::get<SyncAccess>(outcome).user_id, kSubject);
    EXPECT_EQ(provider->peer().count("/token"), token_requests);
}

TEST_F(SyncTickAccessTest, DueTokenIsRefreshedFirst) {
    auto tokens = sign_in();
    // Still valid for 10 s, yet close enough to expiry that the tick must refresh before handing
    // out a token.
    tokens.expires_at = unix_now() + 10;
    seed(tokens);
    const auto token_requests = provider->peer().count("/token");
    auto outcome = sync_tick_access(app->state(), kSubject);
    // The streamed text is evaluated only when the assertion fails, which is when the outcome does
    // hold a SyncTickEnd.
    ASSERT_TRUE(std::holds_alternative<SyncAccess>(outcome)) << std::get<SyncTickEnd>(outcome).error.render();
    EXPECT_EQ(provider->peer().count("/token"), token_requests + 1);
    // The token handed out must be the one in the store, so the refreshed record is saved by the
    // time the tick gets access.
    EXPECT_EQ(std::get<SyncAccess>(outcome).access_token, app->stored_tokens()->access_token);
}

TEST_F(SyncTickAccessTest, SignInThatCannotGiveAccessEndsTheTick) {
    auto tokens = sign_in();
    // Another user owns the database.
    auto other = sync_tick_access(app->state(), "22222222-2222-4222-8222-222222222222");
    ASSERT_TRUE(std::holds_alternative<SyncTickEnd>(other));
    EXPECT_EQ(std::get<SyncTickEnd>(other).status, SyncTickEnd::Status::terminal_failure);
    EXPECT_EQ(std::get<SyncTickEnd>(other).error.render(), "Auth user does not match DB user");

    // An offline session is not an identity for sync: the tick is aborted.
    seed(tokens, AuthSessionStatus::AuthOffline);
    // The tokens are the same unexpired ones as above; only the offline status stops the tick.
    auto offline = sync_tick_access(app->state(), kSubject);
    ASSERT_TRUE(std::holds_alternative<SyncTickEnd>(offline));
    EXPECT_EQ(std::get<SyncTickEnd>(offline).status, SyncTickEnd::Status::aborted);
    EXPECT_EQ(std::get<SyncTickEnd>(offline).error.render(), "Auth identity is not available for sync");

    // A refresh the provider refuses clears the session: the current user is not restored.
    tokens.expires_at = unix_now();
    seed(tokens);
    provider->script([](ProviderScript& p) { p.token_error = "invalid_grant"; });
    auto refused = sync_tick_access(app->state(), kSubject);
    ASSERT_TRUE(std::holds_alternative<SyncTickEnd>(refused));
    EXPECT_EQ(std::get<SyncTickEnd>(refused).status, SyncTickEnd::Status::aborted);
    EXPECT_EQ(auth_get_session(app->state()).status, AuthSessionStatus::Unauthenticated);
}

} // namespace
} // namespace merivane::auth::testing
