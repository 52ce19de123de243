#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "command_app.hpp"
#include "commands/command_table.hpp"
#include "commands/command_wrapper.hpp"
#include "mutation_input_reader.hpp"  // the input's reader, compiled in the commands library
#include "plugins/db/db_rows.hpp"
#include "support/json/messages.hpp"
#include "types/args/execute_mutation_input.hpp"

// The "input" of `db_execute_mutation` as a page sends it over the WebSocket: refused with the
// argument text before any body runs, or handed to the body typed.
namespace merivane::commands {
namespace {

using framework::testing::WsClient;
using testing::CommandApp;
namespace a = types::args;

// Empty types registered in place of `db::DbState` and `auth::AuthState`, so that the body can
// take its two state parameters with no database or login behind them.
struct MutationDbStandIn {};
struct MutationAuthStandIn {};

// A refusal is this prefix followed by the reader's own message, so the tests can compare the
// whole text and not just a part of it.
const std::string kPrefix = "invalid args `input` for command `db_execute_mutation`: ";

// A page of an application whose registry has a `db_execute_mutation` body only when `with_body`.
class MutationInput : public ::testing::Test {
protected:
    void start(bool with_body) {
        // The page goes first, so that the old connection ends before the application that serves
        // it. On the first start both pointers are null and reset() does nothing.
        page.reset();
        app.reset();
        app = std::make_unique<CommandApp>([&](CommandRegistry& r) {
            r.add_state<MutationDbStandIn, db::DbState>();
            r.add_state<MutationAuthStandIn, auth::AuthState>();
            if (with_body) add_body(r);
        });
        ASSERT_TRUE(app->started());
        app->handle().manage(std::make_shared<MutationDbStandIn>());
        app->handle().manage(std::make_shared<MutationAuthStandIn>());
        auto url = app->handle().page_url("main");
        ASSERT_TRUE(url);
        // Adding 6 skips the characters of "token=", so a URL ending in "?token=abc" gives "abc".
        // Everything after that point is taken, which needs the token to be the URL's last
        // parameter.
        auto client = WsClient::connect(app->handle().ipc_port(), "/ipc?token=" + url->substr(url->find("token=") + 6));
        ASSERT_TRUE(client) << client.error().render();
        page = std::move(*client);
    }

    void add_body(CommandRegistry& r) {
        r.add(rows::db_execute_mutation,
              [this](const CommandContext&, MutationDbStandIn&, MutationAuthStandIn&, const a::ExecuteMutationInput& input)
                  -> CommandResult<Json> {
                  std::lock_guard lock(mutex);
                  // start() does not set this count back, so it covers every application the
                  // fixture has started.
                  ++runs;
                  kind = input.kind();
                  // The enumerator serves as the variant index for std::get, which throws when
                  // another alternative is held; hence the check of the kind first.
                  if (input.kind() == a::ExecuteMutationInput::CanvasAppUpdate)
                      app_update = std::get<a::ExecuteMutationInput::CanvasAppUpdate>(input);
                  return Json(nullptr);
              });
    }

    // The reply to one call whose "input" is `input_text`, as the page receives it, without its
    // call id (checked here).
    Json call(const std::string& input_text) {
        const auto id = ++last_id;
        // The input is spliced in as text rather than built as a Json value, so the key order,
        // array form and nesting written in a test reach the reader unchanged.
        EXPECT_TRUE(page->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"db_execute_mutation","args":{"input":)" +
                               input_text + "}}"));
        auto reply = page->read_json();
        EXPECT_TRUE(reply) << reply.error().render();
        // Without a reply there is nothing to dereference; the null value returned here then fails
        // the caller's comparison as well.
        if (!reply) return Json();
        EXPECT_EQ((*reply)["id"], id) << reply->dump();
        reply->erase("id");
        return *reply;
    }
    // The failure text of a refused call ("" when it was not refused with a string).
    std::string refusal(const std::string& input_text) {
        Json reply = call(input_text);
        EXPECT_TRUE(reply.contains("err") && reply["err"].is_string()) << reply.dump();
        return reply.contains("err") && reply["err"].is_string() ? reply["err"].get<std::string>() : std::string();
    }
    int body_runs() {
        std::lock_guard lock(mutex);
        return runs;
    }

    std::unique_ptr<CommandApp> app;
    std::unique_ptr<WsClient> page;
    std::uint64_t last_id = 0;
    std::mutex mutex;
    int runs = 0;
    std::optional<a::ExecuteMutationInput::Kind> kind;
    std::optional<a::CanvasAppUpdateArgs> app_update;
};

// Malformed inputs, refused the same way whether or not the command has a body.
struct RefusalCase {
    std::string_view what;
    std::string input;
    std::string text;  // after the argument prefix
};

// Built on request because two of the expected texts list the mutation names, which are looked up
// at run time.
std::vector<RefusalCase> refusal_cases() {
    const auto& names = wire::variant_names<a::ExecuteMutationInput>();
    return {
        {"a name given as an enum object with a value", R"({"name":{"context.remove":0},"args":{"id":"c"}})",
         "invalid type: integer `0`, expected unit"},
        {"a surplus element in the array form", R"(["context.remove",{"id":"c"},0])",
         "invalid length 3, expected fewer elements in array"},
        {"an unknown name in the object form", R"({"name":"Stage.upsert","args":{}})",
         wire::msg::unknown_variant("Stage.upsert", names.wire)},
        {"an unknown name in the array form", R"(["Stage.upsert",{}])",
         wire::msg::unknown_variant("Stage.upsert", names.wire)},
        {"null", "null", "invalid type: null, expected adjacently tagged enum ExecuteMutationInput"},
    };
}

TEST_F(MutationInput, MalformedInputsAreRefusedBeforeAnyBody) {
    // The round without a body shows that the refusal comes from reading the argument, not from a
    // missing body; the round with one shows that the body is not entered.
    for (const bool with_body : {false, true}) {
        SCOPED_TRACE(with_body ? "with a body" : "without a body");
        start(with_body);
        for (const auto& c : refusal_cases()) {
            EXPECT_EQ(refusal(c.input), kPrefix + c.text) << c.what;
        }
        EXPECT_EQ(body_runs(), 0);
    }
}

TEST_F(MutationInput, AnUnknownNameListsEveryMutationName) {
    start(false);
    const auto& names = wire::variant_names<a::ExecuteMutationInput>();
    // Adding or removing a mutation means changing this number. The next check ties the names to
    // the enumerators, so that neither list can grow alone.
    ASSERT_EQ(names.wire.size(), 77u);
    ASSERT_EQ(names.wire.size(), std::size_t{a::ExecuteMutationInput::KindCount});
    const std::string text = refusal(R"({"name":"Stage.upsert","args":{}})");
    // The same text the envelope reader gives on its own for the parsed value.
    auto parsed = wire::parse_value(R"({"name":"Stage.upsert","args":{}})");
    ASSERT_TRUE(parsed);
    auto alone = wire::read<a::ExecuteMutationInput>(*parsed);
    ASSERT_FALSE(alone);
    EXPECT_EQ(text, kPrefix + alone.error().render());
    // The backticks make the search match a whole name, not a piece of a longer one.
    for (const auto& name : names.wire) EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << name;
}

TEST(MutationInputRow, TheBindingsNameTheInputByItsRecord) {
    const CommandEntry* entry = find_command("db_execute_mutation");
    ASSERT_NE(entry, nullptr);
    // Has to stop the test on a mismatch, since the checks below index the third parameter.
    ASSERT_EQ(entry->params.size(), 3u);
    EXPECT_EQ(entry->params[2].key, "input");
    EXPECT_EQ(entry->params[2].source, Param::Source::Json);
    EXPECT_EQ(entry->params[2].type, "ExecuteMutationInput");
}

TEST_F(MutationInput, WithoutABodyAWellFormedInputIsNotAvailable) {
    start(false);
    // Object form, array form, and the object with "args" ahead of "name": each must be read
    // successfully to get past the argument error and reach this answer.
    for (const std::string input : {R"({"name":"canvasApp.update","args":{"id":"a1"}})",
                                    R"(["context.remove",{"id":"c"}])", R"({"args":[],"name":"appState.clearActive"})"}) {
        EXPECT_EQ(call(input), Json({{"err", "db_execute_mutation is not available in this build"}}))
            << input;
    }
}

TEST_F(MutationInput, TheBodyReceivesThePatchStatesAsSent) {
    start(true);
    struct Case {
        std::string input;
        bool icon_unchanged;
        bool icon_clear;
    };
    // A missing "icon" means unchanged and a null one means clear. The third case sends "args"
    // before the name that decides how they are read, and the outcome must be the same.
    const Case cases[] = {
        {R"({"name":"canvasApp.update","args":{"id":"a1"}})", true, false},
        {R"({"name":"canvasApp.update","args":{"id":"a1","icon":null}})", false, true},
        {R"({"args":{"icon":null,"id":"a1"},"name":"canvasApp.update"})", false, true},
        {R"(["canvasApp.update",{"id":"a1"}])", true, false},
    };
    for (const auto& c : cases) {
        {
            // The scope frees the mutex before the call. The body locks the same mutex, so holding
            // it here while waiting for the reply would block both sides. The reset keeps a case
            // from passing on the update left by the one before.
            std::lock_guard lock(mutex);
            app_update.reset();
        }
        EXPECT_EQ(call(c.input), Json({{"ok", nullptr}})) << c.input;
        std::lock_guard lock(mutex);
        ASSERT_TRUE(app_update) << c.input;
        EXPECT_EQ(app_update->id, "a1");
        EXPECT_EQ(app_update->icon.is_unchanged(), c.icon_unchanged) << c.input;
        EXPECT_EQ(app_update->icon.is_clear(), c.icon_clear) << c.input;
        // Fields not sent stay unchanged rather than being cleared on the way to the body.
        EXPECT_TRUE(app_update->file_source.is_unchanged()) << c.input;
        EXPECT_TRUE(app_update->file_path.is_unchanged()) << c.input;
    }
    EXPECT_EQ(body_runs(), static_cast<int>(std::size(cases)));
}

TEST_F(MutationInput, DeeplyNestedDataIsRefusedAndTheNextCallAnswers) {
    start(true);
    // One hundred thousand nested arrays have to end in an error reply rather than exhaust the
    // stack.
    constexpr std::size_t kDepth = 100000;
    const std::string deep =
        R"({"name":"messenger.saveChat","args":{"id":"m","messenger":"Telegram","authId":"a","chatId":"c","data":)" +
        std::string(kDepth, '[') + std::string(kDepth, ']') + "}}";
    const Json refused = call(deep);
    ASSERT_TRUE(refused.contains("err") && refused["err"].is_string()) << refused.dump().substr(0, 200);
    EXPECT_NE(refused["err"].get<std::string>().find("recursion limit exceeded"), std::string::npos) << refused.dump();
    EXPECT_EQ(body_runs(), 0);

    EXPECT_EQ(call(R"(["context.remove",{"id":"c"}])"), Json({{"ok", nullptr}}));
    // `runs` is read directly from here on, because body_runs() would lock this non-recursive
    // mutex a second time.
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(kind, a::ExecuteMutationInput::ContextRemove);
}

} // namespace
} // namespace merivane::commands
