#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/auth/auth_rows.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/crash_dumps/crash_dumps_rows.hpp"
#include "plugins/files/files_rows.hpp"
#include "plugins/window/window_rows.hpp"
#include "support/panic.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/files/files_events.hpp"
#include "updater/updater_rows.hpp"

namespace merivane::commands {
namespace {

using testing::CommandApp;

// Every other call of each body throws; the calls in between answer normally.
class ThrowingBodies : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<CommandApp>([this](CommandRegistry& r) {
            r.add(rows::get_disks, [this](const CommandContext&) -> CommandResult<types::events::DiskList> {
                if (calls++ % 2 == 0) throw std::runtime_error("disk table unreadable");
                return types::events::DiskList{};
            });
            r.add(rows::conceal_attached_window,
                  [this](const CommandContext&, const std::string& label) -> CommandResult<void> {
                      if (calls++ % 2 == 0) panic("window " + label + " vanished");
                      return {};
                  });
            r.add(rows::reload_page, [this](const CommandContext&, const std::string&) -> CommandResult<void> {
                if (calls++ % 2 == 0) throw 42;  // not even an exception type
                return {};
            });
            r.add(rows::cancel_update_download, [this](const CommandContext&) -> CommandResult<void> {
                if (calls++ % 2 == 0) throw std::runtime_error("staging folder gone");
                return {};
            });
            r.add(rows::set_crash_dumps_enabled, [this](const CommandContext&, bool enabled) -> CommandResult<bool> {
                if (calls++ % 2 == 0) throw std::runtime_error("dump settings unreadable");
                return enabled;
            });
            r.add(rows::check_update, [this](const CommandContext& call) -> CommandResult<void> {
                auto reply = call.defer<void>();
                if (calls++ % 2 == 0) throw std::logic_error("after deferring");
                reply.finish({});
                return {};
            });
        });
        ASSERT_TRUE(app->started());
    }

    std::unique_ptr<CommandApp> app;
    std::atomic<int> calls{0};
};

TEST_F(ThrowingBodies, ABodyThatThrowsAnswersOnceInItsFailureFormAndTheNextCallAnswers) {
    const Json internal_record{{"code", 500}, {"message", "Unexpected internal error"}};
    struct Case {
        std::string_view what;
        std::string command;
        Json args;
        Json failure;
        Json success;
    };
    const Case cases[] = {
        {"std::exception, error record form", "get_disks", Json::object(), internal_record, Json{{"disks", Json::array()}}},
        {"panic on the blocking pool, text form", "conceal_attached_window", Json{{"label", "w"}},
         "Unexpected internal error", nullptr},
        {"anything thrown, no failure form of its own", "reload_page", Json{{"id", "t"}}, internal_record, nullptr},
        // The error kinds answer with one of their own wire names, the only texts their pages decode.
        {"update error kind", "cancel_update_download", Json::object(), "unavailable", nullptr},
        {"crash-dump error kind", "set_crash_dumps_enabled", Json{{"enabled", true}}, "failed", true},
    };
    for (const auto& c : cases) {
        calls = 0;
        auto failed = app->call(c.command, c.args);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error(), c.failure) << c.what;
        auto next = app->call(c.command, c.args);
        ASSERT_TRUE(next) << c.what << ": " << next.error().dump();
        EXPECT_EQ(*next, c.success) << c.what;
        EXPECT_EQ(calls.load(), 2) << c.what;
    }
}

// Once the application stops, a call is refused in its row's failure form and no body runs.
TEST_F(ThrowingBodies, ACallDuringTheStopIsRefusedInItsRowsFormAndRunsNoBody) {
    app->running().stop();
    struct Case {
        std::string_view what;
        std::string command;
        Json args;
        Json failure;
    };
    const Json shutting_down_record{{"code", 503}, {"message", "the application is shutting down"}};
    const Case cases[] = {
        {"error record form, synchronous row", "get_disks", Json::object(), shutting_down_record},
        {"text form, pool row", "conceal_attached_window", Json{{"label", "w"}}, "the application is shutting down"},
        {"unreadable arguments are not even read", "reload_page", Json{{"id", 5}}, shutting_down_record},
        {"update error kind", "cancel_update_download", Json::object(), "shutdown"},
        {"crash-dump error kind", "set_crash_dumps_enabled", Json{{"enabled", true}}, "failed"},
    };
    for (const auto& c : cases) {
        auto refused = app->call(c.command, c.args);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(), c.failure) << c.what;
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(ThrowingBodies, ABodyThatThrowsAfterDeferringIsAnsweredByItsDroppedReply) {
    auto failed = app->call("check_update");
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.error(), Json("no reply"));
    auto next = app->call("check_update");
    ASSERT_TRUE(next) << next.error().dump();
    EXPECT_EQ(*next, nullptr);
}

TEST(DeferredReplies, ADeferredReplyOfAnotherTypeThanItsRowIsAnInternalError) {
    CommandApp app([](CommandRegistry& r) {
        r.add(rows::is_mute, [](const CommandContext& call, const std::string&) -> CommandResult<bool> {
            auto reply = call.defer<std::string>();
            reply.finish("not a bool");
            return true;
        });
    });
    ASSERT_TRUE(app.started());
    auto reply = app.call("is_mute", Json{{"id", "t"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), (Json{{"code", 500}, {"message", "Unexpected internal error"}}));
}

struct AuthStandIn {};
struct OtherStandIn {};

TEST(StateRegistration, ABodyTakingAnotherTypeThanTheRegisteredStateIsRefused) {
    auto body = [](const CommandContext&, OtherStandIn&) -> CommandResult<types::AuthCommandOutput> { return {}; };
    {
        CommandRegistry registry;
        registry.add_state<AuthStandIn, auth::AuthState>();
        EXPECT_THROW(registry.add(rows::auth_get_session, body), Panic);
        EXPECT_FALSE(registry.has_body("auth_get_session"));
    }
    {
        CommandRegistry registry;  // the name was never registered
        EXPECT_THROW(registry.add(rows::auth_get_session, body), Panic);
    }
    {
        CommandRegistry registry;
        registry.add_state<OtherStandIn, auth::AuthState>();
        registry.add(rows::auth_get_session, body);
        EXPECT_TRUE(registry.has_body("auth_get_session"));
        // One name cannot stand for two types, and one command takes one body.
        EXPECT_THROW((registry.add_state<AuthStandIn, auth::AuthState>()), Panic);
        EXPECT_THROW(registry.add(rows::auth_get_session, body), Panic);
    }
}

} // namespace
} // namespace merivane::commands
