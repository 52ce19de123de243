/*
 * Drives the sign-in commands end to end against a scripted OIDC provider, with plain HTTP
 * requests standing in for the browser. Most tests run auth_init, then start_login, which passes
 * the nonce and code challenge from the authorize URL to the provider, then finish, which sends
 * the callback to the app's listener and waits for the flow event. App and provider live in the
 * fixture beside one directory on disk, so starting a second app over that directory acts as a
 * restart. The tests at the end call discovery and its configuration directly, with no app.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <mutex>

#include "auth_fixture.hpp"
#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/oidc/jose.hpp"
#include "plugins/auth/oidc/provider.hpp"
#include "testing/log_capture.hpp"

namespace merivane::auth::testing {
namespace {

using merivane::testing::poll_until;

// Command replies wrap the session in an object like this one, while auth-session-changed-event
// carries the bare session_json.
Json session_output(Json session) { return Json{{"session", std::move(session)}}; }

// An absent user or email becomes an explicit null, not a missing key, because the tests compare
// whole objects.
Json session_json(const char* status, std::optional<std::string> user, std::optional<std::string> email) {
    return Json{{"status", status}, {"userId", user ? Json(*user) : Json()}, {"email", email ? Json(*email) : Json()}};
}

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_root("sign-in");
        provider = std::make_unique<ScriptedProvider>();
    }
    void TearDown() override {
        // The app goes first, while the provider it was pointed at still exists, and the directory
        // goes last, when neither object is left to use it.
        app.reset();
        provider.reset();
        fs::remove_all(root);
    }

    // Fills in the issuer itself, so callers set just the options they care about. Calling it
    // again is a restart on the same root; the new app is constructed before the assignment
    // destroys the old one.
    AuthApp& start_app(AuthApp::Options options = {}) {
        options.issuer = provider->issuer();
        app = std::make_unique<AuthApp>(root, std::move(options));
        return *app;
    }

    // auth_start_login, then the authorization as the provider would see it.
    struct Started {
        std::string url, login_id, redirect_uri, state;
    };
    // Needs a started app with no sign-in pending, since a second start is refused. No test loads
    // the authorize URL, so the nonce and challenge a provider would read from that visit are
    // handed over here, before any callback can lead to a token request.
    Started start_login() {
        auto started = app->app().call("auth_start_login");
        EXPECT_TRUE(started.has_value()) << started.error();
        Started s{(*started)["authorizeUrl"], (*started)["loginId"], "", ""};
        s.redirect_uri = param(s.url, "redirect_uri");
        s.state = param(s.url, "state");
        provider->expect_authorization(param(s.url, "nonce"), param(s.url, "code_challenge"));
        return s;
    }
    // The browser comes back with the code; waits for the sign-in's flow event.
    Json finish(const Started& s, const std::string& query_tail = "") {
        // Counted before the request, because the event may arrive before browser_get returns.
        // Counting afterwards could include this sign-in's own event and wait for one more that
        // never comes. In a test's second sign-in the count is 1 and the wait is for 2.
        auto before = app->events_named("auth-login-flow-event").size();
        browser_get(s.redirect_uri + "/?code=code-1&state=" + s.state + query_tail);
        auto event = app->wait_event("auth-login-flow-event", before + 1);
        EXPECT_TRUE(event.has_value());
        // A missing event turns into null, so a caller's comparison of the status fails too.
        return event.value_or(Json());
    }
    // Returns the whole flow event, not just the session, which sits under its session key. The
    // app must already be started.
    Json signed_in_session() {
        EXPECT_TRUE(app->app().call("auth_init").has_value());
        auto s = start_login();
        return finish(s);
    }

    fs::path root;
    std::unique_ptr<ScriptedProvider> provider;
    std::unique_ptr<AuthApp> app;
};

TEST_F(SignInTest, AuthorizationUrlStrayRequestsAndCompletion) {
    // The callback may run on a thread other than the test's, so both the push and the final check
    // take this mutex.
    std::mutex reported_mutex;
    std::vector<types::AuthSessionStatus> reported; // what analytics is told of each applied session
    start_app({.analytics_signed_in = [&](types::AuthSessionStatus status) {
        std::lock_guard lock(reported_mutex);
        reported.push_back(status);
    }});
    ASSERT_EQ(app->app().call("auth_init").value(), session_output(session_json("unauthenticated", {}, {})));
    auto s = start_login();

    std::vector<std::string> names;
    // The names are compared in sequence, so a reordered, extra or repeated parameter fails as
    // much as a missing one.
    for (auto& [k, v] : url_params(s.url)) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge", "code_challenge_method",
                                               "redirect_uri", "scope", "nonce", "prompt"}));
    EXPECT_TRUE(s.url.starts_with(provider->issuer() + "/auth?response_type=code&client_id=merivane-desktop&"));
    // The ampersands on both sides pin the whole value: one more scope at either end would not
    // match. Spaces between scopes are encoded as plus signs.
    EXPECT_NE(s.url.find("&scope=openid+profile+email+resource.read+resource.write&"), std::string::npos) << s.url;
    EXPECT_EQ(param(s.url, "prompt"), "login");
    // An S256 challenge is a SHA-256 digest in unpadded base64url: 256 bits at 6 bits a character
    // need 43 characters.
    EXPECT_EQ(param(s.url, "code_challenge").size(), 43u);
    EXPECT_EQ(param(s.url, "code_challenge_method"), "S256");
    EXPECT_EQ(s.state.size(), 22u);
    EXPECT_EQ(param(s.url, "nonce").size(), 22u);
    EXPECT_TRUE(s.redirect_uri.starts_with("http://127.0.0.1:")) << s.redirect_uri;
    EXPECT_EQ(s.redirect_uri.find('/', 7), std::string::npos) << "no path, no trailing slash";
    EXPECT_EQ(s.login_id.size(), 36u);

    // Stray requests get the page, and change nothing.
    auto page = browser_get(s.redirect_uri + "/favicon.ico");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("location.replace(\"" + provider->issuer() + "/login/otp/done\")"), std::string::npos) << *page;
    // This state has the right length and the wrong value, so a check of length or presence alone
    // would let it through. The next request has a good code and no state at all.
    EXPECT_TRUE(browser_get(s.redirect_uri + "/?code=code-1&state=" + std::string(22, 'A')).has_value());
    EXPECT_TRUE(browser_get(s.redirect_uri + "/?code=code-1").has_value());
    EXPECT_TRUE(app->events_named("auth-login-flow-event").empty());
    // No token request means the code was not spent on a stray callback. The same sign-in must
    // still complete with its real state below.
    EXPECT_EQ(provider->peer().count("/token"), 0u);

    auto event = finish(s);
    EXPECT_EQ(event, (Json{{"loginId", s.login_id},
                           {"status", "completed"},
                           {"session", session_json("authenticated", kSubject, "user@example.com")},
                           {"message", nullptr}}));
    EXPECT_TRUE(provider->pkce_verified());
    // The listener may close a little after the event is sent, so this polls until a request gets
    // no answer.
    EXPECT_TRUE(poll_until([&] { return !browser_get(s.redirect_uri + "/").has_value(); })) << "the listener is closed";
    auto stored = app->stored_tokens();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id_token_sub, kSubject);
    EXPECT_EQ(stored->email, "user@example.com");
    EXPECT_EQ(stored->refresh_token, provider->issued_refresh_token());
    EXPECT_EQ(app->events_named("auth-session-changed-event").back(), session_json("authenticated", kSubject, "user@example.com"));
    EXPECT_EQ(app->app().call("auth_get_session").value()["session"], session_json("authenticated", kSubject, "user@example.com"));
    EXPECT_EQ(provider->peer().count("/.well-known/openid-configuration"), 1u) << "one discovery serves the whole sign-in";
    std::lock_guard lock(reported_mutex);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), types::AuthSessionStatus::Authenticated);
}

// One way for a callback to fail: script arms the provider, query_tail is sent to the listener,
// and message is the exact text the flow event must carry.
struct CallbackFault {
    std::string name;
    std::function<void(ProviderScript&)> script;
    // Goes before the state and has no leading ampersand, unlike the argument of finish, which is
    // appended after the state and would need its own.
    std::string query_tail;
    std::string message;
};
// GoogleTest finds this overload by its name and signature and prints the case name instead of the
// object's raw bytes.
void PrintTo(const CallbackFault& c, std::ostream* os) { *os << c.name; }
class CallbackFaults : public SignInTest, public ::testing::WithParamInterface<CallbackFault> {};

TEST_P(CallbackFaults, EndTheSignInWithTheirText) {
    start_app();
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    // Scripted before the sign-in starts, yet start_login must still succeed in each case, as the
    // faults concern the callback and what follows it.
    provider->script(GetParam().script);
    auto s = start_login();
    std::string url = s.redirect_uri + "/?" + GetParam().query_tail + "&state=" + s.state;
    browser_get(url);
    auto event = app->wait_event("auth-login-flow-event");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["status"], "failed");
    // A failed event has a null session, whereas auth_get_session still answers with a full
    // session whose status is unauthenticated.
    EXPECT_EQ((*event)["session"], Json());
    EXPECT_EQ((*event)["message"], GetParam().message);
    EXPECT_FALSE(app->stored_tokens().has_value());
    EXPECT_EQ(app->app().call("auth_get_session").value()["session"]["status"], "unauthenticated");
    // The slot is free again.
    EXPECT_TRUE(app->app().call("auth_start_login").has_value());
}

std::vector<CallbackFaults::ParamType> callback_faults_faults() {
    return {CallbackFault{"AccessDenied", [](ProviderScript&) {}, "error=access_denied", "OAuth authorization failed: access_denied"},
            CallbackFault{"FirstCodeEmpty", [](ProviderScript&) {}, "code=&code=x", "OAuth callback is missing code"},
            CallbackFault{"BadAtHash", [](ProviderScript& p) { p.bad_at_hash = true; }, "code=c", "OIDC access token hash mismatch"},
            CallbackFault{"NoNonce", [](ProviderScript& p) { p.id_token_nonce = false; }, "code=c",
                          "failed to verify OIDC ID token: missing nonce claim"},
            CallbackFault{"InvalidGrant", [](ProviderScript& p) { p.token_error = "invalid_grant"; }, "code=c",
                          "OIDC token request failed: server returned error response: HTTP status 400, error invalid_grant"},
            CallbackFault{"UserInfoUnauthorized", [](ProviderScript& p) { p.userinfo_status = 401; }, "code=c",
                          "failed to fetch OIDC userinfo: server returned HTTP status 401"}};
}
// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CallbackFaults, ::testing::ValuesIn(callback_faults_faults()),
    [](const auto& info) { return info.param.name; });

TEST_F(SignInTest, RotatedKeysCostOneExtraDiscovery) {
    start_app();
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    auto s = start_login();
    // Rotated after the start, when the first discovery has been made, so the ID token is signed
    // with a key the app has not seen. It must discover again and retry, giving 1 + 1 = 2
    // requests.
    provider->rotate_key();
    EXPECT_EQ(finish(s)["status"], "completed");
    EXPECT_EQ(provider->peer().count("/.well-known/openid-configuration"), 2u);
}

TEST_F(SignInTest, OtherAlgorithmsVerify) {
    for (const char* alg : {"ES256", "PS256"}) {
        SCOPED_TRACE(alg);
        // The app is dropped before its provider is replaced, and the directory is emptied so the
        // second algorithm does not start with the record stored by the first.
        app.reset();
        fs::remove_all(root);
        fs::create_directories(root);
        provider = std::make_unique<ScriptedProvider>(alg);
        start_app();
        EXPECT_EQ(signed_in_session()["status"], "completed");
    }
}

TEST_F(SignInTest, CancelAndSecondStart) {
    start_app();
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    auto s = start_login();
    auto again = app->app().call("auth_start_login");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Json("OAuth login is already in progress"));

    // An unknown login id is not an error: the reply is the current session, and the pending
    // sign-in stays, as the missing event shows.
    EXPECT_EQ(app->app().call("auth_cancel_login", {{"input", {{"loginId", "unknown"}}}}).value()["session"]["status"], "unauthenticated");
    EXPECT_TRUE(app->events_named("auth-login-flow-event").empty());
    app->app().call("auth_cancel_login", {{"input", {{"loginId", s.login_id}}}});
    auto event = app->wait_event("auth-login-flow-event");
    EXPECT_EQ(event, (Json{{"loginId", s.login_id}, {"status", "cancelled"}, {"session", nullptr}, {"message", nullptr}}));
    // The listener still answers for a while, but the callback finds no sign-in.
    browser_get(s.redirect_uri + "/?code=code-1&state=" + s.state);
    // The single event is the cancellation; the late callback adds neither an event nor a token
    // request.
    EXPECT_EQ(app->events_named("auth-login-flow-event").size(), 1u);
    EXPECT_EQ(provider->peer().count("/token"), 0u);
}

// Nothing cancels this sign-in or answers it, so the short expiry alone has to end it, with the
// same cancelled status as an explicit cancel.
TEST_F(SignInTest, PendingLoginExpires) {
    AuthTimings timings;
    timings.login_expiry = std::chrono::milliseconds(200);
    timings.listener_stop_delay = std::chrono::milliseconds(100);
    merivane::testing::LogCapture log;
    start_app({.timings = timings});
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    auto s = start_login();
    auto event = app->wait_event("auth-login-flow-event");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["status"], "cancelled");
    EXPECT_TRUE(poll_until([&] { return !browser_get(s.redirect_uri + "/").has_value(); })) << "stopped after the delay";
    // The age is logged in whole seconds, so the 200 ms expiry shows as 0.
    EXPECT_TRUE(log.contains("[auth] pending login expired after 0s"));
}

// The phases build on each other: each uses the stored record and the request counts left by the
// one before. Token requests go 1 after the sign-in, 1 after the first restart, 2 after the
// refresh, and still 2 after auth_refresh.
TEST_F(SignInTest, RestartRefreshLogoutAndOffline) {
    start_app();
    ASSERT_EQ(signed_in_session()["status"], "completed");
    const auto first_refresh = provider->issued_refresh_token();

    // A restart confirms the record through user info.
    provider->script([](ProviderScript& p) { p.userinfo_email = "  other@example.com "; });
    start_app();
    EXPECT_EQ(app->app().call("auth_init").value(), session_output(session_json("authenticated", kSubject, "other@example.com")));
    EXPECT_EQ(provider->peer().count("/token"), 1u) << "confirmed, not refreshed";

    // A record that expires within 30 s is refreshed and the rotated refresh token stored.
    auto stored = *app->stored_tokens();
    // 20 s ahead is still valid but inside the 30 s margin. The edited record is written to the
    // store and picked up by the app started next.
    stored.expires_at = unix_now() + 20;
    const auto text = encode_token_data(stored);
    ASSERT_TRUE(app->store().set("merivane-auth", "tokens", std::vector<std::uint8_t>(text.begin(), text.end())));
    start_app();
    EXPECT_EQ(app->app().call("auth_init").value()["session"]["status"], "authenticated");
    EXPECT_EQ(provider->peer().count("/token"), 2u);
    EXPECT_NE(provider->issued_refresh_token(), first_refresh);
    EXPECT_EQ(app->stored_tokens()->refresh_token, provider->issued_refresh_token());
    EXPECT_GT(app->stored_tokens()->expires_at, unix_now() + 3000);

    // auth_refresh re-confirms a valid record without a token request.
    EXPECT_EQ(app->app().call("auth_refresh").value()["session"]["status"], "authenticated");
    EXPECT_EQ(provider->peer().count("/token"), 2u);

    // Provider down: the stored record starts offline.
    auto issuer = provider->issuer();
    auto live_refresh = provider->issued_refresh_token();
    provider->script([](ProviderScript& p) { p.discovery_status = 503; p.userinfo_status = 503; });
    app = std::make_unique<AuthApp>(root, AuthApp::Options{.issuer = issuer});
    // User info is down, so this address can only come from the stored record: the confirmation
    // after the first restart must have saved it.
    EXPECT_EQ(app->app().call("auth_init").value(), session_output(session_json("authOffline", kSubject, "other@example.com")));
    // The provider is brought back before logout, because the background revocation has to reach
    // it.
    provider->script([](ProviderScript& p) { p.discovery_status = 200; p.userinfo_status = 200; });

    // Logout answers at once; the refresh token is revoked in the background.
    EXPECT_EQ(app->app().call("auth_logout").value(), session_output(session_json("unauthenticated", {}, {})));
    EXPECT_TRUE(poll_until([&] { return provider->revoked(live_refresh); }, std::chrono::seconds(10)));
    EXPECT_FALSE(app->stored_tokens().has_value());
    EXPECT_TRUE(fs::exists(app->marker()));
    EXPECT_EQ(app->events_named("auth-session-changed-event").back(), session_json("unauthenticated", {}, {}));

    // The revoked token is refused (invalid_grant) and the next start is unauthenticated.
    TokenData revoked{"x", live_refresh, unix_now() - 10, kSubject, kSubject, std::nullopt, std::nullopt};
    start_app();
    EXPECT_EQ(app->app().call("auth_init").value()["session"]["status"], "unauthenticated");
    // Logout removed the stored record, so the session is put straight into the running app's
    // state, as authenticated, and only the refused refresh can end it.
    app->state().with_fields([&](AuthFields& f) {
        auth_state_set_session(f, revoked, AuthSession{AuthSessionStatus::Authenticated, kSubject, std::nullopt});
    });
    merivane::testing::LogCapture log;
    EXPECT_EQ(app->app().call("auth_refresh").value()["session"]["status"], "unauthenticated");
    EXPECT_TRUE(log.contains("[auth] refresh invalidated the session: OIDC token request failed: server returned error response: "
                             "HTTP status 400, error invalid_grant"));
}

TEST_F(SignInTest, SideEffectFailureClearsTheSessionDurably) {
    // The provider side works normally here; only the app's own step after the token exchange
    // fails.
    start_app({.claim_local_data = [](const std::string&) -> Result<> { return fail("userId must be a UUID"); }});
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    auto s = start_login();
    auto event = finish(s);
    EXPECT_EQ(event["status"], "failed");
    EXPECT_EQ(event["message"], "failed to apply auth session side effects: userId must be a UUID");
    auto changes = app->events_named("auth-session-changed-event");
    // An authenticated session announced before the side effects had succeeded would make this
    // three, and listeners would briefly see a sign-in that did not hold.
    ASSERT_EQ(changes.size(), 2u) << "the start, then the cleared session only";
    EXPECT_EQ(changes.back(), session_json("unauthenticated", {}, {}));
    EXPECT_FALSE(app->stored_tokens().has_value());
    EXPECT_TRUE(fs::exists(app->marker()));
}

TEST_F(SignInTest, NoTokenOrCodeInFilesOrLogs) {
    // Captures from before the app starts, so messages logged during startup are searched as well.
    merivane::testing::LogCapture log;
    start_app();
    // The first sign-in fails at user info, after tokens were issued, so the error path is
    // searched for leaks along with the successful one.
    provider->script([](ProviderScript& p) { p.userinfo_status = 404; });
    ASSERT_TRUE(app->app().call("auth_init").has_value());
    auto s = start_login();
    EXPECT_EQ(finish(s)["status"], "failed");
    provider->script([](ProviderScript& p) { p.userinfo_status = 200; });
    auto s2 = start_login();
    EXPECT_EQ(finish(s2)["status"], "completed");
    ASSERT_TRUE(app->stored_tokens().has_value());
    auto tokens = *app->stored_tokens();
    std::string all;
    // Reads the raw bytes of each regular file under the root, whatever its name, so a secret
    // written in plain text is found wherever it was put.
    for (auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
    // The tokens are those of the second sign-in, the states cover both, and code-1 is the code
    // finish sends each time.
    for (const auto& secret : {tokens.access_token, *tokens.refresh_token, s.state, s2.state, std::string("code-1")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

// A provider answer, or a delay before it, and the error kind that discovery must report for it.
struct DiscoveryFault {
    std::string name;
    int status;
    std::chrono::milliseconds stall;
    AuthErrorKind kind;
};
void PrintTo(const DiscoveryFault& c, std::ostream* os) { *os << c.name; }
class DiscoveryFaults : public ::testing::TestWithParam<DiscoveryFault> {};

TEST_P(DiscoveryFaults, AreClassified) {
    ScriptedProvider provider;
    provider.script([&](ProviderScript& p) {
        p.discovery_status = GetParam().status;
        p.discovery_stall = GetParam().stall;
    });
    // The 500 ms limit is what makes the Stall case fail: its answer is a good 200, but comes
    // after 3000 ms. The other cases have no delay and fail by their status.
    auto config = oidc_http_client(provider.issuer(), kClientId, {"openid"}, std::chrono::milliseconds(500)).value();
    auto found = discover_oidc_provider(config, false);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().render().starts_with("failed to discover OIDC provider: ")) << found.error().render();
    EXPECT_EQ(auth_error_kind(found.error()), GetParam().kind);
}

std::vector<DiscoveryFaults::ParamType> discovery_faults_answers() {
    // A 503 or a timeout may pass, so it is transient; a 404 or a redirect in place of the
    // metadata is fatal.
    return {DiscoveryFault{"Unavailable", 503, {}, AuthErrorKind::Transient},
            DiscoveryFault{"NotFound", 404, {}, AuthErrorKind::Fatal},
            DiscoveryFault{"Redirect", 302, {}, AuthErrorKind::Fatal},
            DiscoveryFault{"Stall", 200, std::chrono::milliseconds(3000), AuthErrorKind::Transient}};
}
INSTANTIATE_TEST_SUITE_P(Answers, DiscoveryFaults, ::testing::ValuesIn(discovery_faults_answers()),
                         [](const auto& info) { return info.param.name; });

TEST(OidcConfig, IssuerMustBeHttpsByteForByte) {
    for (auto [issuer, text] : {std::pair{"http://idp.example", "OAuth issuer must use https://"},
                                std::pair{"HTTPS://idp.example", "OAuth issuer must use https://"},
                                std::pair{"https://", "invalid OAuth issuer URL: empty host"}}) {
        auto config = oidc_http_client(issuer, kClientId, {}, std::chrono::seconds(1));
        ASSERT_FALSE(config) << issuer;
        EXPECT_EQ(config.error().render(), text);
        EXPECT_EQ(auth_error_kind(config.error()), AuthErrorKind::Fatal);
    }
}

TEST(OidcConfig, ForcedDiscoveryFailureKeepsTheCache) {
    ScriptedProvider provider;
    auto config = oidc_http_client(provider.issuer(), kClientId, {}, std::chrono::seconds(5)).value();
    ASSERT_TRUE(discover_oidc_provider(config, false));
    provider.script([](ProviderScript& p) { p.discovery_status = 503; });
    // The forced call goes to the provider despite the cache and gets the 503. The next unforced
    // call succeeds while the provider is still down, so the total stays at 2 requests.
    EXPECT_FALSE(discover_oidc_provider(config, true));
    EXPECT_TRUE(discover_oidc_provider(config, false)) << "the earlier metadata is still cached";
    EXPECT_EQ(provider.peer().count("/.well-known/openid-configuration"), 2u);
}

} // namespace
} // namespace merivane::auth::testing
