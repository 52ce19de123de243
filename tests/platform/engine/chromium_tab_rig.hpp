#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/chromium/chromium_engine.hpp"
#include "support/random.hpp"
#include "support/result.hpp"
#include "testing/http_server.hpp"

// Debian's Chromium as the program runs it, with tab windows on the model desktop, for tests of
// the areas that use tab windows: the test's thread is the main loop, pumped by `run_until`.
namespace merivane::testing {

class ChromiumTabRig {
public:
    using Clock = std::chrono::steady_clock;
    static bool available() { return ::access("/usr/lib/chromium/chromium", X_OK) == 0; }

    // Pages of the local server: "/red" has a red background, any other path a plain page.
    explicit ChromiumTabRig(platform::engine::chromium::ExternalRequestLimits external_requests = {})
        : dir_(std::filesystem::temp_directory_path() / ("mv-tab-rig-" + random::hex_token(6))),
          main_(std::this_thread::get_id()) {
        std::filesystem::create_directories(dir_);
        if (::geteuid() == 0)
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
        namespace chromium = platform::engine::chromium;
        chromium::ChromiumOptions options{
            .settings = {.root_cache_path = (dir_ / "User Data").string()},
            .post_main = [this](std::move_only_function<void()> task) { return post(std::move(task), Clock::now()); },
            .on_main = [this] { return std::this_thread::get_id() == main_; },
            .post_main_delayed = [this](std::move_only_function<void()> task, std::int64_t delay_ms) {
                return post(std::move(task), Clock::now() + std::chrono::milliseconds(delay_ms));
            },
            .desktop_windows = chromium::desktop_window_hooks(),
            .external_requests = external_requests,
        };
        engine = MUST(chromium::ChromiumEngine::create(std::move(options)));
        engine->create_request_context({.profile_id = "rig", .cache_path = dir_ / "User Data" / "rig"},
                                       [this](platform::engine::Ref<platform::engine::RequestContext> c) { context = std::move(c); });
        if (!run_until([&] { return static_cast<bool>(context); }, std::chrono::seconds(30))) std::abort();
    }
    ~ChromiumTabRig() {
        for (auto& [id, tab] : tabs_)
            if (tab.window && !tab.window->is_closed()) tab.window->close();
        run_until([] { return false; }, std::chrono::milliseconds(50));
        engine->shut_down();
        tabs_.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs the loop's tasks until `done` or the time is out; whether `done` came.
    bool run_until(const std::function<bool()>& done, Clock::duration timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            std::move_only_function<void()> task;
            {
                std::unique_lock lock(mutex_);
                auto until = std::min(end, Clock::now() + std::chrono::milliseconds(20));
                if (!tasks_.empty()) until = std::min(until, tasks_.begin()->first);
                wake_.wait_until(lock, until, [&] { return woken_ || (!tasks_.empty() && tasks_.begin()->first <= Clock::now()); });
                woken_ = false;
                if (tasks_.empty() || tasks_.begin()->first > Clock::now()) continue;
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            task();
            ++tasks_run;
        }
        return true;
    }

    // Makes `run_until` look at its condition at once: another thread changed what it waits for.
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    }

    struct Tab {
        platform::engine::Ref<platform::engine::Browser> browser;
        platform::engine::Ref<platform::engine::Window> window;
        int load_ends = 0;
    };

    // A tab window at `bounds`, shown, once its page at `path` has loaded; in the rig's profile
    // unless `in` names another.
    Tab& open(const std::string& id, const std::string& path, platform::engine::Rect bounds,
              platform::engine::Ref<platform::engine::RequestContext> in = {}) {
        platform::engine::Ref<TabClient> client(new TabClient(*this, id));
        auto view = engine->create_browser_view(client, server.base_url() + path, {}, in ? in : context);
        auto& tab = tabs_[id];
        tab.window = engine->create_top_level_window({}, view, bounds);
        if (tab.window) tab.window->show();
        run_until([&] { return tab.load_ends > 0; }, std::chrono::seconds(30));
        return tab;
    }

    Tab& tab(const std::string& id) { return tabs_[id]; }
    // The engine's root cache: every profile's folder is beneath it.
    std::filesystem::path user_data() const { return dir_ / "User Data"; }

    // The rig's own folder; the engine's root cache folder is its "User Data".
    const std::filesystem::path& folder() const { return dir_; }
    // The addresses the tabs were asked to hand to the system, in order (none is handed).
    std::vector<std::string> protocol_requests;
    // The tasks the loop has run.
    std::size_t tasks_run = 0;

    HttpServer server{
        [](const HttpServer::Received& r) {
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}};
            reply.body = r.target == "/red" ? "<!doctype html><style>html,body{margin:0;background:#ff0000}</style><p>"
                                            : "<!doctype html><title>" + r.target + "</title><p>page";
            return reply;
        },
        HttpServer::Serving::thread_per_connection};
    std::unique_ptr<platform::engine::chromium::ChromiumEngine> engine;
    platform::engine::Ref<platform::engine::RequestContext> context;

private:
    class TabClient final : public platform::engine::Client {
    public:
        TabClient(ChromiumTabRig& rig, std::string id) : rig_(rig), id_(std::move(id)) {}
        void on_after_created(platform::engine::Ref<platform::engine::Browser> browser) override {
            rig_.tabs_[id_].browser = std::move(browser);
        }
        void on_before_close(platform::engine::Ref<platform::engine::Browser>) override {}
        void on_load_end(platform::engine::Ref<platform::engine::Browser>, platform::engine::Ref<platform::engine::Frame> frame,
                         int) override {
            if (frame && frame->is_main()) ++rig_.tabs_[id_].load_ends;
        }

        platform::engine::Ref<platform::engine::ResourceRequestHandler> get_resource_request_handler(
            platform::engine::Ref<platform::engine::Browser>) override {
            return platform::engine::Ref<platform::engine::ResourceRequestHandler>(new ProtocolRecorder(rig_));
        }

    private:
        ChromiumTabRig& rig_;
        std::string id_;
    };
    class ProtocolRecorder final : public platform::engine::ResourceRequestHandler {
    public:
        explicit ProtocolRecorder(ChromiumTabRig& rig) : rig_(rig) {}
        void on_protocol_execution(std::string_view url, bool*) override { rig_.protocol_requests.emplace_back(url); }

    private:
        ChromiumTabRig& rig_;
    };

    bool post(std::move_only_function<void()> task, Clock::time_point due) {
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace(due, std::move(task));
        }
        wake_.notify_one();
        return true;
    }

    std::filesystem::path dir_;
    std::thread::id main_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::move_only_function<void()>> tasks_;
    bool woken_ = false;
    std::map<std::string, Tab> tabs_;
};

} // namespace merivane::testing
