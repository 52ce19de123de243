#include "app/relaunch.hpp"

#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/panic_guard.hpp"
#include "app/texts.hpp"

namespace merivane::app {
namespace {

struct RelaunchQueue {
    std::mutex mutex;
    std::optional<RelaunchTarget> target;
    std::vector<std::vector<std::string>> pending;
};

RelaunchQueue& queue() {
    static RelaunchQueue instance;
    return instance;
}

} // namespace

std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out.push_back('\0');
        out += args[i];
    }
    return out;
}

std::vector<std::string> split_arguments(std::string_view payload) {
    std::vector<std::string> out;
    if (payload.empty()) return out;
    for (;;) {
        auto nul = payload.find('\0');
        out.emplace_back(payload.substr(0, nul));
        if (nul == std::string_view::npos) break;
        payload.remove_prefix(nul + 1);
    }
    return out;
}

std::intptr_t receive_forwarded(const platform::relaunch::CopyData& data) {
    if (data.tag != forwarded_arguments_tag) return 0;
    if (!is_valid_utf8(data.payload)) return 0;
    auto args = split_arguments(data.payload);
    guarded("relaunch::receive", [&] { dispatch_on_main(std::move(args)); });
    return 1;
}

void dispatch_on_main(std::vector<std::string> args) {
    auto& q = queue();
    // Held while posting, so an attach racing with a message cannot lose or reorder it.
    std::lock_guard lock(q.mutex);
    if (!q.target) {
        q.pending.push_back(std::move(args));
        return;
    }
    if (auto posted = q.target->post(std::move(args)); !posted)
        spdlog::error("[dispatch_on_main] failed to reach the main thread: {}", posted.error());
}

void attach_relaunch_target(RelaunchTarget target) {
    std::vector<std::vector<std::string>> pending;
    std::function<void(std::vector<std::string>)> run_now;
    {
        auto& q = queue();
        std::lock_guard lock(q.mutex);
        q.target = std::move(target);
        pending = std::move(q.pending);
        q.pending.clear();
        run_now = q.target->run_now;
    }
    for (auto& args : pending) run_now(std::move(args));
}

std::vector<std::vector<std::string>> pending_relaunches() {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    return q.pending;
}

} // namespace merivane::app
