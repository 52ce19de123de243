/*
 * Calls the clipboard_read command through a test application and checks the JSON that comes back.
 * The fixture installs the plugin's commands while the application is built and then gives it the
 * shared clipboard state. Tests use that same state directly to write, to play another program or
 * to arm a failure, and then call the command. The last test leaves the state out and checks the
 * answer.
 */
#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "commands/install.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "plugins/clipboard/install.hpp"
#include "plugins/clipboard/system_clipboard.hpp"

namespace merivane::clipboard {
namespace {

namespace clip = platform::clipboard;

class ClipboardReadCommand : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<commands::testing::CommandApp>([this](commands::CommandRegistry& r) {
            commands::Install in(r);
            in.begin_area("clipboard");
            install(in);
            ASSERT_TRUE(in.complete());
            state = clipboard_state_new();
        });
        // The state is created inside the callback above, so it can be managed only once the
        // application has been built.
        app->handle().manage(state);
    }

    std::shared_ptr<ClipboardState> state;
    std::unique_ptr<commands::testing::CommandApp> app;
};

TEST_F(ClipboardReadCommand, ReadsBothFormsInKeyOrderAndEmptyAsNulls) {
    auto empty = app->call("clipboard_read");
    ASSERT_TRUE(empty) << empty.error().dump();
    // Comparing the dumped text pins the key order and shows that a missing form is sent as an
    // explicit null, not left out.
    EXPECT_EQ(empty->dump(), R"({"text":null,"customJson":null})");

    ASSERT_TRUE(write_system_clipboard(*state, {.text = "hello", .custom_json = R"({"a":1})"}));
    auto both = app->call("clipboard_read");
    ASSERT_TRUE(both);
    // customJson travels as a string that contains JSON, not as a nested object, hence the escaped
    // quotes.
    EXPECT_EQ(both->dump(), R"({"text":"hello","customJson":"{\"a\":1}"})");

    // Another program copies text: the private form is gone.
    state->system->other_program_sets({clip::TextEntry{"plain"}});
    // Sends the command down the one-format-at-a-time path as well, where the missing private form
    // must still come out as null.
    state->system->fail_batch_reads(true);
    auto text = app->call("clipboard_read");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->dump(), R"({"text":"plain","customJson":null})");
}

TEST_F(ClipboardReadCommand, OpeningFailureIs601AndTheNextCallOpensAgain) {
    // Armed for a single opening, so the second call can succeed only if the failure left nothing
    // behind in the state.
    state->system->fail_openings(1, "busy");
    auto failed = app->call("clipboard_read");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (Json{{"code", 601}, {"message", "Failed to open clipboard: busy"}}));
    EXPECT_TRUE(app->call("clipboard_read"));
}

TEST(ClipboardReadCommandState, AnUnmanagedStateIsNamed) {
    commands::testing::CommandApp app([](commands::CommandRegistry& r) {
        commands::Install in(r);
        in.begin_area("clipboard");
        install(in);
        ASSERT_TRUE(in.complete());
    });
    auto reply = app.call("clipboard_read");
    ASSERT_FALSE(reply);
    // This error is a bare string, whereas a clipboard failure is an object with code and message.
    EXPECT_EQ(reply.error(), "state not managed for field `state` on command `clipboard_read`. You must call `.manage()` "
                             "before using this command");
}

} // namespace
} // namespace merivane::clipboard
