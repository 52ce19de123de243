#include "updater/register_commands.hpp"

#include <future>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/test_support.hpp"
#include "testing/fake_calls.hpp"
#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

using namespace framework::testing;

// The update commands through the application's invoke path: reply forms and the caller check.
class UpdateCommands : public UpdaterFixture {
protected:
    std::unique_ptr<RunningApp> running;
    std::shared_ptr<Updater> u;

    void SetUp() override {
        UpdaterFixture::SetUp();
        u = make_updater();
        auto registry = std::make_shared<commands::CommandRegistry>();
        register_commands(*registry, u);
        framework::Builder builder;
        builder.invoke_handler(commands::command_dispatcher(registry));
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main"), window_config("search")}));
        ASSERT_TRUE(running);
    }

    JsonReply call(const std::string& label, std::string command) {
        auto reply = invoke_and_wait(running->handle(), label, std::move(command), framework::JsonArgs::from_json(Json::object()),
                                     std::chrono::seconds(20));
        EXPECT_TRUE(reply) << "no reply";
        if (!reply) return std::unexpected(Json("no reply"));
        return as_json(*reply);
    }
};

TEST_F(UpdateCommands, OnlyTheMainWebviewMayDriveTheUpdater) {
    serve_release("9.9.9", "unused", "sig");
    for (auto command : {"get_update_state", "check_update", "download_update", "cancel_update_download",
                         "apply_update_and_restart", "confirm_update_reboot"}) {
        EXPECT_EQ(call("search", command), std::unexpected(Json("forbidden"))) << command;
    }
    EXPECT_EQ(feed->request_count(), 0u);
    EXPECT_EQ(state_of(*u)["status"], "idle");
}

TEST_F(UpdateCommands, RepliesAreTheStateRecordNullOrTheErrorName) {
    serve_release("9.9.9", "unused", "sig");
    EXPECT_EQ(call("main", "check_update"), JsonReply(Json(nullptr)));
    EXPECT_EQ(feed->received().at(0).target, "/updates/windows/x86_64/0.7.62?kind=msi");
    EXPECT_EQ(call("main", "get_update_state"),
              JsonReply(Json::parse(R"({"enabled":true,"status":"available","version":"9.9.9","notes":"notes of 9.9.9",
                  "downloaded":0,"total":null,"error":null,"reboot_confirmation_required":false})")));
    EXPECT_EQ(call("main", "download_update"), std::unexpected(Json("not_installed")));
    EXPECT_EQ(call("main", "cancel_update_download"), std::unexpected(Json("busy")));
    EXPECT_EQ(call("main", "apply_update_and_restart"), std::unexpected(Json("busy")));
    EXPECT_EQ(call("main", "confirm_update_reboot"), std::unexpected(Json("unavailable")));
}

} // namespace
} // namespace merivane::updater::testing

namespace merivane::updater::testing {
namespace {

TEST(UpdateCommandsBeforeSetUp, TheUpdaterReadsAsDisabledAndIdle) {
    auto slot = std::make_shared<UpdaterSlot>();
    slot->set(nullptr);
    auto registry = std::make_shared<commands::CommandRegistry>();
    register_commands(*registry, slot);
    framework::Builder builder;
    builder.invoke_handler(commands::command_dispatcher(registry));
    auto running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
    ASSERT_TRUE(running);
    auto state = invoke_and_wait(running->handle(), "main", "get_update_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(as_json(*state), JsonReply(Json::parse(R"({"enabled":false,"status":"idle","version":null,"notes":null,
        "downloaded":0,"total":null,"error":null,"reboot_confirmation_required":false})")));
    auto check = invoke_and_wait(running->handle(), "main", "check_update");
    ASSERT_TRUE(check);
    EXPECT_EQ(as_json(*check), std::unexpected(Json("unavailable")));
}

} // namespace
} // namespace merivane::updater::testing

namespace merivane::updater::testing {
namespace {

using namespace framework::testing;
using namespace std::chrono_literals;

// Page calls that arrive before set-up has read the start-up state (the installation result, the
// enabling settings) wait for it and are answered from it.
class UpdateCommandsDuringSetUp : public UpdaterFixture {
protected:
    void TearDown() override {
        slot->clear();
        UpdaterFixture::TearDown();
    }
    std::shared_ptr<UpdaterSlot> slot = std::make_shared<UpdaterSlot>();
};

TEST_F(UpdateCommandsDuringSetUp, EarlyCallsAreAnsweredFromTheStartUpState) {
    std::filesystem::create_directories(data);
    ASSERT_TRUE(write_install_result(data / kResultFileName, {.version = "9.9.9", .error = UpdateError::RebootRequired}));
    serve_release("9.9.9", "unused", "sig");
    auto registry = std::make_shared<commands::CommandRegistry>();
    register_commands(*registry, slot);
    framework::Builder builder;
    builder.invoke_handler(commands::command_dispatcher(registry));
    auto running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
    ASSERT_TRUE(running);
    auto call = [&](const char* command) {
        return std::async(std::launch::async, [&running, command] {
            return invoke_and_wait(running->handle(), "main", command, framework::JsonArgs::absent(), 20s);
        });
    };
    auto state = call("get_update_state");
    auto check = call("check_update");
    ASSERT_TRUE(merivane::testing::poll_until([this] { return slot->waiters() == 2; }))
        << slot->waiters() << " calls wait for the start-up state";
    EXPECT_EQ(feed->request_count(), 0u);
    auto u = slot->start(services(settings()));
    auto state_reply = state.get();
    auto check_reply = check.get();
    ASSERT_TRUE(state_reply && check_reply) << "no reply";
    auto answered = as_json(*state_reply);
    ASSERT_TRUE(answered) << answered.error().dump();
    EXPECT_EQ((*answered)["enabled"], true);
    EXPECT_EQ((*answered)["error"], "reboot_required");
    EXPECT_EQ(as_json(*check_reply), JsonReply(Json(nullptr)));
    EXPECT_EQ(feed->request_count(), 1u);
    EXPECT_EQ(slot->waiters(), 0u);
}

} // namespace
} // namespace merivane::updater::testing

namespace merivane::updater::testing {
namespace {

// Each application has its own slot: registering one application's updater answers only the calls
// waiting on it, and leaves the other application before set-up.
TEST(UpdaterSlots, EachApplicationWaitsForItsOwnUpdater) {
    UpdaterSlot a;
    UpdaterSlot b;
    std::vector<std::string> answered;
    a.when_registered([&answered](std::shared_ptr<Updater>) { answered.push_back("a"); });
    b.when_registered([&answered](std::shared_ptr<Updater>) { answered.push_back("b"); });

    a.set(nullptr);
    EXPECT_EQ(answered, std::vector<std::string>{"a"});
    EXPECT_TRUE(a.registered().has_value());
    EXPECT_FALSE(b.registered().has_value());
    EXPECT_EQ(b.waiters(), 1u);

    auto updater = Updater::create(merivane::testing::with_fakes(UpdaterServices{}));
    b.set(updater);
    EXPECT_EQ(answered, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.updater(), updater);
    EXPECT_EQ(a.updater(), nullptr);
}

} // namespace
} // namespace merivane::updater::testing
