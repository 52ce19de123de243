#pragma once

// A hidden chrome:// page of one browser process, whose private extension API speaks for the
// profile where DevTools has no domain (saved passwords, preferences). Area-internal.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/chromium/chromium_process.hpp"
#include "support/result.hpp"
#include "support/thread_checker.hpp"

namespace merivane::platform::engine::chromium {

// Opened on the first evaluation as a page target of the process, run only over the pipe and
// closed once idle for `idle_ms`. The tabs' store never lists it; pages cannot navigate to it or
// reach it. Evaluations run one at a time, in order. Main thread only.
class SettingsPage : public std::enable_shared_from_this<SettingsPage> {
public:
    // The value of one evaluation, or why there is none. The text names the step, never the
    // expression (it may carry a password).
    using Done = std::function<void(Result<Json>)>;

    // `api`: an expression true once the page's API is there ("!!chrome.passwordsPrivate").
    SettingsPage(std::weak_ptr<ChromiumProcess> process, std::string url, std::string api, std::int64_t idle_ms);
    ~SettingsPage();
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;

    // Evaluates `expression` in the page, awaiting the promise it gives, and answers its value.
    void evaluate(std::string expression, Done done);
    bool is_open() const { return state_ != State::Closed; }

    // How long a page may take to offer its API, and how often an evaluation is tried when the
    // page's document is replaced under it.
    static constexpr std::int64_t kReadyWaitMs = 15000;
    static constexpr int kEvaluateTries = 4;

private:
    enum class State { Closed, Opening, Open };
    struct Pending {
        std::string expression;
        Done done;
    };

    void open();
    void opened(std::string target, std::string session);
    void run_next();
    void run(Pending pending, int tries);
    void fail_all(const std::string& why);
    void arm_idle();
    void close();

    std::weak_ptr<ChromiumProcess> process_;
    std::string url_;
    std::string api_;
    std::int64_t idle_ms_;
    State state_ = State::Closed;
    bool busy_ = false;
    std::string target_;
    std::string session_;
    std::deque<Pending> queue_;
    std::uint64_t generation_ = 0; // bumped by every use: an idle timer of an older one does nothing
    ThreadChecker main_thread_;    // bound by the first evaluation
};

// The message of a DevTools error or of an evaluation's exception; empty when neither.
std::string devtools_failure(const Json& result, const Json* error);

} // namespace merivane::platform::engine::chromium
