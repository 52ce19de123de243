#pragma once

// Script evaluated in a hidden target of one profile's browser process: the program's helper
// extension (its service worker), or a page of the engine's own opened on demand. Only the
// program reaches these targets, over the pipe; no page is told of them. Main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/result.hpp"
#include "support/thread_checker.hpp"

namespace merivane::platform::engine::chromium {

struct ChromiumProcess;

// The helper extension's id: fixed by the public key in its manifest.
inline constexpr std::string_view kHelperExtensionId = "dcoiocjkeendljelaonlbeoapjkkhnba";

// One hidden target and its session. A call evaluates an expression there (a promise is awaited)
// and answers its JSON value, or a failure with the engine's or the script's text. Calls run in
// the order made; the target is found (or opened) with the first, and again after it went.
class HiddenTarget : public std::enable_shared_from_this<HiddenTarget> {
public:
    struct Place {
        // An existing target of this type whose address starts with `url_prefix`...
        std::string type;
        std::string url_prefix;
        // ...else one opened at this address (none: the target is waited for, as a worker that starts).
        std::string open_url;
        // True in the target once its script can be called ("typeof x !== 'undefined'").
        std::string ready_expression = "true";
        // An opened target closes after this long without a call (zero: it stays).
        std::chrono::milliseconds idle_close{0};
        // Calls count as the user's gesture (a page's only; what some engine calls demand).
        bool user_gesture = false;
    };

    static std::shared_ptr<HiddenTarget> make(std::weak_ptr<ChromiumProcess> process, Place place);
    ~HiddenTarget();

    void evaluate(std::string expression, std::function<void(Result<nlohmann::json>)> done);
    // Fails every waiting call and closes a target this one opened.
    void close();
    bool attached() const { return !session_.empty(); }

private:
    HiddenTarget(std::weak_ptr<ChromiumProcess> process, Place place) : process_(std::move(process)), place_(std::move(place)) {}
    struct Call {
        std::string expression;
        std::function<void(Result<nlohmann::json>)> done;
        int tries = 0;
    };
    void locate();
    void located(std::string target, std::string session, bool opened);
    void probe_ready(int tries);
    void fail_all(const std::string& why);
    void pump();
    void run(Call call);
    void lost();
    void idle_check(std::uint64_t generation);
    bool later(std::function<void()> task, std::int64_t delay_ms);

    std::weak_ptr<ChromiumProcess> process_;
    Place place_;
    enum class State { idle, locating, probing, ready } state_ = State::idle;
    std::string target_;
    std::string session_;
    bool opened_ = false;
    int locate_tries_ = 0;
    std::deque<Call> queue_;
    ThreadChecker main_thread_; // bound by the first evaluation
    int running_ = 0;
    std::uint64_t generation_ = 0; // counts calls, for the idle check
};

// The helper extension of a browser process: its service worker as a hidden target, and the
// events it reports (extensions installed, removed, enabled or disabled; a tab's sound), each
// handed to every listener in order.
class ProcessHelper {
public:
    explicit ProcessHelper(std::weak_ptr<ChromiumProcess> process);
    ~ProcessHelper();
    // Calls `merivane.<call>` with the arguments in the helper.
    void call(std::string_view function, nlohmann::json arguments, std::function<void(Result<nlohmann::json>)> done);
    // Events from now on; starts listening with the first.
    void listen(std::function<void(const nlohmann::json& event)> listener);
    // Runs `ready` once the helper answered its first call (false: it never will).
    void when_ready(std::function<void(bool)> ready);
    HiddenTarget& target() { return *target_; }
    // Whether the page `target` may sound (it has a media player or a running audio context). The
    // helper asks for the tabs' sound while any page may, and until no tab it saw is audible; the
    // last page's end is told once it has lasted kSoundHoldMs, so a page that starts and stops in a
    // loop arms and disarms the helper at most once in that time.
    void page_may_sound(const std::string& target, bool may);
    static constexpr std::int64_t kSoundHoldMs = 1000;

private:
    void next_events();
    void tell_sound(bool armed);
    std::weak_ptr<ChromiumProcess> process_;
    std::shared_ptr<HiddenTarget> target_;
    std::vector<std::function<void(const nlohmann::json&)>> listeners_;
    std::vector<std::function<void(bool)>> ready_waiters_;
    std::optional<bool> ready_;
    bool listening_ = false;
    int event_failures_ = 0;
    std::set<std::string> sounding_pages_;
    bool sound_armed_ = false;       // as last told to the helper
    std::uint64_t sound_generation_ = 0; // counts the changes of `sounding_pages_` to and from none
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Writes the helper's files into `folder` (made if missing): the folder and its files belong to
// the program and are read-only to everyone else, the engine's account included. Answers the folder.
Result<std::filesystem::path> install_helper_extension(const std::filesystem::path& folder);

// A script argument list: JSON values, comma-separated.
std::string script_arguments(const nlohmann::json& arguments);

} // namespace merivane::platform::engine::chromium
