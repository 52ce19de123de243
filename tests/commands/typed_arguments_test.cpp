#include <gtest/gtest.h>

#include <mutex>

#include "app/app_rows.hpp"
#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/rows/wrapper_rows.hpp"
#include "plugins/agent/agent_rows.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/facilities/facilities_rows.hpp"
#include "plugins/keychain/keychain_rows.hpp"
#include "plugins/window/window_rows.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::commands {
namespace {

using testing::CommandApp;
namespace a = types::args;

struct KeychainStandIn {
    std::string name = "keychain";
};
struct AgentRuntimeStandIn {};
struct AgentBridgeStandIn {};
struct DbStandIn {};
struct AttachmentsStandIn {};

// Bodies that write down what they received, decoded, as text; the tests compare that text.
class TypedArguments : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<CommandApp>([this](CommandRegistry& r) { fill(r); });
        ASSERT_TRUE(app->started());
        app->handle().manage(std::make_shared<KeychainStandIn>());
        app->handle().manage(std::make_shared<AgentRuntimeStandIn>());
        app->handle().manage(std::make_shared<AgentBridgeStandIn>());
        app->handle().manage(std::make_shared<DbStandIn>());
        app->handle().manage(std::make_shared<AttachmentsStandIn>());
    }

    void note(std::string text) {
        std::lock_guard lock(mutex);
        seen = std::move(text);
    }
    std::string last() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, "<body did not run>");
    }

    template <class T>
    static std::string text(const T& value) {
        return result_text(value);
    }

    void fill(CommandRegistry& r) {
        r.add_state<KeychainStandIn, keychain::KeychainState>();
        r.add_state<AgentRuntimeStandIn, agent::AgentRuntime>();
        r.add_state<AgentBridgeStandIn, agent::AgentBridge>();
        r.add_state<DbStandIn, db::DbState>();
        r.add_state<AttachmentsStandIn, agent::AgentAttachmentRegistry>();

        r.add(rows::set_browser_rect,
              [this](const CommandContext&, const std::string& id, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, const std::optional<a::BrowserPositionAnchor>& anchor) -> CommandResult<void> {
                  note(fmt::format("{} {} {} {} {} {}", id, x, y, w, h, text(anchor)));
                  return {};
              });
        r.add(rows::sleep, [this](const CommandContext&, bool hibernate) -> CommandResult<void> {
            note(text(hibernate));
            return {};
        });
        r.add(rows::set_volume_command, [this](const CommandContext&, std::uint32_t percent) -> CommandResult<void> {
            note(text(percent));
            return {};
        });
        r.add(rows::confirm_app_exit_prepared,
              [this](const CommandContext& call, std::uint64_t id, bool succeeded) -> CommandResult<void> {
                  note(fmt::format("{} {} {}", call.webview_label(), id, succeeded));
                  return {};
              });
        r.add(rows::keychain_set_secret,
              [this](const CommandContext&, KeychainStandIn& keychain, const std::string& key,
                     const std::vector<std::uint8_t>& secret) -> CommandResult<void> {
                  note(fmt::format("{} {} {}", keychain.name, key, text(secret)));
                  return {};
              });
        r.add(rows::close_browser_tabs,
              [this](const CommandContext&, const std::vector<std::string>& ids)
                  -> CommandResult<std::vector<types::events::CloseBrowserTabResult>> {
                  note(text(ids));
                  return std::vector<types::events::CloseBrowserTabResult>{};
              });
        r.add(rows::resolve_password_import_conflicts,
              [this](const CommandContext&, a::ImportConflictAction action,
                     const std::optional<std::vector<std::int32_t>>& indices) -> CommandResult<bool> {
                  note(text(action) + " " + text(indices));
                  return true;
              });
        r.add(rows::set_display_mode, [this](const CommandContext&, a::AppDisplayMode mode) -> CommandResult<void> {
            note(text(mode));
            return {};
        });
        r.add(rows::get_modifier_state, [this](const CommandContext&, a::ModifierKey key) -> CommandResult<Json> {
            note(std::to_string(static_cast<int>(key)));
            return Json("up");
        });
        r.add(rows::create_browser_tab,
              [this](const CommandContext&, const std::string& id, const std::string& url, const std::string& profile,
                     const std::optional<std::string>& context, const a::Rect& rect, const a::ScrollPoint& scroll,
                     const std::optional<std::string>& agent, const std::optional<std::string>& attach_to,
                     const std::optional<std::vector<a::TabScript>>& scripts,
                     const std::optional<a::BrowserPositionAnchor>& anchor) -> CommandResult<bool> {
                  note(fmt::format("{} {} {} {} {} {} {} {} {} {}", id, url, profile, text(context), text(rect),
                                   text(scroll), text(agent), text(attach_to), text(scripts), text(anchor)));
                  return true;
              });
        r.add(rows::agent_ask_for_chat,
              [this](const CommandContext& call, AgentRuntimeStandIn&, const std::shared_ptr<AgentBridgeStandIn>& bridge,
                     DbStandIn&, AttachmentsStandIn&, const std::string& agent, const std::string& chat,
                     const std::string& prompt, const std::vector<a::AgentChatHistoryMessage>& history,
                     const std::vector<std::string>& attachments) -> CommandResult<std::string> {
                  note(fmt::format("{} {} {} {} {} {} {}", call.window_label(), bridge != nullptr, agent, chat, prompt,
                                   text(history), text(attachments)));
                  return "answer";
              });
    }

    std::unique_ptr<CommandApp> app;
    std::mutex mutex;
    std::string seen = "<body did not run>";
};

struct KindCase {
    std::string_view what;
    std::string command;
    std::string args;      // the payload text as a page writes it
    std::string received;  // what the body received, written back
};

TEST_F(TypedArguments, EveryArgumentKindReachesTheBodyDecoded) {
    const KindCase cases[] = {
        {"strings, i32 and an absent optional record", "set_browser_rect",
         R"({"id":"t1","x":-2147483648,"y":0,"width":2147483647,"height":5})", "t1 -2147483648 0 2147483647 5 null"},
        {"optional record given", "set_browser_rect",
         R"({"id":"t1","x":1,"y":2,"width":3,"height":4,"positionAnchor":{"y":-2,"windowLabel":"side","x":1}})",
         R"(t1 1 2 3 4 {"windowLabel":"side","x":1.0,"y":-2.0})"},
        {"bool", "sleep", R"({"hibernate":true})", "true"},
        {"u32 at its top", "set_volume_command", R"({"volumePercent":4294967295})", "4294967295"},
        {"u64 and the calling webview", "confirm_app_exit_prepared",
         R"({"requestId":18446744073709551615,"succeeded":false})", "main 18446744073709551615 false"},
        {"byte list and a state object", "keychain_set_secret", R"({"key":"k","secret":[0,127,255]})", "keychain k [0,127,255]"},
        {"string list", "close_browser_tabs", R"({"ids":["a","b\"c"]})", R"(["a","b\"c"])"},
        {"enum and an i32 list", "resolve_password_import_conflicts", R"({"action":"replaceAll","indices":[3,-1]})",
         R"("replaceAll" [3,-1])"},
        {"null optional list", "resolve_password_import_conflicts", R"({"action":{"skipAll":null},"indices":null})",
         R"("skipAll" null)"},
        {"enum as a one-member object", "set_display_mode", R"({"mode":{"fullscreen":null}})", R"("fullscreen")"},
        {"modifier key by position of its name", "get_modifier_state", R"({"key":"alt"})", "3"},
        {"records in both forms and an enum list", "create_browser_tab",
         R"({"id":"t","url":"u","profileId":"p","rect":[1,2,3,4],"scrollPos":{"x":5,"y":6},"scripts":["telegramProbe","scrollProbe"]})",
         R"(t u p null {"x":1,"y":2,"width":3,"height":4} {"x":5,"y":6} null null ["telegramProbe","scrollProbe"] null)"},
        {"record list, four states and the calling window", "agent_ask_for_chat",
         R"({"agentId":"ag","chatId":"c","prompt":"hi","history":[["user","q"],{"role":"assistant","content":"a"}],"attachments":[]})",
         R"(main true ag c hi [{"role":"user","content":"q"},{"role":"assistant","content":"a"}] [])"},
        {"a repeated key keeps its later value", "close_browser_tabs", R"({"ids":["first"],"ids":["later"]})", R"(["later"])"},
    };
    for (const auto& c : cases) {
        auto reply = app->call_text(c.command, c.args);
        ASSERT_TRUE(reply) << c.what << ": " << framework::rejection_payload(reply.error());
        EXPECT_EQ(last(), c.received) << c.what;
    }
}

TEST_F(TypedArguments, RefusalsNameTheFirstBadArgumentInRowOrderAndFieldsInKeyOrder) {
    const KindCase cases[] = {
        // Fields are visited in key order, as a tree with sorted keys would give them.
        {"record field failures in key order", "create_browser_tab",
         R"({"id":"t","url":"u","profileId":"p","rect":{"y":1.5,"x":2.5,"width":1,"height":1},"scrollPos":{"x":0,"y":0}})",
         R"("invalid args `rect` for command `create_browser_tab`: invalid type: floating point `2.5`, expected i32")"},
        {"a record list element", "agent_ask_for_chat",
         R"({"agentId":"ag","chatId":"c","prompt":"hi","history":[{"role":"user"}],"attachments":[]})",
         R"("invalid args `history` for command `agent_ask_for_chat`: missing field `content`")"},
        {"an enum list element", "create_browser_tab",
         R"({"id":"t","url":"u","profileId":"p","rect":[1,2,3,4],"scrollPos":[0,0],"scripts":["probe"]})",
         R"("invalid args `scripts` for command `create_browser_tab`: unknown variant `probe`, expected `scrollProbe` or `telegramProbe`")"},
        {"a byte out of range", "keychain_set_secret", R"({"key":"k","secret":[1,256]})",
         R"("invalid args `secret` for command `keychain_set_secret`: invalid value: integer `256`, expected u8")"},
        {"u64 below zero", "confirm_app_exit_prepared", R"({"requestId":-1,"succeeded":true})",
         R"("invalid args `requestId` for command `confirm_app_exit_prepared`: invalid value: integer `-1`, expected u64")"},
    };
    for (const auto& c : cases) {
        auto reply = app->call_text(c.command, c.args);
        ASSERT_FALSE(reply) << c.what;
        EXPECT_EQ(framework::rejection_payload(reply.error()), c.received) << c.what;
        EXPECT_EQ(last(), "<body did not run>") << c.what;
    }
}

TEST_F(TypedArguments, StateObjectsAreObtainedBeforeTheArguments) {
    CommandApp bare([this](CommandRegistry& r) { fill(r); });
    ASSERT_TRUE(bare.started());
    auto reply = bare.call("keychain_set_secret", Json{{"secret", "not bytes"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "state not managed for field `state` on command `keychain_set_secret`. You must call "
                             "`.manage()` before using this command");
}

} // namespace
} // namespace merivane::commands
