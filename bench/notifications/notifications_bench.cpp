// Round trips of `list_notifications` with a full journal (2048 notifications, half of them in
// contexts other than the active one) beside `get_app_locale`, called in turn by one window's
// page over the loopback WebSocket of an application with the program's command registration.
// "ratio" is the list's mean round trip over the locale's, "medianRatio" the same of the medians,
// which a stall of the loaded machine in a few calls does not move. In process, on the same journal and
// after the round trips: "bodyUs" is the list's body as the command runs it (its reply spliced
// from the envelopes' kept texts), "copyWriteUs" copying the envelopes out and writing them anew,
// "clientUtf8Us" the page client's check that the reply's text is UTF-8, part of each read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include "app/command_bodies.hpp"
#include "bench/support/page_client.hpp"
#include "commands/command_context.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/test_support.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "support/json/text_buffers.hpp"
#include "support/json/wire.hpp"
#include "support/panic.hpp"
#include "testing/event_registry.hpp"

namespace {

using namespace merivane;
namespace ev = types::events;

struct NotifyBenchApp {
    std::unique_ptr<framework::testing::RunningApp> running;
    std::unique_ptr<bench::PageClient> page;
};

NotifyBenchApp& notify_bench_app() {
    static NotifyBenchApp* shared = [] {
        auto* b = new NotifyBenchApp();
        auto registry = std::make_shared<commands::CommandRegistry>();
        app::register_command_bodies(*registry);
        framework::Builder builder;
        builder.manage(registry);
        builder.invoke_handler(commands::command_dispatcher(registry));
        b->running = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
        if (!b->running) panic("the application did not start");
        auto app = b->running->handle();
        merivane::testing::mount_event_registry(app);
        notifications::NotificationsEnvironment env;
        env.active_context = [] { return notifications::ActiveContext{notifications::ActiveContext::State::Context, "active"}; };
        env.signed_in_user = [](const framework::AppHandle&) { return std::optional<std::string>("user"); };
        env.system_toasts_suppressed = [] { return true; };
        // The system clock; no image cache and no database.
        env.now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        env.local_data_folder = []() -> Result<std::filesystem::path> { return fail("no local data folder"); };
        env.readonly_query = [](const framework::AppHandle&, std::string, std::vector<Json>) -> Result<std::vector<Json>> {
            return fail("the database is not open");
        };
        notifications::install_hub(app, std::move(env), nullptr);
        for (std::size_t i = 0; i < notifications::kJournalLimit; ++i) {
            ev::NotificationEnvelope e;
            e.id.value = "bench:" + std::to_string(i);
            e.kind = ev::NotificationKind::Messenger;
            e.audience = ev::Audience{ev::AudienceContext{i % 2 == 0 ? "active" : "other-" + std::to_string(i % 7)}};
            e.received_at = 1'700'000'000'000 + static_cast<std::int64_t>(i);
            e.content.source = {"chat-" + std::to_string(i % 13), "A chat"};
            e.content.title = "Title of notification " + std::to_string(i);
            e.content.body = "A message body of ordinary length, as a chat notification would carry it.";
            e.route = ev::NotificationRoute{"active", ev::RouteTarget{ev::RouteChat{"chat-" + std::to_string(i % 13)}}};
            notifications::center::publish(app, std::move(e));
        }
        if (notifications::list_notifications(app).size() != notifications::kJournalLimit / 2) panic("the journal is not full");
        const std::string url = *app.page_url("main");
        b->page = std::make_unique<bench::PageClient>(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6));
        // The spliced reply carries exactly the writer's text of the listed envelopes.
        const std::string written = commands::result_text(notifications::list_notifications(app));
        const std::string reply(b->page->call_view("list_notifications"));
        if (reply != R"({"id":1,"ok":)" + written + "}") panic("the list's reply is not the writer's text: " + reply.substr(0, 200));
        return b;
    }();
    return *shared;
}

void notify_bench_expect_ok(std::string_view reply) {
    if (reply.find(R"("ok":)") == std::string_view::npos) panic("a call failed: " + std::string(reply.substr(0, 200)));
}

double notify_bench_median_us(std::vector<std::chrono::steady_clock::duration>& calls) {
    if (calls.empty()) return 0;
    auto middle = calls.begin() + static_cast<std::ptrdiff_t>(calls.size() / 2);
    std::nth_element(calls.begin(), middle, calls.end());
    return std::chrono::duration<double, std::micro>(*middle).count();
}

void BM_ListNotificationsAgainstLocale(benchmark::State& bench) {
    auto& b = notify_bench_app();
    using Clock = std::chrono::steady_clock;
    Clock::duration list{}, locale{}, body{}, copy_write{};
    std::vector<Clock::duration> lists, locales;
    lists.reserve(static_cast<std::size_t>(bench.max_iterations));
    locales.reserve(static_cast<std::size_t>(bench.max_iterations));
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        notify_bench_expect_ok(b.page->call_view("list_notifications"));
        const auto t1 = Clock::now();
        notify_bench_expect_ok(b.page->call_view("get_app_locale"));
        const auto t2 = Clock::now();
        list += t1 - t0;
        locale += t2 - t1;
        lists.push_back(t1 - t0);
        locales.push_back(t2 - t1);
    }
    // In process, as often, after the round trips so that they run on their own.
    const auto app = b.running->handle();
    for (std::int64_t i = 0; i < bench.iterations(); ++i) {
        const auto b0 = Clock::now();
        auto spliced = notifications::list_notifications_text(app);
        benchmark::DoNotOptimize(spliced);
        wire::give_back_text_buffer(std::move(spliced)); // as the transport does once it is sent
        const auto b1 = Clock::now();
        auto text = commands::result_text(notifications::list_notifications(app));
        benchmark::DoNotOptimize(text);
        wire::give_back_text_buffer(std::move(text));
        body += b1 - b0;
        copy_write += Clock::now() - b1;
    }
    const double n = static_cast<double>(bench.iterations());
    const double list_us = std::chrono::duration<double, std::micro>(list).count() / n;
    const double locale_us = std::chrono::duration<double, std::micro>(locale).count() / n;
    bench.counters["listUs"] = list_us;
    bench.counters["localeUs"] = locale_us;
    bench.counters["ratio"] = list_us / locale_us;
    const double list_median_us = notify_bench_median_us(lists), locale_median_us = notify_bench_median_us(locales);
    bench.counters["listMedianUs"] = list_median_us;
    bench.counters["localeMedianUs"] = locale_median_us;
    bench.counters["medianRatio"] = list_median_us / locale_median_us;
    // The body alone, called in process: the rest of the list's round trip is sending and reading.
    bench.counters["bodyUs"] = std::chrono::duration<double, std::micro>(body).count() / n;
    bench.counters["copyWriteUs"] = std::chrono::duration<double, std::micro>(copy_write).count() / n;
    const std::string reply(b.page->call_view("list_notifications"));
    bench.counters["replyBytes"] = static_cast<double>(reply.size());
    Clock::duration check{};
    for (std::int64_t i = 0; i < bench.iterations(); ++i) {
        const auto c0 = Clock::now();
        boost::beast::websocket::detail::utf8_checker utf8;
        const bool valid = utf8.write(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()) && utf8.finish();
        check += Clock::now() - c0;
        if (!valid) panic("the list's reply is not UTF-8");
    }
    bench.counters["clientUtf8Us"] = std::chrono::duration<double, std::micro>(check).count() / n;
}
BENCHMARK(BM_ListNotificationsAgainstLocale)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
