/*
 * Runs the sign-in code inside a real command application, with its credentials, data and marker
 * file all under one folder per test. AuthApp builds the store first, then the application, then
 * the auth state that shares both, and finally subscribes to two auth events. Events are appended
 * under a mutex, and tests read copies of them or poll until one arrives. The free functions make
 * the test folder, pick query parameters out of a sign-in URL and play the browser's part against
 * the loopback listener.
 */
#pragma once

#include <algorithm>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "peers/scripted_provider.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/commands.hpp"
#include "plugins/auth/url.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/http/http.hpp"
#include "testing/poll.hpp"
#include "plugins/db/state/db_state_config.hpp"

namespace merivane::auth::testing {

namespace fs = std::filesystem;
using platform::credentials::CredentialStore;

// A running application with the sign-in commands, a private credential store and data folder,
// and the events it emitted. The provider is given by the test (scripted or real).
class AuthApp {
public:
    // What a test may vary. claim_local_data may stay empty, because the constructor then puts in
    // a claim that succeeds and does nothing; analytics_signed_in is passed on as it is, empty or
    // not.
    struct Options {
        std::string issuer;
        AuthTimings timings = {};
        std::function<Result<>(const std::string&)> claim_local_data;
        std::function<void(types::AuthSessionStatus)> analytics_signed_in;
    };

    AuthApp(fs::path root, Options options) : root_(std::move(root)) {
        store_ = std::make_shared<CredentialStore>(root_ / "data" / "credentials", root_ / "config" / "credentials.key");
        app_ = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) {
            r.add_state<db::DbState>();
            register_commands(r);
            register_session_commands<db::DbState>(r);
        });
        auto handle = app_->handle();
        handle.manage(std::make_shared<db::DbState>(db::db_state_init({})));
        AuthEnvironment env;
        // This closure and the folder one below own copies of what they return, because they are
        // moved into the auth state and outlive the constructor's arguments.
        env.api_config = [issuer = options.issuer]() -> Result<ApiSettings> {
            return ApiSettings{"https://api.invalid", issuer, kClientId};
        };
        env.local_data_dir = [dir = root_ / "data"]() -> Result<fs::path> { return dir; };
        // The test and the auth state share this one store, so stored_tokens() sees what a sign-in
        // wrote and a test can plant credentials through store().
        env.credentials = store_;
        // Without a claim of the test's own the local data keeps its owner.
        env.claim_local_data = options.claim_local_data ? std::move(options.claim_local_data)
                                                        : [](const std::string&) -> Result<> { return {}; };
        env.on_signed_in = std::move(options.analytics_signed_in);
        env.timings = options.timings;
        state_ = auth_state_new(handle, std::move(env));
        handle.manage(state_);
        for (const char* name : {"auth-login-flow-event", "auth-session-changed-event"}) {
            // The closure keeps this, so the AuthApp must stay at one address while the
            // application lives. name points to a string literal, which makes copying the bare
            // pointer enough.
            handle.listen(name, [this, name](const Json& payload) {
                std::lock_guard lock(events_mutex_);
                events_.push_back({name, payload});
            });
        }
    }
    // Ends the application while events_ and events_mutex_ still exist. Left to the member order,
    // both would be destroyed before app_, although the listeners registered with it use them.
    ~AuthApp() { app_.reset(); }

    commands::testing::CommandApp& app() { return *app_; }
    AuthState& state() { return *state_; }
    CredentialStore& store() { return *store_; }
    // Lies under the same data folder that local_data_dir returns, so the two paths must change
    // together.
    fs::path marker() const { return root_ / "data" / "auth" / "logged-out"; }

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(events_mutex_);
        return events_;
    }
    std::vector<Json> events_named(const std::string& name) const {
        std::vector<Json> out;
        // events() takes the lock and returns a copy. Locking events_mutex_ here as well would
        // deadlock, since std::mutex is not recursive.
        for (auto& e : events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    // Waits for the n-th event of that name.
    std::optional<Json> wait_event(const std::string& name, std::size_t n = 1) const {
        // Stays empty when 20 seconds pass without the event. n counts from 1: with n = 2 the poll
        // goes on until two events of that name exist and then takes list[1].
        std::optional<Json> found;
        merivane::testing::poll_until(
            [&] {
                auto list = events_named(name);
                if (list.size() >= n) found = list[n - 1];
                return found.has_value();
            },
            std::chrono::seconds(20));
        return found;
    }

    // Reads the store directly, past the auth state. A failed lookup and a secret that does not
    // decode both give nullopt.
    std::optional<TokenData> stored_tokens() {
        auto secret = store_->get("merivane-auth", "tokens");
        if (!secret) return std::nullopt;
        auto decoded = decode_token_data(std::string(secret->begin(), secret->end()));
        if (!decoded) return std::nullopt;
        return *decoded;
    }

private:
    fs::path root_;
    std::shared_ptr<CredentialStore> store_;
    std::unique_ptr<commands::testing::CommandApp> app_;
    std::shared_ptr<AuthState> state_;
    mutable std::mutex events_mutex_;
    std::vector<Event> events_;
};

// A per-test private folder.
inline fs::path test_root(const char* prefix) {
    // A parametrised case's name holds "/": one folder, not a folder inside another left behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '_');
    auto root = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + name);
    // A process id can come round again, so leftovers of an earlier run under the same path are
    // cleared first.
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// The query parameters of a URL in order.
inline std::vector<std::pair<std::string, std::string>> url_params(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed ? query_pairs(parsed->query) : std::vector<std::pair<std::string, std::string>>{};
}
// The first parameter of that name wins. A missing one and one with an empty value both give an
// empty string.
inline std::string param(const std::string& url, const std::string& name) {
    for (auto& [k, v] : url_params(url))
        if (k == name) return v;
    return {};
}

// The browser: one GET to the loopback listener; answers the body.
inline std::optional<std::string> browser_get(const std::string& url) {
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(5);
    auto response = http::send(request);
    if (!response) return std::nullopt;
    return response->body;
}

} // namespace merivane::auth::testing
