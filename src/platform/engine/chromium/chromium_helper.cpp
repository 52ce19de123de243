#include "platform/engine/chromium/chromium_helper.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_process.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace fs = std::filesystem;

namespace {

// How long a target that should appear (a worker starting) or a script that should load is waited for.
constexpr int kLocateTries = 300;
constexpr std::int64_t kRetryMs = 100;
// A call whose session went is made again this often in a new one.
constexpr int kCallTries = 2;

std::string helper_error_text(const Json* error) {
    if (!error) return "no answer";
    return error->value("message", error->dump());
}

} // namespace

std::string script_arguments(const Json& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += ", ";
        out += argument.dump();
    }
    return out;
}

std::shared_ptr<HiddenTarget> HiddenTarget::make(std::weak_ptr<ChromiumProcess> process, Place place) {
    return std::shared_ptr<HiddenTarget>(new HiddenTarget(std::move(process), std::move(place)));
}

HiddenTarget::~HiddenTarget() {
    if (opened_ && !target_.empty())
        if (auto p = process_.lock()) p->send("Target.closeTarget", {{"targetId", target_}}, "");
}

bool HiddenTarget::later(std::function<void()> task, std::int64_t delay_ms) {
    auto p = process_.lock();
    return p && p->impl_post_delayed([task = std::move(task)] { task(); }, delay_ms);
}

void HiddenTarget::evaluate(std::string expression, std::function<void(Result<Json>)> done) {
    main_thread_.assert_on_owner_or_bind("HiddenTarget::evaluate");
    ++generation_;
    queue_.push_back({std::move(expression), std::move(done)});
    if (state_ == State::idle) locate();
    else pump();
}

void HiddenTarget::fail_all(const std::string& why) {
    state_ = State::idle;
    session_.clear();
    locate_tries_ = 0;
    for (auto& call : std::exchange(queue_, {})) call.done(fail(why));
}

void HiddenTarget::close() {
    if (opened_ && !target_.empty())
        if (auto p = process_.lock()) p->send("Target.closeTarget", {{"targetId", target_}}, "");
    opened_ = false;
    target_.clear();
    fail_all("the hidden target was closed");
}

void HiddenTarget::locate() {
    auto p = process_.lock();
    if (!p || p->ended) return fail_all("the browser process has ended");
    state_ = State::locating;
    std::weak_ptr<HiddenTarget> weak = weak_from_this();
    p->send("Target.getTargets", Json::object(), "", [weak](const Json& result, const Json* error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return self->fail_all(helper_error_text(error));
        auto p = self->process_.lock();
        if (!p) return self->fail_all("the browser process has ended");
        for (const auto& info : result.value("targetInfos", Json::array())) {
            if (!info.is_object() || info.value("type", "") != self->place_.type ||
                !info.value("url", "").starts_with(self->place_.url_prefix))
                continue;
            const auto target = info.value("targetId", "");
            p->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
                    [weak, target](const Json& attached, const Json* error) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (error) return self->fail_all(helper_error_text(error));
                        self->located(target, attached.value("sessionId", ""), false);
                    });
            return;
        }
        if (!self->place_.open_url.empty()) {
            p->send("Target.createTarget", {{"url", self->place_.open_url}, {"background", true}}, "",
                    [weak](const Json& created, const Json* error) {
                        auto self = weak.lock();
                        if (!self) return;
                        auto p = self->process_.lock();
                        if (error || !p) return self->fail_all(helper_error_text(error));
                        const auto target = created.value("targetId", "");
                        // A session of our own; one the process's auto-attach held for it goes.
                        p->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
                                [weak, target](const Json& attached, const Json* error) {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    auto p = self->process_.lock();
                                    if (error || !p) return self->fail_all(helper_error_text(error));
                                    if (auto held = p->unclaimed_sessions.find(target); held != p->unclaimed_sessions.end()) {
                                        p->send("Target.detachFromTarget", {{"sessionId", held->second}}, "");
                                        p->unclaimed_sessions.erase(held);
                                    }
                                    self->located(target, attached.value("sessionId", ""), true);
                                });
                    });
            return;
        }
        if (++self->locate_tries_ > kLocateTries)
            return self->fail_all(fmt::format("no {} target at {}", self->place_.type, self->place_.url_prefix));
        if (!self->later([weak] { if (auto self = weak.lock()) self->locate(); }, kRetryMs))
            self->fail_all("the main loop has no timers");
    });
}

void HiddenTarget::located(std::string target, std::string session, bool opened) {
    if (session.empty()) return fail_all("the target gave no session");
    target_ = std::move(target);
    session_ = std::move(session);
    opened_ = opened;
    locate_tries_ = 0;
    state_ = State::probing;
    // A worker that started under the process's auto-attach may still be held: let it run.
    if (auto p = process_.lock()) p->send("Runtime.runIfWaitingForDebugger", Json::object(), session_);
    probe_ready(0);
}

void HiddenTarget::probe_ready(int tries) {
    auto p = process_.lock();
    if (!p || p->ended) return fail_all("the browser process has ended");
    std::weak_ptr<HiddenTarget> weak = weak_from_this();
    p->send("Runtime.evaluate", {{"expression", place_.ready_expression}, {"returnByValue", true}}, session_,
            [weak, tries](const Json& result, const Json* error) {
                auto self = weak.lock();
                if (!self) return;
                const bool ready = !error && result.contains("result") && result["result"].value("value", Json()) == true;
                if (ready) {
                    self->state_ = State::ready;
                    return self->pump();
                }
                if (tries + 1 >= kLocateTries)
                    return self->fail_all(error ? helper_error_text(error) : "the target's script never loaded");
                if (!self->later([weak, tries] { if (auto self = weak.lock()) self->probe_ready(tries + 1); }, kRetryMs))
                    self->fail_all("the main loop has no timers");
            });
}

void HiddenTarget::pump() {
    while (state_ == State::ready && !queue_.empty()) {
        auto call = std::move(queue_.front());
        queue_.pop_front();
        run(std::move(call));
    }
}

void HiddenTarget::run(Call call) {
    auto p = process_.lock();
    if (!p || p->ended) {
        queue_.push_front(std::move(call));
        return fail_all("the browser process has ended");
    }
    ++running_;
    std::weak_ptr<HiddenTarget> weak = weak_from_this();
    auto shared = std::make_shared<Call>(std::move(call));
    p->send("Runtime.evaluate",
            {{"expression", shared->expression},
             {"awaitPromise", true},
             {"returnByValue", true},
             {"userGesture", place_.user_gesture}},
            session_,
            [weak, shared, session = session_](const Json& result, const Json* error) {
                auto self = weak.lock();
                if (!self) return; // its owner went with it
                --self->running_;
                if (error) {
                    // The session went with its target (a worker that stopped): found again, once.
                    if (self->session_ == session) self->lost();
                    if (++shared->tries < kCallTries && !self->process_.expired()) {
                        self->queue_.push_front(std::move(*shared));
                        if (self->state_ == State::idle) self->locate();
                        return;
                    }
                    return shared->done(fail(helper_error_text(error)));
                }
                if (result.contains("exceptionDetails")) {
                    const auto& details = result["exceptionDetails"];
                    const auto text = details.contains("exception") ? details["exception"].value("description", "")
                                                                     : details.value("text", "");
                    shared->done(fail(text.empty() ? std::string("the script failed") : text));
                } else {
                    shared->done(result.contains("result") ? result["result"].value("value", Json()) : Json());
                }
                if (self->opened_ && self->place_.idle_close.count() > 0) {
                    const auto generation = self->generation_;
                    self->later([weak, generation] { if (auto self = weak.lock()) self->idle_check(generation); },
                                self->place_.idle_close.count());
                }
            });
}

void HiddenTarget::lost() {
    session_.clear();
    target_.clear();
    opened_ = false;
    state_ = State::idle;
}

void HiddenTarget::idle_check(std::uint64_t generation) {
    if (generation != generation_ || running_ > 0 || !queue_.empty() || !opened_) return;
    if (auto p = process_.lock()) p->send("Target.closeTarget", {{"targetId", target_}}, "");
    lost();
}

// ---- the helper extension ----

ProcessHelper::ProcessHelper(std::weak_ptr<ChromiumProcess> process)
    : process_(process),
      target_(HiddenTarget::make(std::move(process),
                                 {.type = "service_worker",
                                  .url_prefix = fmt::format("chrome-extension://{}/", kHelperExtensionId),
                                  .ready_expression = "typeof merivane !== 'undefined'"})) {}

ProcessHelper::~ProcessHelper() { *alive_ = false; }

void ProcessHelper::call(std::string_view function, Json arguments, std::function<void(Result<Json>)> done) {
    target_->evaluate(fmt::format("merivane.{}({})", function, script_arguments(arguments)), std::move(done));
}

void ProcessHelper::when_ready(std::function<void(bool)> ready) {
    if (ready_) return ready(*ready_);
    ready_waiters_.push_back(std::move(ready));
    if (ready_waiters_.size() > 1) return;
    target_->evaluate("true", [this, alive = alive_](Result<Json> answer) {
        if (!*alive) return;
        ready_ = answer.has_value();
        if (!answer) log::warn("[engine] the helper extension does not answer: {}", answer.error().render());
        for (auto& waiter : std::exchange(ready_waiters_, {})) waiter(*ready_);
    });
}

void ProcessHelper::listen(std::function<void(const Json&)> listener) {
    listeners_.push_back(std::move(listener));
    if (std::exchange(listening_, true)) return;
    next_events();
}

void ProcessHelper::page_may_sound(const std::string& target, bool may) {
    const bool before = !sounding_pages_.empty();
    if (may) sounding_pages_.insert(target);
    else sounding_pages_.erase(target);
    const bool now = !sounding_pages_.empty();
    if (before == now) return;
    ++sound_generation_;
    if (now) {
        if (!sound_armed_) tell_sound(true);
        return;
    }
    auto p = process_.lock();
    if (!p || p->ended) return;
    if (!p->impl_post_delayed(
            [this, alive = alive_, generation = sound_generation_] {
                if (*alive && generation == sound_generation_ && sounding_pages_.empty() && sound_armed_) tell_sound(false);
            },
            kSoundHoldMs))
        tell_sound(false);
}

void ProcessHelper::tell_sound(bool armed) {
    sound_armed_ = armed;
    call("sound", {armed}, [this, alive = alive_, armed](Result<Json> answer) {
        if (answer || !*alive) return;
        auto p = process_.lock();
        if (!p || p->ended) return;
        // Not armed: the next page that may sound tells it again.
        if (armed) sound_armed_ = false;
        log::warn("[engine] the helper was not told that {}: {}", armed ? "a page may sound" : "no page may sound any more",
                  answer.error().render());
    });
}

void ProcessHelper::next_events() {
    target_->evaluate("merivane.next()", [this, alive = alive_](Result<Json> events) {
        if (!*alive) return;
        auto p = process_.lock();
        if (!p || p->ended) return;
        if (!events) {
            if (++event_failures_ == 5) {
                log::warn("[engine] the helper extension's events stopped: {}", events.error().render());
                return;
            }
            if (event_failures_ < 5)
                p->impl_post_delayed([this, alive] { if (*alive) next_events(); }, kRetryMs * 10);
            return;
        }
        event_failures_ = 0;
        if (events->is_array())
            for (const auto& event : *events)
                for (auto& listener : listeners_) listener(event);
        next_events();
    });
}

Result<fs::path> install_helper_extension(const fs::path& folder) {
    const fs::path source = MERIVANE_ENGINE_HELPER_DIR;
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder, ec);
        if (ec) return fail(fmt::format("cannot replace {}: {}", folder.string(), ec.message()));
    }
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    for (const char* name : {"manifest.json", "helper.js"}) {
        fs::copy_file(source / name, folder / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(fmt::format("cannot copy the helper's {} from {}: {}", name, source.string(), ec.message()));
        ::chmod((folder / name).c_str(), 0444);
    }
    // Readable by the engine's account, writable by nobody but the program (when it is root).
    if (::chmod(folder.c_str(), 0555) != 0) return fail(fmt::format("cannot restrict {}", folder.string()));
    return folder;
}

} // namespace merivane::platform::engine::chromium
