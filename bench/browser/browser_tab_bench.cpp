// Tabs through the tab store and the Chromium engine beside a bare DevTools client, in one run:
// - creation until "tab-in-memory" (build task, request context, a page target created over the
//   DevTools pipe and held by auto-attach, the browser report) against Target.createTarget until
//   its answer and the auto-attached session are both in (where the engine reports the browser);
// - creation until the load end of a local page against createTarget, Page.navigate and
//   Page.loadEventFired, of one tab and of 1, 10 and 50 made at once; and the same load of a page of 50 images with and without request
//   interception (Fetch);
// - the load of a primed tab (page scripts registered before the first navigation) against an
//   unprimed one, both through the program.
// The bare client has its own pipe to its own Chromium, started with the profile's command line.
// After each timed part both sides let their page run the same steps (domains, navigation, run)
// and close it, outside the timing; which side goes first alternates, so load and the previous
// page's teardown hit both alike. Counters are medians over the rounds, in milliseconds.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/engine/chromium/chromium_engine.hpp"
#include "plugins/browser/tab_service.hpp"
#include "bench/support/devtools_pipe.hpp"
#include "bench/support/median.hpp"
#include "support/process.hpp"
#include "support/random.hpp"
#include "testing/http_server.hpp"

namespace browser_tab_bench {

using namespace merivane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The benchmark thread plays the main loop: it sleeps until a task is due, as the program's does.
struct MainLoop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> tasks;
    std::multimap<Clock::time_point, std::move_only_function<void()>> delayed;
    bool post(std::move_only_function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
        return true;
    }
    bool post_delayed(std::move_only_function<void()> task, std::int64_t delay_ms) {
        {
            std::lock_guard lock(mutex);
            delayed.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task));
        }
        wake.notify_one();
        return true;
    }
    void run_one_or_yield() {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex);
            auto until = Clock::now() + std::chrono::milliseconds(50);
            if (!delayed.empty()) until = std::min(until, delayed.begin()->first);
            wake.wait_until(lock, until, [&] { return !tasks.empty(); });
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
            } else if (!delayed.empty() && delayed.begin()->first <= Clock::now()) {
                task = std::move(delayed.begin()->second);
                delayed.erase(delayed.begin());
            } else {
                return;
            }
        }
        task();
    }
};

class RecordingEvents final : public browser::TabEvents {
public:
    std::set<std::string> in_memory;
    std::map<std::string, types::events::EventEndLoadData> load_ends; // by tab id, the last
    void tab_in_memory(const std::string& id) override { in_memory.insert(id); }
    void suspend_tab(const std::string&) override {}
    void close_tab(const std::string&) override {}
    void nav_state(const types::events::EventNavStateData&) override {}
    Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData&) override { return {}; }
    void end_load(const types::events::EventEndLoadData& data) override { load_ends[data.id] = data; }
};

// A bare DevTools client on a Chromium of its own, blocking on its pipe.
class BareDevTools {
public:
    // `args`: the profile's Chromium's command line; its own user data folder replaces the profile's.
    // `discover`: it also follows every target, as the engine does (for crash statuses).
    BareDevTools(const fs::path& dir, std::vector<std::string> args, bool discover)
        : pipe_({.args = std::move(args), .profile = dir / "bare", .home = dir / "bare", .log = dir / "bare.log"}) {
        call("Browser.getVersion", Json::object(), "");
        call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
        if (discover) call("Target.setDiscoverTargets", {{"discover", true}}, "");
    }
    struct Page {
        std::string target, session;
    };
    // A new page target on about:blank, held paused, and its auto-attached session.
    Page create_target() {
        const auto target = call("Target.createTarget", {{"url", "about:blank"}}, "")["targetId"].get<std::string>();
        for (;;) {
            if (auto it = sessions_.find(target); it != sessions_.end()) {
                Page page{target, it->second};
                sessions_.erase(it);
                return page;
            }
            note_event(read_message());
        }
    }
    // Opens `url` in a held page and lets it run; returns once its load event came. With
    // `user_agent`, every request pauses and goes on with that User-Agent header.
    void load(const Page& page, const std::string& url, const std::string& user_agent = {}) {
        if (!user_agent.empty())
            send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
                 page.session);
        send("Page.enable", Json::object(), page.session);
        send("Page.navigate", {{"url", url}}, page.session);
        send("Runtime.runIfWaitingForDebugger", Json::object(), page.session);
        bool navigated = false;
        for (;;) {
            const auto m = read_message();
            if (m.value("sessionId", "") != page.session) {
                note_event(m);
                continue;
            }
            const auto method = m.value("method", "");
            if (method == "Page.frameNavigated" && !m["params"]["frame"].contains("parentId")) {
                navigated = m["params"]["frame"].value("url", "") == url;
            } else if (method == "Page.loadEventFired" && navigated) {
                return;
            } else if (method == "Fetch.requestPaused") {
                Json headers = Json::array();
                for (const auto& [name, value] : m["params"]["request"]["headers"].items())
                    if (name != "User-Agent") headers.push_back({{"name", name}, {"value", value}});
                headers.push_back({{"name", "User-Agent"}, {"value", user_agent}});
                send("Fetch.continueRequest", {{"requestId", m["params"]["requestId"]}, {"headers", headers}},
                     page.session);
            }
        }
    }
    // Opens `url` in every held page at once and lets them run; returns once each had its load event.
    void load_all(const std::vector<Page>& pages, const std::string& url) {
        std::map<std::string, bool> navigated; // session -> whether its main frame is at `url`
        for (const auto& page : pages) {
            send("Page.enable", Json::object(), page.session);
            send("Page.navigate", {{"url", url}}, page.session);
            send("Runtime.runIfWaitingForDebugger", Json::object(), page.session);
            navigated[page.session] = false;
        }
        while (!navigated.empty()) {
            const auto m = read_message();
            auto it = navigated.find(m.value("sessionId", ""));
            if (it == navigated.end()) {
                note_event(m);
                continue;
            }
            const auto method = m.value("method", "");
            if (method == "Page.frameNavigated" && !m["params"]["frame"].contains("parentId"))
                it->second = m["params"]["frame"].value("url", "") == url;
            else if (method == "Page.loadEventFired" && it->second)
                navigated.erase(it);
        }
    }
    // What the engine asks of a page after its creation, unanswered: domains, navigation, run.
    void run_like_the_engine(const Page& page, const std::string& url) {
        send("Runtime.addBinding", {{"name", "observe"}, {"executionContextName", "observer"}}, page.session);
        send("Page.addScriptToEvaluateOnNewDocument", {{"source", "0"}, {"worldName", "observer"}}, page.session);
        for (const char* domain : {"Runtime.enable", "Page.enable", "Inspector.enable", "Network.enable"})
            send(domain, Json::object(), page.session);
        send("Page.navigate", {{"url", url}}, page.session);
        send("Runtime.runIfWaitingForDebugger", Json::object(), page.session);
    }
    void close(const Page& page) { call("Target.closeTarget", {{"targetId", page.target}}, ""); }

private:
    std::int64_t send(const std::string& method, Json params, const std::string& session) {
        return pipe_.send(method, std::move(params), session);
    }
    Json call(const std::string& method, Json params, const std::string& session) {
        return pipe_.call(method, std::move(params), session, [this](const Json& m) { note_event(m); });
    }
    Json read_message() { return pipe_.read_message(); }
    void note_event(const Json& m) {
        if (m.value("method", "") == "Target.attachedToTarget" && m["params"].value("waitingForDebugger", false))
            sessions_[m["params"]["targetInfo"].value("targetId", "")] = m["params"].value("sessionId", "");
    }

    bench::DevToolsPipe pipe_;
    std::map<std::string, std::string> sessions_;
};

constexpr int kImages = 50;
// A one-pixel GIF.
constexpr std::string_view kPixel{"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
                                  "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                                  43};

// The profile's Chromium through the tab store, the bare client's Chromium and a local server.
struct Rig {
    fs::path dir = fs::temp_directory_path() / ("mv-tab-bench-" + random::hex_token(6));
    MainLoop loop;
    std::unique_ptr<platform::engine::chromium::ChromiumEngine> engine;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<browser::TabService> service;
    std::unique_ptr<BareDevTools> bare;
    // Nothing is cached: every load asks the server again. A thread per connection, since each
    // Chromium opens connections ahead of its requests.
    testing::HttpServer server{
        [](const testing::HttpServer::Received& r) {
            testing::HttpServer::Reply reply;
            if (r.target.starts_with("/img/")) {
                reply.headers = {{"Content-Type", "image/gif"}};
                reply.body = std::string(kPixel);
            } else if (r.target == "/favicon.ico") {
                reply.status = 404;
            } else {
                reply.headers = {{"Content-Type", "text/html"}};
                reply.body = "<!doctype html><title>bench</title><p>page";
                if (r.target.starts_with("/images"))
                    for (int i = 0; i < kImages; ++i) reply.body += "<img src=\"/img/" + std::to_string(i) + ".gif\">";
            }
            reply.headers.emplace_back("Cache-Control", "no-store");
            return reply;
        },
        testing::HttpServer::Serving::thread_per_connection};
    std::size_t next_tab = 0;

    explicit Rig(bool bare_discovers = false) {
        spdlog::set_level(spdlog::level::critical); // the favicon cache has no folder here: each load logs it
        fs::create_directories(dir);
        const auto main_thread = std::this_thread::get_id();
        platform::engine::chromium::ChromiumOptions options{
            .settings = {.root_cache_path = (dir / "User Data").string()},
            .post_main = [this](std::move_only_function<void()> task) { return loop.post(std::move(task)); },
            .on_main = [main_thread] { return std::this_thread::get_id() == main_thread; },
            .post_main_delayed = [this](std::move_only_function<void()> task,
                                        std::int64_t delay) { return loop.post_delayed(std::move(task), delay); },
        };
        engine = MUST(platform::engine::chromium::ChromiumEngine::create(std::move(options)));
        browser::BrowserEnvironment env;
        env.user_data_path = [root = dir / "User Data"]() -> Result<fs::path> { return root; };
        service = std::make_shared<browser::TabService>(
            *engine, std::move(env), events, 0);
        if (::geteuid() == 0) fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec);
        // Each Chromium starts and makes a first page outside the timing.
        close_tab(create_tab_in_memory(about_blank()));
        bare = std::make_unique<BareDevTools>(dir, engine->command_lines().at(0), bare_discovers);
        const auto warm = bare->create_target();
        bare->run_like_the_engine(warm, "about:blank");
        bare->close(warm);
    }
    ~Rig() {
        service.reset();
        engine->shut_down();
        bare.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    browser::CreateTabArgs about_blank() { return tab_args("about:blank"); }
    browser::CreateTabArgs tab_args(std::string url) {
        return {.id = "bench-" + std::to_string(next_tab++), .url = std::move(url), .profile_id = "bench",
                .width = 800, .height = 600};
    }
    std::string create_tab_in_memory(browser::CreateTabArgs args) {
        const auto id = args.id;
        if (!service->create_tab(std::move(args))) std::abort();
        while (!events->in_memory.contains(id)) loop.run_one_or_yield();
        return id;
    }
    std::string create_tab_until_load_end(browser::CreateTabArgs args) {
        const auto id = args.id;
        const auto url = args.url;
        if (!service->create_tab(std::move(args))) std::abort();
        for (;;) {
            if (auto it = events->load_ends.find(id); it != events->load_ends.end() && it->second.url == url) return id;
            loop.run_one_or_yield();
        }
    }
    // `count` tabs made at once, until each one's load end.
    std::vector<std::string> create_tabs_until_load_end(int count, const std::string& url) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            auto args = tab_args(url);
            ids.push_back(args.id);
            if (!service->create_tab(std::move(args))) std::abort();
        }
        const auto loaded = [&] {
            return std::ranges::all_of(ids, [&](const std::string& id) {
                auto it = events->load_ends.find(id);
                return it != events->load_ends.end() && it->second.url == url;
            });
        };
        while (!loaded()) loop.run_one_or_yield();
        return ids;
    }
    void close_tab(const std::string& id) {
        service->close_tab(id);
        while (service->contains_tab(id)) loop.run_one_or_yield();
        events->in_memory.erase(id);
        events->load_ends.erase(id);
    }
};

struct Rounds {
    std::vector<double> ours, base;
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    static double median(std::vector<double> v) { return merivane::bench_support::median_of(std::move(v)); }
    // Times `a` and `b` in this round, the first alternating.
    template <class A, class B>
    void run(std::size_t round, A&& a, B&& b) {
        const auto time = [](auto& f) {
            const auto t0 = Clock::now();
            f();
            return ms(Clock::now() - t0);
        };
        if (round % 2 == 0) {
            ours.push_back(time(a));
            base.push_back(time(b));
        } else {
            base.push_back(time(b));
            ours.push_back(time(a));
        }
    }
    void report(benchmark::State& bench, const char* ours_name, const char* base_name) const {
        const double o = median(ours), b = median(base);
        bench.counters[ours_name] = o;
        bench.counters[base_name] = b;
        bench.counters["ratio"] = o / b;
        double so = 0, sb = 0;
        for (double x : ours) so += x;
        for (double x : base) sb += x;
        bench.counters["meanRatio"] = so / sb;
    }
};

// Rounds of a tab through the program (`ours` makes it) beside a bare client's page (`base`);
// untimed after each round, `settle` runs on the bare page, then both close.
template <class Ours, class Base, class Settle>
void paired_rounds(benchmark::State& bench, Rig& rig, Ours ours, Base base, Settle settle) {
    Rounds rounds;
    std::size_t n = 0;
    for (auto _ : bench) {
        std::string id;
        BareDevTools::Page page;
        rounds.run(n++, [&] { id = ours(); }, [&] { page = base(); });
        bench.PauseTiming();
        settle(page);
        rig.close_tab(id);
        rig.bare->close(page);
        bench.ResumeTiming();
    }
    rounds.report(bench, "programMs", "bareMs");
}

// Argument 1: the bare client also follows every target (Target.setDiscoverTargets), as the engine does.
void BM_CreateTabUntilInMemory(benchmark::State& bench) {
    Rig rig(bench.range(0) != 0);
    paired_rounds(
        bench, rig, [&] { return rig.create_tab_in_memory(rig.about_blank()); }, [&] { return rig.bare->create_target(); },
        [&](const BareDevTools::Page& page) { rig.bare->run_like_the_engine(page, "about:blank"); });
}
BENCHMARK(BM_CreateTabUntilInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void BM_CreateTabUntilLoadEnd(benchmark::State& bench) {
    Rig rig;
    const auto url = rig.server.base_url() + "/page";
    paired_rounds(
        bench, rig, [&] { return rig.create_tab_until_load_end(rig.tab_args(url)); },
        [&] {
            auto page = rig.bare->create_target();
            rig.bare->load(page, url);
            return page;
        },
        [](const BareDevTools::Page&) {});
}
BENCHMARK(BM_CreateTabUntilLoadEnd)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// 1, 10 and 50 tabs made at once until every load end, beside as many bare targets created and
// loaded at once.
void BM_CreateTabsUntilLoadEnd(benchmark::State& bench) {
    Rig rig;
    const auto url = rig.server.base_url() + "/page";
    const auto count = static_cast<int>(bench.range(0));
    Rounds rounds;
    std::size_t n = 0;
    for (auto _ : bench) {
        std::vector<std::string> ids;
        std::vector<BareDevTools::Page> pages;
        rounds.run(
            n++, [&] { ids = rig.create_tabs_until_load_end(count, url); },
            [&] {
                for (int i = 0; i < count; ++i) pages.push_back(rig.bare->create_target());
                rig.bare->load_all(pages, url);
            });
        bench.PauseTiming();
        for (const auto& id : ids) rig.close_tab(id);
        for (const auto& page : pages) rig.bare->close(page);
        bench.ResumeTiming();
    }
    rounds.report(bench, "programMs", "bareMs");
}
BENCHMARK(BM_CreateTabsUntilLoadEnd)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// Fetch's cost: the page of 50 images in a tab whose requests pass through the resource handler
// (a user agent of its own) beside one whose requests go straight; the bare client's load with and
// without the same interception beside them. The four take turns in a rotating order.
void BM_FiftyImagesWithAndWithoutInterception(benchmark::State& bench) {
    Rig rig;
    const auto url = rig.server.base_url() + "/images";
    constexpr std::string_view kAgent = "MerivaneUA/1.0";
    std::vector<double> times[4]; // program intercepted, program plain, bare intercepted, bare plain
    const auto bare_load = [&](const std::string& agent) {
        const auto page = rig.bare->create_target();
        rig.bare->load(page, url, agent);
        rig.bare->close(page);
    };
    const std::function<void()> runs[4] = {
        [&] {
            auto args = rig.tab_args(url);
            args.user_agent = std::string(kAgent);
            rig.close_tab(rig.create_tab_until_load_end(std::move(args)));
        },
        [&] { rig.close_tab(rig.create_tab_until_load_end(rig.tab_args(url))); },
        [&] { bare_load(std::string(kAgent)); },
        [&] { bare_load({}); },
    };
    std::size_t n = 0;
    for (auto _ : bench) {
        for (std::size_t k = 0; k < 4; ++k) {
            const auto which = (n + k) % 4;
            const auto t0 = Clock::now();
            runs[which](); // the close is in the figure: it is short beside 51 requests
            times[which].push_back(Rounds::ms(Clock::now() - t0));
        }
        ++n;
    }
    bench.counters["programInterceptedMs"] = Rounds::median(times[0]);
    bench.counters["programPlainMs"] = Rounds::median(times[1]);
    bench.counters["bareInterceptedMs"] = Rounds::median(times[2]);
    bench.counters["barePlainMs"] = Rounds::median(times[3]);
    bench.counters["interceptedRatio"] = Rounds::median(times[0]) / Rounds::median(times[2]);
    bench.counters["plainRatio"] = Rounds::median(times[1]) / Rounds::median(times[3]);
    if (rig.server.request_count() < n * 4 * (kImages + 1)) std::abort(); // every image was fetched
}
BENCHMARK(BM_FiftyImagesWithAndWithoutInterception)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

void BM_PrimedTabLoad(benchmark::State& bench) {
    Rig rig;
    const auto url = rig.server.base_url() + "/page";
    Rounds rounds;
    std::size_t n = 0;
    for (auto _ : bench) {
        std::string primed, plain;
        rounds.run(
            n++,
            [&] {
                auto args = rig.tab_args(url);
                args.scripts = {types::args::TabScript::ScrollProbe};
                primed = rig.create_tab_until_load_end(std::move(args));
            },
            [&] { plain = rig.create_tab_until_load_end(rig.tab_args(url)); });
        bench.PauseTiming();
        rig.close_tab(primed);
        rig.close_tab(plain);
        bench.ResumeTiming();
    }
    rounds.report(bench, "primedMs", "unprimedMs");
}
BENCHMARK(BM_PrimedTabLoad)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

} // namespace browser_tab_bench
