/*
 * Checks how the program is put together at start: the engine settings and plugins derived from
 * the log level, the areas that provide and need each other's ports, and the switch that marks an
 * engine subprocess. The install tests take the program's own area list, whole or with one area
 * dropped or replaced, and compare either the slots filed for each sequence or the exact error
 * text. Command registries are built locally, so no installed state passes from one test to the
 * next.
 */
#include <gtest/gtest.h>

#include "app/assembly.hpp"
#include "app/command_bodies.hpp"
#include "commands/command_registry.hpp"
#include "commands/ports/browser_ports.hpp"
#include "app/directories.hpp"
#include "app/startup.hpp"
#include "monitoring/dump_upload_sources.hpp"

namespace merivane::app {
namespace {

// Off maps to 99, above the 4 of error, and debug and trace share 1. Each level is checked
// directly and again through build_engine_settings, so the two cannot drift apart.
TEST(Assembly, EngineLogSeverityTable) {
    struct Case {
        LogLevel level;
        int severity;
    } cases[] = {{LogLevel::off, 99}, {LogLevel::error, 4}, {LogLevel::warn, 3},
                 {LogLevel::info, 2}, {LogLevel::debug, 1}, {LogLevel::trace, 1}};
    for (auto c : cases) {
        EXPECT_EQ(engine_log_severity(c.level), c.severity) << log_level_name(c.level);
        EXPECT_EQ(build_engine_settings(c.level).log_severity, c.severity);
    }
}

TEST(Assembly, EngineSettingsCarrySwitchesAndCacheFolder) {
    auto settings = build_engine_settings(LogLevel::warn);
    ASSERT_FALSE(settings.command_line_args.empty());
    bool light = false;
    // The switch is looked up by name, so its place among the others may change.
    for (const auto& s : settings.command_line_args) light |= s.name == "force-light-mode";
    EXPECT_TRUE(light);
    // The root cache is the "User Data" folder itself.
    auto user_data = user_data_path();
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(user_data.has_value());
    EXPECT_EQ(settings.root_cache_path, user_data->string());
}

// Vectors compare element by element, so a plugin that is added, dropped or moved fails the test.
// The indexes used below count into this list: 10 is app-bootstrap and 3 is opener, and both shift
// when a plugin is put in ahead of them.
TEST(Assembly, TwelvePluginsInRegistrationOrder) {
    auto plugins = assembly_plugins(LogLevel::info, nullptr);
    std::vector<std::string> names;
    for (const auto& p : plugins) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"os", "http", "fs", "opener", "notification", "drag", "dialog",
                                               "window-state", "log", "updater", "app-bootstrap",
                                               "global-shortcut"}));
    // Ends the test before init_scripts[0] could be read from an empty list.
    ASSERT_EQ(plugins[10].init_scripts.size(), 1u);
    EXPECT_EQ(plugins[10].init_scripts[0], "window.__MERIVANE_LOG_LEVEL__ = \"info\";");
    EXPECT_TRUE(static_cast<bool>(plugins[10].setup));
    EXPECT_FALSE(plugins[3].init_scripts.empty()); // the opener's link script
}

// Off still yields a script that sets the level, not an empty one, so page code can read the
// variable at either end of the range.
TEST(Assembly, BootstrapScriptNamesEachLevel) {
    EXPECT_EQ(bootstrap_init_script(LogLevel::off), "window.__MERIVANE_LOG_LEVEL__ = \"off\";");
    EXPECT_EQ(bootstrap_init_script(LogLevel::trace), "window.__MERIVANE_LOG_LEVEL__ = \"trace\";");
}

// Neither half may move the schedule's generation. Kind 4 is tried with consent off, kinds 3, 6
// and 7 with it on, so the first half exercises the consent and the second the kind.
TEST(Assembly, RendererTerminationSchedulesOnlyAbnormalEndsWithConsent) {
    auto monitor = std::make_shared<monitoring::Monitor>();
    std::atomic<bool> consent{false};
    // The monitor gets a callback and not a value, so the assignments to the flag below take
    // effect without setting the source again.
    monitor->set_statistics_consent_source([&consent] { return consent.load(); });
    auto& schedule = monitor->crashpad_schedule();
    auto before = schedule.generation();
    framework::WindowInfo window{.label = "main"};
    consent = false;
    renderer_terminated_hook(*monitor, window, {.kind = 4});
    EXPECT_EQ(schedule.generation(), before);
    consent = true;
    for (std::uint8_t kind : {3, 6, 7}) renderer_terminated_hook(*monitor, window, {.kind = kind});
    EXPECT_EQ(schedule.generation(), before);
    consent = false;
}

TEST(Assembly, EveryPortAnAreaUsesIsProvided) {
    commands::CommandRegistry registry;
    auto installed = install_program(registry, nullptr);
    // Prints the rendered error on failure, which names the area and port at fault, and stops
    // before the result is dereferenced.
    ASSERT_TRUE(installed) << installed.error().render();
    auto areas_of = [&](commands::Sequence sequence) {
        std::vector<std::string> areas;
        // One name is added per slot, in slot order. An area with two slots in a sequence would be
        // listed twice and fail the comparison.
        for (const auto& slot : (*installed)->slots(sequence)) areas.push_back(slot.area);
        return areas;
    };
    // The notification hub, cloud sync's, sign-in's, analytics' and the database's states, the agent's artifact sweep,
    // the browser engine, the files' watchers and the updater are made at start, in install order; the exit waits for
    // the sync daemon; the notification kinds' threads, the sync schedulers and daemon launchers, the sign-in's callback
    // listeners, the window area's corner sampler, the browser engine, the disk
    // watcher and the native window runtime stop in the orderly stop; the database is released once the
    // pools stopped.
    EXPECT_EQ(areas_of(commands::Sequence::start),
              (std::vector<std::string>{"notifications", "rclone", "auth", "analytics", "db", "agent", "browser",
                                        "browser_services", "files", "updater"}));
    // An area may file under several sequences: updater is in start and ready, db in start and
    // release, rclone in start, exit and stop.
    EXPECT_EQ(areas_of(commands::Sequence::ready), std::vector<std::string>{"updater"});
    EXPECT_EQ(areas_of(commands::Sequence::exit), std::vector<std::string>{"rclone"});
    EXPECT_EQ(areas_of(commands::Sequence::stop), (std::vector<std::string>{"notifications", "rclone", "auth", "window", "browser", "files", "facilities"}));
    EXPECT_EQ(areas_of(commands::Sequence::release), std::vector<std::string>{"db"});
}

TEST(Assembly, AProgramWithoutMonitoringStopsNamingThePortAndItsUser) {
    std::vector<commands::Area> areas;
    // The other areas keep their order, so the missing provider is the only difference from the
    // full program.
    for (const auto& area : program_areas())
        if (area.name != "monitoring") areas.push_back(area);
    commands::CommandRegistry registry;
    commands::Install install(registry);
    auto completed = commands::install_areas(install, areas);
    // The missing port must come back as an error value. Reading error() below is valid only once
    // this has held.
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().render(), "analytics needs the port CrashReporting, which no area provides");
}

// The browser's ports from a stand-in: whole but for page reading, which no one provides, or with
// the exit's count of live browsers left unset. Start-up names what is missing and who misses it.
commands::ports::BrowserExit stand_in_browser_exit() {
    // drain ignores its time point and reports true at once, and no browser is counted. Both
    // members are filled here, so a caller can empty one to get a port that is provided but not
    // whole.
    return {.drain = [](std::chrono::steady_clock::time_point) { return true; }, .live_browsers = [] { return std::size_t{0}; }};
}

void provide_browser_stand_ins(commands::Install& in, commands::ports::BrowserExit exit) {
    in.provide(std::move(exit));
    in.provide(commands::ports::ViewFrames{.awaits_first_frame = [](const std::string&) { return false; }});
    in.provide(commands::ports::BrowserContextTabs{
        .close_context_tabs = [](const std::string&) { return std::vector<types::events::CloseBrowserTabResult>{}; },
        .switch_context_profile = [](const std::string&, const std::string&) {
            return std::vector<types::events::CloseBrowserTabResult>{};
        },
        .remove_profile_tabs_and_data = [](const std::string&) {},
    });
}

void browser_without_page_reading(commands::Install& in) { provide_browser_stand_ins(in, stand_in_browser_exit()); }

void browser_exit_without_live_count(commands::Install& in) {
    auto exit = stand_in_browser_exit();
    // Emptying a member is a different failure from leaving out the port: the message then names
    // the provider and the member, not the area that needs the port.
    exit.live_browsers = nullptr;
    provide_browser_stand_ins(in, std::move(exit));
}

// The first case fails at the user of a port (agent), the second at its provider (browser), so the
// two messages have different forms.
TEST(Assembly, AProgramWhoseBrowserPortsAreNotWholeStopsNamingWhatIsMissing) {
    struct Case {
        void (*install)(commands::Install&);
        std::string error;
    } cases[] = {
        {&browser_without_page_reading, "agent needs the port AgentPageReading, which no area provides"},
        {&browser_exit_without_live_count, "browser provides the port BrowserExit without its member live_browsers"},
    };
    for (const auto& c : cases) {
        std::vector<commands::Area> areas;
        // The replacement keeps the name "browser" and its place in the list, so install order is
        // unchanged and errors still name that area.
        for (const auto& area : program_areas())
            areas.push_back(area.name == "browser" ? commands::Area{"browser", c.install} : area);
        // A new registry and install for each case keep ports provided by the first from
        // satisfying the second.
        commands::CommandRegistry registry;
        commands::Install install(registry);
        auto completed = commands::install_areas(install, areas);
        ASSERT_FALSE(completed) << c.error;
        EXPECT_EQ(completed.error().render(), c.error);
    }
}

// The argument must begin with "--type=". Nothing need follow the equals sign, so "--type="
// counts, while "x--type=renderer" does not because the switch is not at its start. It may stand
// behind other switches, as in the second row.
TEST(ProcessEntry, SubprocessSwitchNeedsTheEqualsSignAndExactCase) {
    struct Case {
        std::vector<std::string> args;
        bool subprocess;
    } cases[] = {
        {{"merivane", "--type=renderer"}, true},
        {{"merivane", "--lang=en", "--foo", "--type=gpu-process"}, true},
        {{"merivane", "--type="}, true},
        {{"merivane", "--type"}, false},
        {{"merivane", "--TYPE=renderer"}, false},
        {{"merivane", "x--type=renderer"}, false},
        {{"merivane"}, false},
    };
    // The last argument labels a failure, so each row needs at least one; the program name sees to
    // that.
    for (const auto& c : cases) EXPECT_EQ(is_engine_subprocess(c.args), c.subprocess) << c.args.back();
}

} // namespace
} // namespace merivane::app
