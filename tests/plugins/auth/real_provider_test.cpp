/*
 * Takes one session through sign-in, restart, refresh, logout and an offline start against the
 * real provider. The steps build on each other: the sign-in's tokens are compared with the
 * refreshed ones, those are then revoked by the logout, and the record encoded for the refresh
 * step is used again for the offline start. Each restart() makes a new app over the same root
 * folder, so a session has to come back from what was stored.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/auth_error.hpp"
#include "peers/real_provider.hpp"
#include "testing/log_capture.hpp"

namespace merivane::auth::testing {
namespace {

using merivane::testing::poll_until;

// The provider's answer to a refresh grant with `refresh_token`, as its "error" or "ok".
std::string refresh_outcome(const std::string& issuer, const std::string& refresh_token) {
    // Asks the provider directly, without the app, so the answer shows what the provider itself
    // thinks of the token.
    http::Request request;
    request.method = "POST";
    request.url = issuer + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", kClientId}});
    auto response = http::send(request);
    if (!response) return "unreachable";
    if (response->status == 200) return "ok";
    // Parsing runs with exceptions off; a body that is not JSON gives a discarded value, which is
    // no object and so ends as "unreadable".
    auto json = Json::parse(response->body, nullptr, false);
    return json.is_object() ? json.value("error", "unreadable") : "unreadable";
}

// Joins the raw bytes of the regular files below root, so one search covers them whatever their
// format.
std::string all_file_bytes(const fs::path& root) {
    std::string all;
    for (auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
    return all;
}

class RealProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = RealProvider::start(kSubject);
        // A missing Node or package skips the test instead of failing it. TearDown still runs
        // after a skip, with root empty, hence its check before remove_all.
        if (!started) GTEST_SKIP() << started.error().render();
        provider = std::move(*started);
        root = test_root("real-provider");
    }
    void TearDown() override {
        // The app goes first so that it does not outlive the provider it talks to.
        app.reset();
        provider.reset();
        if (!root.empty()) fs::remove_all(root);
    }
    AuthApp& restart() {
        // The old app is destroyed before the new one opens the same root. Once the provider is
        // gone, the saved issuer string keeps the configuration unchanged.
        app.reset();
        app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = provider ? provider->issuer() : issuer});
        return *app;
    }

    std::unique_ptr<RealProvider> provider;
    std::string issuer;
    fs::path root;
    std::unique_ptr<AuthApp> app;
};

TEST_F(RealProviderTest, SignInRestartRefreshLogoutAndOffline) {
    merivane::testing::LogCapture log;
    issuer = provider->issuer();
    restart();
    ASSERT_EQ(app->app().call("auth_init").value()["session"]["status"], "unauthenticated");

    auto started = app->app().call("auth_start_login").value();
    const std::string url = started["authorizeUrl"], login_id = started["loginId"];
    std::vector<std::string> names;
    for (auto& [k, v] : url_params(url)) names.push_back(k);
    // The vectors are compared in order, so both a new parameter and a changed order fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge", "code_challenge_method",
                                               "redirect_uri", "scope", "nonce", "prompt"}));
    EXPECT_EQ(param(url, "prompt"), "login");
    // Unpadded base64url turns 32 bytes into 43 characters, the size of a SHA-256 challenge, and
    // 16 bytes into 22, the size of the state and nonce.
    EXPECT_EQ(param(url, "code_challenge").size(), 43u);
    EXPECT_EQ(param(url, "state").size(), 22u);
    EXPECT_EQ(param(url, "nonce").size(), 22u);
    const std::string redirect = param(url, "redirect_uri");
    ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;

    // Stray requests to the listener change nothing.
    EXPECT_TRUE(browser_get(redirect + "/favicon.ico").has_value());
    // The forged state has the right length of 22, so it must be refused for its value.
    EXPECT_TRUE(browser_get(redirect + "/?code=forged&state=" + std::string(22, 'x')).has_value());
    EXPECT_TRUE(app->events_named("auth-login-flow-event").empty());

    // The browser signs in at the provider and comes back to the listener.
    auto callback = browser_authorize(url, issuer);
    ASSERT_TRUE(callback) << callback.error().render();
    // The provider may write the callback with or without a slash before the query; both forms are
    // accepted.
    ASSERT_TRUE(callback->starts_with(redirect + "/?code=") || callback->starts_with(redirect + "?code=")) << *callback;
    const std::string code = param(*callback, "code");
    EXPECT_TRUE(browser_get(*callback).has_value());
    auto event = app->wait_event("auth-login-flow-event");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (Json{{"loginId", login_id},
                            {"status", "completed"},
                            {"session", {{"status", "authenticated"}, {"userId", kSubject}, {"email", "user@example.com"}}},
                            {"message", nullptr}}));
    // The listener may still answer for a moment after the event, so the test polls until a
    // request fails.
    EXPECT_TRUE(poll_until([&] { return !browser_get(redirect + "/").has_value(); })) << "the listener is closed";
    auto signed_in = app->stored_tokens();
    ASSERT_TRUE(signed_in && signed_in->refresh_token);

    // A restart confirms the record through user info.
    restart();
    EXPECT_EQ(app->app().call("auth_init").value()["session"],
              (Json{{"status", "authenticated"}, {"userId", kSubject}, {"email", "user@example.com"}}));

    // A record that expires within 30 s is refreshed; the rotated refresh token is stored.
    auto expiring = *app->stored_tokens();
    // Ten seconds ahead is within the 30-second window. The record goes straight into the store,
    // and the app made next finds it at auth_init.
    expiring.expires_at = unix_now() + 10;
    const auto text = encode_token_data(expiring);
    ASSERT_TRUE(app->store().set("merivane-auth", "tokens", std::vector<std::uint8_t>(text.begin(), text.end())));
    restart();
    EXPECT_EQ(app->app().call("auth_init").value()["session"]["status"], "authenticated");
    auto refreshed = app->stored_tokens();
    ASSERT_TRUE(refreshed && refreshed->refresh_token);
    // A different refresh token shows that a refresh took place and that its result was saved, not
    // just used in memory.
    EXPECT_NE(*refreshed->refresh_token, *signed_in->refresh_token);
    EXPECT_GT(refreshed->expires_at, unix_now() + 30);

    // Nothing issued is in the files or the log.
    for (const auto& secret : {signed_in->access_token, *signed_in->refresh_token, refreshed->access_token, *refreshed->refresh_token, code}) {
        // The authorization code is in the list as well as both pairs of tokens.
        EXPECT_EQ(all_file_bytes(root).find(secret), std::string::npos);
        EXPECT_FALSE(log.contains(secret));
    }

    // Logout: unauthenticated at once, the refresh token revoked behind it, the next start signed out.
    EXPECT_EQ(app->app().call("auth_logout").value(), (Json{{"session", {{"status", "unauthenticated"}, {"userId", nullptr}, {"email", nullptr}}}}));
    // auth_logout answers before the revocation is done, so the provider is polled for up to ten
    // seconds.
    EXPECT_TRUE(poll_until([&] { return refresh_outcome(issuer, *refreshed->refresh_token) == "invalid_grant"; }, std::chrono::seconds(10)));
    restart();
    EXPECT_EQ(app->app().call("auth_init").value()["session"]["status"], "unauthenticated");

    // With the provider down, stored tokens start offline.
    fs::remove(app->marker());
    // This is the record from the refresh step, close to expiry and with a refresh token that was
    // since rotated. With no provider to refuse it, the app must fall back to the stored user and
    // email.
    ASSERT_TRUE(app->store().set("merivane-auth", "tokens", std::vector<std::uint8_t>(text.begin(), text.end())));
    provider.reset();
    restart();
    EXPECT_EQ(app->app().call("auth_init").value()["session"],
              (Json{{"status", "authOffline"}, {"userId", kSubject}, {"email", "user@example.com"}}));
}

} // namespace
} // namespace merivane::auth::testing
