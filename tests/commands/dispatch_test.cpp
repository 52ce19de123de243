#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "command_app.hpp"
#include "commands/command_catalogue.hpp"
#include "commands/command_table.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/dispatcher.hpp"
#include "commands/wrapper_bodies.hpp"
#include "platform/desktop_bus/login_manager.hpp"
#include "platform/system/power.hpp"
#include "support/env.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/log_capture.hpp"
#include "plugins/auth/auth_rows.hpp"
#include "testing/golden_catalogue.hpp"
#include "types/auth/auth_command_records.hpp"

namespace merivane::commands {
namespace {

using testing::CommandApp;
using testing::JsonReply;

struct AuthStateStandIn {};

class CommandSurface : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<CommandApp>([this](CommandRegistry& r) {
            register_commands(r);
            fill(r);
        });
        ASSERT_TRUE(app->started());
    }
    // Further bodies a test adds before the application starts.
    virtual void fill(CommandRegistry&) {}

    JsonReply call(std::string command, const Json& payload = Json::object()) { return app->call(std::move(command), payload); }
    JsonReply call(std::string command, std::vector<std::uint8_t> bytes) {
        return app->call_payload(std::move(command), std::move(bytes));
    }

    std::unique_ptr<CommandApp> app;
};

struct ReplyCase {
    std::string command;
    Json payload;
    bool resolved;
    Json expected;
};

const Json kNativeRefusal = Json::parse(R"({"status":"Error","errors":[{"code":-1,"message":"is not a running parallel process"}]})");

TEST_F(CommandSurface, RepliesOfEveryFormAndRejectionsBeforeTheBody) {
    const ReplyCase cases[] = {
        {"Sleep", Json{{"hibernate", false}}, false, "Command Sleep not found"},
        {"sleep ", Json{{"hibernate", false}}, false, "Command sleep  not found"},
        {"slee", Json::object(), false, "Command slee not found"},
        {"", Json::object(), false, "Command  not found"},
        {"reload_page", Json::object(), false,
         "invalid args `id` for command `reload_page`: command reload_page missing required key id"},
        {"reload_page", Json::array({"x"}), false,
         "invalid args `id` for command `reload_page`: command reload_page missing required key id"},
        {"reload_page", Json{{"id", 5}}, false,
         "invalid args `id` for command `reload_page`: invalid type: integer `5`, expected a string"},
        {"set_display_mode", Json{{"mode", "maximized"}}, false,
         "invalid args `mode` for command `set_display_mode`: unknown variant `maximized`, expected `windowed` or `fullscreen`"},
        {"set_volume_command", Json{{"volumePercent", -5}}, false,
         "invalid args `volumePercent` for command `set_volume_command`: invalid value: integer `-5`, expected u32"},
        {"set_browser_rect", Json{{"id", "t"}, {"x", 1.5}, {"y", 0}, {"width", 1}, {"height", 1}}, false,
         "invalid args `x` for command `set_browser_rect`: invalid type: floating point `1.5`, expected i32"},
        // only the first of two bad arguments is named
        {"edit_browser_link", Json{{"id", 1}, {"newUrl", 2}}, false,
         "invalid args `id` for command `edit_browser_link`: invalid type: integer `1`, expected a string"},
        // state is obtained before the arguments
        {"auth_cancel_login", Json::object(), false,
         "state not managed for field `state` on command `auth_cancel_login`. You must call `.manage()` before using this command"},
        // command error record
        {"open_privacy_settings", Json{{"kind", "camera"}}, false,
         Json{{"code", 501}, {"message", "Privacy settings are not available on this platform"}}},
        {"open_privacy_settings", Json{{"kind", "webcam"}}, false,
         "invalid args `kind` for command `open_privacy_settings`: unknown variant `webcam`, expected one of `camera`, "
         "`microphone`, `location`, `bluetooth`, `photos`, `filesAndFolders`, `localNetwork`, `mediaLibrary`, `fullDiskAccess`"},
        {"privacy_permission_for_path", Json{{"path", "/tmp"}, {"extra", 1}}, true, nullptr},
        {"hide_native_app", Json{{"nativeAppId", "x"}}, true, kNativeRefusal},
        {"list_native_apps", nullptr, true, kNativeRefusal},
        {"hide_native_app", Json::object(), false,
         "invalid args `nativeAppId` for command `hide_native_app`: command hide_native_app missing required key nativeAppId"},
        // plain-text failure form, and an update error's wire name
        {"retire_context_file_sync", Json{{"contextId", "c"}}, false,
         "state not managed for field `state` on command `retire_context_file_sync`. You must call `.manage()` before using this command"},
        {"check_update", Json::object(), false, "unavailable"},
        {"get_disks", Json::object(), false, Json{{"code", 501}, {"message", "get_disks is not available in this build"}}},
        {"take_launch_notification_route", Json::object(), true, nullptr},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.payload);
        ASSERT_EQ(reply.has_value(), c.resolved) << c.command << " " << c.payload.dump();
        EXPECT_EQ(c.resolved ? *reply : reply.error(), c.expected) << c.command << " " << c.payload.dump();
    }
}

TEST_F(CommandSurface, BytesPayloadIsRefusedForJsonArgumentsOnly) {
    std::vector<std::uint8_t> bytes{1, 2, 3};
    auto reply = call("reload_page", bytes);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid args `id` for command `reload_page`: command reload_page expected a value for key id but "
                             "the IPC call used a bytes payload");
    auto native = call("list_native_apps", bytes);
    ASSERT_TRUE(native);
    EXPECT_EQ(*native, kNativeRefusal);
}

TEST_F(CommandSurface, AsynchronousArgumentErrorsComeFromTheTaskWithTheSameText) {
    auto reply = call("uninstall_extension", Json{{"id", true}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid args `id` for command `uninstall_extension`: invalid type: boolean `true`, expected a string");
    auto ok = call("uninstall_extension", Json{{"id", "e"}});
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), (Json{{"code", 501}, {"message", "uninstall_extension is not available in this build"}}));
}

// The power commands against a power manager of the test's own, on a private bus that the
// application's power service is pointed at (as DBUS_SYSTEM_BUS_ADDRESS points the program).
struct PowerCase {
    std::string command;
    Json payload;
    std::string action; // the manager's method
    bool privileged;    // 207 when the manager does not allow it
    Json refused;       // the error of a failed call
};
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.command << " " << c.payload.dump(); }

class PowerCommands : public CommandSurface, public ::testing::WithParamInterface<PowerCase> {
protected:
    void SetUp() override {
        CommandSurface::SetUp();
        bus = MUST(merivane::testing::PrivateSessionBus::start());
        manager = MUST(merivane::testing::LoginManagerPeer::start(bus->address()));
        app->handle().manage(std::make_shared<platform::system::Power>(bus->address()));
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : manager->calls()) out.push_back(c.method);
        return out;
    }
    std::unique_ptr<merivane::testing::PrivateSessionBus> bus;
    std::unique_ptr<merivane::testing::LoginManagerPeer> manager;
};

const Json kNotHeld = Json{{"code", 207}, {"message", "AdjustTokenPrivileges return 1300"}};

// The command asks Can<action> first and takes the action, not interactively, only on "yes";
// any other answer takes nothing and is 207 for restart and switch-off, the refusal for sleep.
TEST_P(PowerCommands, TheActionIsTakenOnlyWhenTheManagerAllowsIt) {
    const auto& c = GetParam();
    auto reply = call(c.command, c.payload);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_TRUE(reply->is_null());
    auto calls = manager->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "Can" + c.action);
    EXPECT_EQ(calls[1].method, c.action);
    EXPECT_EQ(calls[1].interactive, false);

    for (const char* answer : {"no", "challenge", "na", "Yes", ""}) {
        merivane::testing::LogCapture log;
        manager->answer_can(c.action, answer);
        auto refused = call(c.command, c.payload);
        ASSERT_FALSE(refused) << answer;
        EXPECT_EQ(refused.error(), c.privileged ? kNotHeld : c.refused) << answer;
        EXPECT_TRUE(log.contains(fmt::format("Can{} with \"{}\"", c.action, answer))) << answer;
    }
    EXPECT_EQ(methods().size(), 7u) << "only the question was asked after a refusal";
    EXPECT_EQ(methods().back(), "Can" + c.action);

    if (c.command == "sleep") {
        ASSERT_FALSE(call(c.command, Json{{"hibernate", "yes"}}));
        EXPECT_EQ(methods().size(), 7u) << "a malformed call reached the manager";
    }
}

// A call that fails, a bus without the manager and no bus at all answer the command's error, and
// the log names the bus error.
TEST_P(PowerCommands, AFailedCallAnswersTheCommandsErrorAndLogsTheBusError) {
    const auto& c = GetParam();
    {
        merivane::testing::LogCapture log;
        manager->fail_action(c.action, "org.freedesktop.login1.OperationInProgress", "There's already a shutdown or sleep operation in progress");
        auto reply = call(c.command, c.payload);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.refused);
        EXPECT_TRUE(log.contains("org.freedesktop.login1.OperationInProgress"));
        EXPECT_EQ(methods(), (std::vector<std::string>{"Can" + c.action, c.action}));
    }
    {
        merivane::testing::LogCapture log;
        manager.reset();
        auto reply = call(c.command, c.payload);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.refused);
        EXPECT_TRUE(log.contains("org.freedesktop.DBus.Error.ServiceUnknown"));
    }
    {
        merivane::testing::LogCapture log;
        bus.reset();
        auto reply = call(c.command, c.payload);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.refused);
        EXPECT_TRUE(log.contains("cannot connect to the system bus"));
    }
}

// A manager that fails Can<action> or the action with a text of 20 MB: the command answers its
// error, the log names the bus error with only the start of its text, and the next call goes
// through.
TEST_P(PowerCommands, AHugeBusErrorIsLoggedCut) {
    const auto& c = GetParam();
    const std::string message = "refused " + std::string(20u << 20, 'x');
    for (const std::string& method : {"Can" + c.action, c.action}) {
        SCOPED_TRACE(method);
        {
            merivane::testing::LogCapture log;
            manager->fail_action(method, "org.freedesktop.login1.Refused", message);
            const auto started = std::chrono::steady_clock::now();
            auto reply = call(c.command, c.payload);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.refused);
            EXPECT_TRUE(log.contains("org.freedesktop.login1.Refused: refused xxx"));
            EXPECT_FALSE(log.contains(std::string(2048, 'x'))) << "the error's whole text was logged";
        }
        manager->recover(method);
        auto again = call(c.command, c.payload);
        ASSERT_TRUE(again) << again.error().dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PowerCommands,
    ::testing::Values(
        PowerCase{"sleep", Json{{"hibernate", false}}, "Suspend", false, Json{{"code", 201}, {"message", "SetSuspendState return FALSE"}}},
        PowerCase{"sleep", Json{{"hibernate", true}}, "Hibernate", false, Json{{"code", 201}, {"message", "SetSuspendState return FALSE"}}},
        PowerCase{"reboot", nullptr, "Reboot", true, Json{{"code", 202}, {"message", "ExitWindowsEx (reboot) return FALSE"}}},
        PowerCase{"shutdown", Json::object(), "PowerOff", true, Json{{"code", 203}, {"message", "ExitWindowsEx (shutdown) return FALSE"}}}),
    [](const auto& info) { return info.param.action; });

// Without DBUS_SYSTEM_BUS_ADDRESS the standard system socket is the bus; a remote transport is
// refused.
TEST(SystemBusAddress, TheVariableNamesTheBusAndOnlyLocalSocketsAreTaken) {
    const auto saved = env::get("DBUS_SYSTEM_BUS_ADDRESS");
    env::unset("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(MUST(platform::desktop_bus::system_bus_address()), "unix:path=/var/run/dbus/system_bus_socket");
    env::set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/a;unix:abstract=b");
    EXPECT_EQ(MUST(platform::desktop_bus::system_bus_address()), "unix:path=/tmp/a;unix:abstract=b");
    env::set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/a;tcp:host=127.0.0.1,port=1");
    EXPECT_FALSE(platform::desktop_bus::system_bus_address());
    if (saved) env::set("DBUS_SYSTEM_BUS_ADDRESS", *saved);
    else env::unset("DBUS_SYSTEM_BUS_ADDRESS");
}

class RegisteredBody : public CommandSurface {
protected:
    void fill(CommandRegistry& r) override {
        r.add_state<AuthStateStandIn, auth::AuthState>();
        // The session's user names the command and the calling window.
        r.add(rows::auth_get_session,
              [](const CommandContext& call, AuthStateStandIn&) -> CommandResult<types::AuthCommandOutput> {
                  types::AuthCommandOutput out;
                  out.session.user_id = std::string(call.command()) + "@" + call.window_label();
                  return out;
              });
    }
};

TEST_F(RegisteredBody, ManagedStateAndRegisteredBodyAreUsed) {
    auto missing = call("auth_get_session");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "state not managed for field `state` on command `auth_get_session`. You must call "
                               "`.manage()` before using this command");
    app->handle().manage(std::make_shared<AuthStateStandIn>());
    auto reply = call("auth_get_session");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["session"]["userId"], "auth_get_session@main");
}

TEST(CommandTable, NamesAreUniqueAndTheBindingsListTheCataloguedCommands) {
    auto table = command_table();
    ASSERT_FALSE(table.empty());
    std::set<std::string_view> names;
    for (const auto& row : table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_GE(row.name.size(), 5u);
        EXPECT_LE(row.name.size(), 39u);
        for (auto len : {10u, 28u, 32u, 35u}) EXPECT_NE(row.name.size(), len) << row.name;
    }
    catalogue::TypeCatalogue types;
    auto list = command_type_list(types);
    ASSERT_TRUE(list.has_value());
    // The listed rows, in the checked-in catalogue's order; the others are left out of it.
    const Json& catalogued = merivane::testing::golden_catalogue()["commands"];
    ASSERT_EQ(list->size(), catalogued.size());
    for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].name, catalogued[i]["name"].get<std::string>()) << i;
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const CommandEntry& e) { return e.in_bindings; }),
              static_cast<std::ptrdiff_t>(list->size()));
    for (const auto& d : *list) EXPECT_NE(d.name, "make_screenshot");
    EXPECT_NE(find_command("close_browser_tab"), find_command("close_browser_tabs"));
    EXPECT_EQ(find_command("sleeping"), nullptr);
    EXPECT_EQ(find_command("Sleep"), nullptr);
}

} // namespace
} // namespace merivane::commands

namespace merivane::commands {
namespace {

// Without the application's power stand-in the bodies answer that the service is not in this
// build, and the application goes on answering.
TEST(PowerWithoutDevice, AnswersNotAvailableByName) {
    testing::CommandApp app([](CommandRegistry& r) { register_commands(r); });
    ASSERT_TRUE(app.started());
    const std::pair<std::string, Json> calls[] = {
        {"sleep", Json{{"hibernate", false}}},
        {"reboot", Json::object()},
        {"shutdown", Json::object()},
    };
    for (const auto& [command, args] : calls) {
        auto reply = app.call(command, args);
        ASSERT_FALSE(reply) << command;
        EXPECT_EQ(reply.error(), (Json{{"code", 501}, {"message", command + " is not available in this build"}})) << command;
    }
}

} // namespace
} // namespace merivane::commands
