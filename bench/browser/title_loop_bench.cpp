// A page setting a new 4 KiB title in a MessageChannel loop (20 s, BENCH_TITLE_LOOP_S), and another
// tab of the same profile sent to a new address 3 s into the loop: through the running program
// (create_browser_tab, edit_browser_link, until its end-load-event; the loop's last title as its
// browser-title-event) beside a bare DevTools-pipe client on a Chromium of its own, started with the
// program's command line without its extension, with target discovery, Runtime, Page, Inspector and
// Network on each page and a title binding and observer like the program's (Page.loadEventFired, the
// binding's last title). Figures: the other tab's load after it was sent, the last title after the
// loop's end, both in seconds, the program's CPU over the loop in cores, the titles each page set,
// and the other tab's wait per 100,000 of them on each side with their ratio (program / bare). The
// bare client goes first, so that the program's side finds the machine as warm.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/browser/bench_program.hpp"
#include "bench/support/devtools_pipe.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

namespace title_loop_bench {

using namespace merivane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr auto kSentAfter = 3s;

std::chrono::milliseconds loop_length() {
    const char* set = std::getenv("BENCH_TITLE_LOOP_S");
    return std::chrono::milliseconds(set ? static_cast<long>(std::atof(set) * 1000) : 20000);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// /loop: the title loop, "final:<count>" at its end; any other path a plain page. The time the
// loop was last served is its start.
struct Pages {
    std::atomic<Clock::rep> loop_served{0};
    std::unique_ptr<testing::HttpServer> server = testing::HttpServer::plain(
        [this](const testing::HttpServer::Received& r) {
            testing::HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            if (r.target.starts_with("/loop")) {
                loop_served.store(Clock::now().time_since_epoch().count());
                reply.body = "<!doctype html><title>start</title><script>const end = performance.now() + " +
                             std::to_string(loop_length().count()) +
                             "; let i = 0; const big = 'x'.repeat(4096); const channel = new MessageChannel();"
                             " channel.port1.onmessage = () => { if (performance.now() < end) { document.title = ++i + big;"
                             " channel.port2.postMessage(0); } else { document.title = 'final:' + i; } };"
                             " channel.port2.postMessage(0);</script>";
            } else {
                reply.body = "<!doctype html><title>other</title><p>" + r.target;
            }
            return reply;
        },
        testing::HttpServer::Serving::thread_per_connection);
    Clock::time_point served() const { return Clock::time_point(Clock::duration(loop_served.load())); }
    std::string url(const std::string& path) const { return server->base_url() + path; }
};

struct Figures {
    double other_s = -1, last_s = -1, cores = -1;
    double titles = 0; // how many the page set
};

double titles_set(std::string_view final_title) { return std::atof(std::string(final_title.substr(6)).c_str()); }

// The bare client's title observer paces its reports as the program's does: at most once in 250 ms,
// the last always.
constexpr std::string_view kBareObserver = R"JS((() => {
  const report = globalThis.benchObserve;
  let last = null, sent = -Infinity, timer = null;
  const send = () => {
    timer = null;
    const t = document.title;
    if (t !== last) { last = t; sent = performance.now(); report(t.slice(0, 4096)); }
  };
  const check = () => {
    const wait = sent + 250 - performance.now();
    if (wait <= 0) { clearTimeout(timer); send(); } else if (timer === null) timer = setTimeout(send, wait);
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  check();
})();)JS";

std::optional<Figures> bare_run(const std::filesystem::path& dir, std::vector<std::string> args, Pages& pages) {
    std::erase_if(args, [](const std::string& a) {
        return a.starts_with("--load-extension=") || a == "--enable-unsafe-extension-debugging";
    });
    bench::DevToolsPipe pipe({.args = std::move(args), .profile = dir / "profile", .home = dir, .log = dir / "bare.log",
                              .folders = {dir}});
    pipe.call("Target.setDiscoverTargets", {{"discover", true}});
    std::map<std::string, Clock::time_point> loaded;
    std::optional<Clock::time_point> final_title;
    double titles = 0;
    std::string loop_session;
    const auto on_message = [&](const Json& m) {
        const auto method = m.value("method", "");
        const auto session = m.value("sessionId", "");
        if (method == "Page.loadEventFired") loaded[session] = Clock::now();
        if (method == "Runtime.bindingCalled" && session == loop_session &&
            m["params"].value("payload", "").starts_with("final:") && !final_title) {
            final_title = Clock::now();
            titles = titles_set(m["params"].value("payload", ""));
        }
    };
    const auto tab = [&] {
        const auto target = pipe.call("Target.createTarget", {{"url", "about:blank"}}, "", on_message).value("targetId", "");
        const auto session =
            pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", on_message).value("sessionId", "");
        pipe.send("Runtime.enable", Json::object(), session);
        pipe.send("Runtime.addBinding", {{"name", "benchObserve"}, {"executionContextName", "bench-observer"}}, session);
        pipe.send("Page.addScriptToEvaluateOnNewDocument", {{"source", kBareObserver}, {"worldName", "bench-observer"}}, session);
        pipe.send("Page.enable", Json::object(), session);
        pipe.send("Inspector.enable", Json::object(), session);
        pipe.call("Network.enable", Json::object(), session, on_message);
        return session;
    };
    const auto until = [&](const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done() && Clock::now() < deadline)
            if (auto m = pipe.read_message(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
                on_message(*m);
        return done();
    };
    const auto other = tab();
    pipe.send("Page.navigate", {{"url", pages.url("/other-0")}}, other);
    if (!until([&] { return loaded.contains(other); }, Clock::now() + 30s)) return std::nullopt;
    loop_session = tab();
    pipe.send("Page.navigate", {{"url", pages.url("/loop")}}, loop_session);
    if (!until([&] { return loaded.contains(loop_session); }, Clock::now() + 30s)) return std::nullopt;
    until([] { return false; }, pages.served() + kSentAfter);
    loaded.erase(other);
    const auto sent = Clock::now();
    pipe.send("Page.navigate", {{"url", pages.url("/other-1")}}, other);
    Figures f;
    if (until([&] { return loaded.contains(other); }, sent + 300s)) f.other_s = seconds(loaded[other] - sent);
    if (until([&] { return final_title.has_value(); }, Clock::now() + 300s))
        f.last_s = seconds(*final_title - (pages.served() + loop_length()));
    f.titles = titles;
    return f;
}

// The program's WebSocket client ends its connection on a read's time-out: every read waits for
// what must come, and the waits for a time are sleeps while the events queue.
std::optional<Figures> program_run(bench::BenchProgram& program, Pages& pages) {
    const auto tab = [&](const std::string& id, const std::string& path) {
        return program.send("create_browser_tab", {{"id", id},
                                                   {"url", pages.url(path)},
                                                   {"profileId", "default"},
                                                   {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                                   {"scrollPos", {{"x", 0}, {"y", 0}}}});
    };
    std::optional<Clock::time_point> other_loaded, final_title;
    double titles = 0;
    std::string awaited = pages.url("/other-0");
    const auto read_until = [&](const std::function<bool()>& done) {
        return done() || program.ws
                             ->read_until(
                                 [&](const Json& m) {
                                     const auto name = m.value("event", "");
                                     const auto data = m.contains("payload") ? m["payload"].value("data", Json::object())
                                                                             : Json::object();
                                     if (name == "end-load-event" && data.value("id", "") == "other" &&
                                         data.value("url", "") == awaited)
                                         other_loaded = Clock::now();
                                     if (name == "browser-title-event" && data.value("id", "") == "loop" &&
                                         data.value("title", "").starts_with("final:") && !final_title) {
                                         final_title = Clock::now();
                                         titles = titles_set(data.value("title", ""));
                                     }
                                     return done();
                                 },
                                 300s)
                             .has_value();
    };
    if (!tab("other", "/other-0") || !read_until([&] { return other_loaded.has_value(); })) return std::nullopt;
    const auto before = pages.served();
    if (!tab("loop", "/loop") ||
        !testing::poll_until([&] { return pages.served() != before; }, 60s))
        return std::nullopt;
    const double cpu_at_start = program.cpu_seconds();
    double cpu_at_end = -1;
    std::jthread sampler([&] {
        std::this_thread::sleep_until(pages.served() + loop_length());
        cpu_at_end = program.cpu_seconds();
    });
    std::this_thread::sleep_until(pages.served() + kSentAfter);
    other_loaded.reset();
    awaited = pages.url("/other-1");
    const auto sent = Clock::now();
    if (!program.send("edit_browser_link", {{"id", "other"}, {"newUrl", awaited}})) return std::nullopt;
    Figures f;
    if (read_until([&] { return other_loaded.has_value(); })) f.other_s = seconds(*other_loaded - sent);
    if (read_until([&] { return final_title.has_value(); }))
        f.last_s = seconds(*final_title - (pages.served() + loop_length()));
    sampler.join();
    f.cores = (cpu_at_end - cpu_at_start) / seconds(loop_length());
    f.titles = titles;
    return f;
}

void BM_TitleLoopBesideABareClient(benchmark::State& state) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) return state.SkipWithError("Chromium is not installed");
    Pages pages;
    bench::BenchProgram program;
    if (!program.start("title-bench")) return state.SkipWithError("the program did not start");
    for (auto _ : state) {
        const auto bare_tab = program.send("create_browser_tab", {{"id", "start"},
                                                                  {"url", pages.url("/start")},
                                                                  {"profileId", "default"},
                                                                  {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                                                  {"scrollPos", {{"x", 0}, {"y", 0}}}});
        if (!bare_tab) return state.SkipWithError("the program took no command");
        std::vector<std::string> command_line;
        const auto found = [&] { return !(command_line = bench::chromium_command_line(program.child->pid())).empty(); };
        testing::poll_until(found, 30s);
        if (command_line.empty()) return state.SkipWithError("the program's Chromium was not found");
        const auto bare = bare_run(program.root / "bare", command_line, pages);
        if (!bare) return state.SkipWithError("the bare client's pages did not load");
        const auto ours = program_run(program, pages);
        if (!ours) return state.SkipWithError("the program's pages did not load");
        state.counters["program_other_s"] = ours->other_s;
        state.counters["program_last_title_s"] = ours->last_s;
        state.counters["program_cores"] = ours->cores;
        state.counters["bare_other_s"] = bare->other_s;
        state.counters["bare_last_title_s"] = bare->last_s;
        state.counters["program_titles"] = ours->titles;
        state.counters["bare_titles"] = bare->titles;
        // The stall follows the titles the page set, which vary from run to run: per 100,000 of
        // them, the cost the browser bears for each side.
        const auto per_titles = [](const Figures& f) { return f.titles > 0 ? f.other_s / f.titles * 1e5 : 0; };
        state.counters["program_other_s_per_100k_titles"] = per_titles(*ours);
        state.counters["bare_other_s_per_100k_titles"] = per_titles(*bare);
        state.counters["ratio"] = per_titles(*bare) > 0 ? per_titles(*ours) / per_titles(*bare) : 0;
        state.SetIterationTime(ours->other_s);
    }
}
BENCHMARK(BM_TitleLoopBesideABareClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace title_loop_bench
