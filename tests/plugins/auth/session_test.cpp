/*
 * Drives the auth plugin both through app commands and through direct calls such as
 * auth_refresh_tokens() and fetch_userinfo(), while a scripted provider changes its answers
 * between steps. sign_in() plays a whole browser sign-in; seed() skips that and puts a record
 * straight into the state. The generation that seed() returns ties later work to that session, and
 * tests compare it to show that failed or stale work changed nothing. Some tests replace the app
 * over the same root to see what a new start makes of the stored record. Events and revocation can
 * come after the call that causes them, so tests wait or poll for them.
 */
#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/logout.hpp"
#include "plugins/auth/refresh.hpp"
#include "plugins/auth/userinfo.hpp"
#include "testing/log_capture.hpp"

namespace merivane::auth::testing {
namespace {

using merivane::testing::poll_until;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_root("session");
        // The provider comes first because the app's options need its issuer, which holds a port
        // known only once the peer runs.
        provider = std::make_unique<ScriptedProvider>();
        app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = provider->issuer()});
        ASSERT_TRUE(app->app().call("auth_init").has_value());
    }
    void TearDown() override {
        app.reset();
        provider.reset();
        fs::remove_all(root);
    }

    // A signed-in session through the scripted provider; answers the stored record.
    TokenData sign_in() {
        auto started = app->app().call("auth_start_login").value();
        std::string url = started["authorizeUrl"];
        // The nonce and challenge must be in place before the callback below, since that callback
        // leads to the code exchange that uses them.
        provider->expect_authorization(param(url, "nonce"), param(url, "code_challenge"));
        // Counting first keeps an earlier sign-in's event from being taken for this one: with one
        // event already there, the wait is for the second.
        auto before = app->events_named("auth-login-flow-event").size();
        // The scripted provider accepts any code that is not empty, so "c" is enough; the state
        // has to be the real one.
        browser_get(param(url, "redirect_uri") + "/?code=c&state=" + param(url, "state"));
        auto event = app->wait_event("auth-login-flow-event", before + 1);
        EXPECT_TRUE(event && (*event)["status"] == "completed") << (event ? event->dump() : "no event");
        return app->stored_tokens().value_or(TokenData{});
    }
    // Puts `tokens` in place as the authenticated session; answers the new generation.
    std::uint64_t seed(const TokenData& tokens) {
        // Setting the session and reading its generation happen in one with_fields call, so the
        // number belongs to exactly this session.
        return app->state().with_fields([&](AuthFields& f) {
            auth_state_set_session(f, tokens, AuthSession{AuthSessionStatus::Authenticated, kSubject, tokens.email});
            return f.generation;
        });
    }
    Result<AuthActivation> refresh(const TokenData& tokens) {
        // The seeded generation is the current one, so the refresh is not stale. The refresh lock
        // is taken after seeding and held until auth_refresh_tokens() has returned.
        auto generation = seed(tokens);
        auto guard = app->state().refresh_lock().lock();
        return auth_refresh_tokens(app->state(), generation, tokens);
    }

    fs::path root;
    std::unique_ptr<ScriptedProvider> provider;
    std::unique_ptr<AuthApp> app;
};

TEST_F(SessionTest, CancelDuringTheSaveUndoesTheStaleWrite) {
    // Signed out: the cancelled sign-in leaves no credentials and a durable logout.
    auto started = app->app().call("auth_start_login").value();
    std::string url = started["authorizeUrl"], login_id = started["loginId"];
    provider->expect_authorization(param(url, "nonce"), param(url, "code_challenge"));
    // The sign-in is cancelled from inside the store's next write, which is the save of its
    // tokens. That is the moment when a cancelled flow could still leave credentials behind.
    app->store().on_next_write([&] { app->app().call("auth_cancel_login", {{"input", {{"loginId", login_id}}}}); });
    browser_get(param(url, "redirect_uri") + "/?code=c&state=" + param(url, "state"));
    ASSERT_TRUE(app->wait_event("auth-login-flow-event").has_value());
    // The event can arrive before the write has been undone, so both the marker and the empty
    // store are polled for.
    EXPECT_TRUE(poll_until([&] { return fs::exists(app->marker()) && !app->stored_tokens().has_value(); }));
    auto flows = app->events_named("auth-login-flow-event");
    // Exactly one event is allowed: the flow must not report "completed" after it has reported
    // "cancelled".
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]["status"], "cancelled");
    EXPECT_FALSE(app->stored_tokens().has_value());
    EXPECT_EQ(app->app().call("auth_get_session").value()["session"]["status"], "unauthenticated");

    // Signed in: the record of the standing session is written back.
    auto first = sign_in();
    auto again = app->app().call("auth_start_login").value();
    url = again["authorizeUrl"];
    login_id = again["loginId"];
    provider->expect_authorization(param(url, "nonce"), param(url, "code_challenge"));
    // The flag is atomic because the hook may run on another thread. It is needed because the
    // store already equals first before the second sign-in writes, so the poll could otherwise
    // pass too early.
    std::atomic<bool> hooked{false};
    app->store().on_next_write([&] {
        app->app().call("auth_cancel_login", {{"input", {{"loginId", login_id}}}});
        hooked = true;
    });
    browser_get(param(url, "redirect_uri") + "/?code=c&state=" + param(url, "state"));
    ASSERT_TRUE(poll_until([&] { return hooked.load() && app->stored_tokens() == first; }));
    EXPECT_EQ(app->app().call("auth_get_session").value()["session"]["status"], "authenticated");
    // The tokens in memory are compared too, since the cancelled flow could have replaced them
    // even with the store restored.
    EXPECT_EQ(app->state().with_fields([](AuthFields& f) { return f.tokens; }), first);
}

TEST_F(SessionTest, RefreshRulesAndFailures) {
    auto stored = sign_in();
    stored.expires_at = unix_now() + 5;
    // The sign-in has already made a token request, so later checks compare with this count and
    // not with zero.
    auto token_requests = provider->peer().count("/token");

    auto blank = stored;
    // A string of spaces is present but blank, so a mere check for a value would let it through to
    // the provider.
    blank.refresh_token = "   ";
    auto missing = refresh(blank);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "Refresh token is missing");
    EXPECT_EQ(auth_error_kind(missing.error()), AuthErrorKind::InvalidSession);
    EXPECT_EQ(provider->peer().count("/token"), token_requests) << "no request for a blank refresh token";

    // No expires_in and no new refresh token: 900 s, and the stored refresh token stays.
    provider->script([](ProviderScript& p) {
        p.expires_in.reset();
        // Rotation stays off for the rest of this test. The same refresh token therefore stays
        // live, and the later steps can use it again.
        p.rotate_refresh_token = false;
    });
    auto kept = refresh(stored);
    ASSERT_TRUE(kept) << kept.error().render();
    auto saved = app->stored_tokens().value();
    EXPECT_EQ(saved.refresh_token, stored.refresh_token);
    // The two-second tolerance covers clock ticks between the refresh and this line.
    EXPECT_NEAR(static_cast<double>(saved.expires_at), static_cast<double>(unix_now() + 900), 2.0);
    EXPECT_EQ(saved.user_id, kSubject);
    EXPECT_EQ(saved.id_token_nonce, stored.id_token_nonce);
    // The successful refresh hands back a guard, which is released before the next refresh() seeds
    // the state again.
    kept->guard.release();

    // A nonce in the refreshed ID token when the record has none.
    auto without_nonce = saved;
    // Without a nonce in the record there is nothing to compare the provider's nonce with, so the
    // refresh has to be refused instead of the nonce being ignored.
    without_nonce.id_token_nonce.reset();
    without_nonce.expires_at = unix_now();
    provider->script([](ProviderScript& p) { p.refresh_nonce = "unexpected"; });
    auto nonce = refresh(without_nonce);
    ASSERT_FALSE(nonce);
    EXPECT_EQ(nonce.error().render(), "failed to verify refreshed OIDC ID token: refresh ID token contains an unverifiable nonce");

    // The provider rotated its keys: one extra discovery and the refresh completes.
    provider->script([](ProviderScript& p) { p.refresh_nonce.reset(); });
    // Tokens are now signed with key-1, while the keys fetched during the sign-in hold key-0. The
    // discovery count is taken just before the refresh, so the one extra request belongs to it.
    provider->rotate_key();
    auto discoveries = provider->peer().count("/.well-known/openid-configuration");
    auto rotated = refresh(without_nonce);
    EXPECT_TRUE(rotated) << rotated.error().render();
    EXPECT_EQ(provider->peer().count("/.well-known/openid-configuration"), discoveries + 1);
    if (rotated) rotated->guard.release();

    // Another subject.
    provider->script([](ProviderScript& p) { p.subject = "11111111-1111-4111-8111-111111111111"; });
    auto mismatch = refresh(without_nonce);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().render(), "refreshed OIDC ID token subject mismatch");
    EXPECT_EQ(auth_error_kind(mismatch.error()), AuthErrorKind::InvalidSession);

    // A store failure keeps the previous record and generation.
    provider->script([](ProviderScript& p) { p.subject = kSubject; });
    // The steps of refresh() are written out here because the test needs the generation
    // afterwards, and the store failure has to be set between seeding and refreshing.
    auto generation = seed(without_nonce);
    app->store().fail_next("keyring locked");
    auto guard = app->state().refresh_lock().lock();
    auto failed = auth_refresh_tokens(app->state(), generation, without_nonce);
    ASSERT_FALSE(failed);
    EXPECT_EQ(auth_error_kind(failed.error()), AuthErrorKind::CredentialStoreUnavailable);
    // An unchanged generation shows that the refreshed tokens were not activated when they could
    // not be saved.
    EXPECT_EQ(app->state().with_fields([](AuthFields& f) { return f.generation; }), generation);
}

TEST_F(SessionTest, UserInfoAnswers) {
    merivane::testing::LogCapture log;
    auto stored = sign_in();
    // A 503 counts as a passing outage, so the session goes offline with its tokens unchanged. The
    // 404 further down is fatal instead.
    provider->script([](ProviderScript& p) { p.userinfo_status = 503; });
    auto offline = fetch_userinfo(app->state(), stored).value();
    EXPECT_EQ(offline.session.status, AuthSessionStatus::AuthOffline);
    EXPECT_EQ(offline.tokens, stored);
    EXPECT_TRUE(log.contains("[auth] userinfo is unavailable; using auth-offline: failed to fetch OIDC userinfo"));

    provider->script([](ProviderScript& p) { p.userinfo_status = 404; });
    auto fatal = fetch_userinfo(app->state(), stored);
    ASSERT_FALSE(fatal);
    EXPECT_EQ(auth_error_kind(fatal.error()), AuthErrorKind::Fatal);

    provider->script([](ProviderScript& p) {
        p.userinfo_status = 200;
        // When the answer has no email, tokens and session both end up without one; the stored
        // record is no fallback.
        p.userinfo_email.reset();
    });
    auto no_email = fetch_userinfo(app->state(), stored).value();
    EXPECT_EQ(no_email.tokens.email, std::nullopt);
    EXPECT_EQ(no_email.session.email, std::nullopt);

    auto bad_owner = stored;
    // With the ID token's subject removed, user_id is what is left to name the owner, and it is
    // not a UUID.
    bad_owner.id_token_sub.reset();
    bad_owner.user_id = "not-a-uuid";
    auto requests = provider->peer().count("/me");
    // rfind with position 0 tests for a prefix, so the rest of the message may vary. The unchanged
    // request count then shows that the owner is checked before the provider is contacted.
    EXPECT_EQ(fetch_userinfo(app->state(), bad_owner).error().render().rfind("Auth token owner must be a UUID", 0), 0u);
    EXPECT_EQ(provider->peer().count("/me"), requests);
}

TEST_F(SessionTest, LogoutWithoutRevocationEndpointAndStaleDeactivation) {
    merivane::testing::LogCapture log;
    sign_in();
    provider->script([](ProviderScript& p) { p.revocation_endpoint = false; });
    // A fresh configuration, so the provider is discovered again without the endpoint.
    app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = provider->issuer()});
    ASSERT_EQ(app->app().call("auth_init").value()["session"]["status"], "authenticated");
    EXPECT_EQ(app->app().call("auth_logout").value()["session"]["status"], "unauthenticated");
    // The logout has already succeeded locally by now. The missing endpoint shows up only in the
    // log, at some point after the answer, hence the poll.
    EXPECT_TRUE(poll_until([&] {
        return log.contains("[auth] token revocation failed after local logout: OIDC revocation endpoint is not configured");
    }));

    auto generation = app->state().with_fields([](AuthFields& f) { return f.generation; });
    // The logout wrote this marker; with it removed, a marker found after the next call could only
    // come from that call.
    fs::remove(app->marker());
    // generation - 1 stands for a decision made about an earlier session. It must not touch the
    // current one, so the call returns no session and the generation stays the same.
    EXPECT_FALSE(deactivate_invalid_session(app->state(), generation - 1).has_value());
    EXPECT_FALSE(fs::exists(app->marker())) << "a stale deactivation writes nothing";
    EXPECT_EQ(app->state().with_fields([](AuthFields& f) { return f.generation; }), generation);

    auto missing = app->app().call("auth_refresh");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Json("Auth tokens are missing"));
}

TEST_F(SessionTest, UnusableCredentialStoreStartsUnauthenticated) {
    merivane::testing::LogCapture log;
    // The sign-in leaves a usable record behind, so the unauthenticated start below is due to the
    // failing store and not to an empty one.
    sign_in();
    app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = provider->issuer()});
    // The failure is set after the new app is built and before auth_init, so the load of the
    // tokens meets it.
    app->store().fail_next("keyring locked");
    EXPECT_EQ(app->app().call("auth_init").value()["session"]["status"], "unauthenticated");
    EXPECT_TRUE(log.contains("[auth] credential store is unavailable; starting unauthenticated: failed to load active auth tokens: "
                             "failed to read auth tokens from keyring: keyring locked"));
}

TEST_F(SessionTest, FailedStartLeavesNoListenerAndLogoutCancelsAPendingSignIn) {
    provider->script([](ProviderScript& p) { p.discovery_status = 503; });
    auto refused = app->app().call("auth_start_login");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json("failed to discover OIDC provider: discovery request returned HTTP status 503"));
    // The empty slot shows that the failed start gave it back; a sign-in left there would stand in
    // the way of the next one.
    EXPECT_TRUE(app->state().with_fields([](AuthFields& f) { return std::holds_alternative<std::monostate>(f.login_slot); }));

    provider->script([](ProviderScript& p) { p.discovery_status = 200; });
    auto started = app->app().call("auth_start_login").value();
    std::string url = started["authorizeUrl"];
    // No callback has arrived yet, so the sign-in is still pending when the logout comes and has
    // to be cancelled with its own event.
    EXPECT_EQ(app->app().call("auth_logout").value()["session"]["status"], "unauthenticated");
    auto event = app->wait_event("auth-login-flow-event");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["status"], "cancelled");
    EXPECT_EQ((*event)["loginId"], started["loginId"]);
    // The listener still answers for its delay, but the callback finds no sign-in.
    browser_get(param(url, "redirect_uri") + "/?code=c&state=" + param(url, "state"));
    // The state in that callback was the right one, so zero token requests shows that the
    // cancelled flow no longer exchanges a code. This test never completes a sign-in, so the count
    // starts from zero.
    EXPECT_EQ(provider->peer().count("/token"), 0u);
    // The late callback must not add a second event for a flow that was already reported as
    // cancelled.
    EXPECT_EQ(app->events_named("auth-login-flow-event").size(), 1u);
}

} // namespace
} // namespace merivane::auth::testing
