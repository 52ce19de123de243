// The system clipboard as the program reads and writes it, over the stand-in that plays the other
// programs and the platform's failures.
#include <gtest/gtest.h>

#include "platform/clipboard/clipboard.hpp"
#include "plugins/clipboard/system_clipboard.hpp"

namespace merivane::clipboard {
namespace system_clipboard_cases {

using platform::clipboard::CustomEntry;
using platform::clipboard::TextEntry;

// Wraps the text byte for byte under the plugin's own format name, so a case can also supply bytes
// that are not valid UTF-8.
CustomEntry private_bytes(std::string_view bytes) {
    return {std::string(kPrivateClipboardFormat), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

class SystemClipboard : public ::testing::Test {
protected:
    ClipboardState state_;
    // Refers to the system object that state_ holds, so it must be declared after state_. Whatever
    // a test scripts here is what the functions under test meet through state_.
    platform::clipboard::SystemClipboard& clipboard_ = *state_.system;
};

TEST_F(SystemClipboard, ReadsWhatOtherProgramsPutThere) {
    struct Case {
        const char* name;
        std::vector<platform::clipboard::ClipboardEntry> entries;
        std::optional<std::string> text, custom_json;
    };
    // An absent form reads as nullopt, but private bytes that cannot be decoded still count as
    // present and read as an empty string. A private format under another name is ignored.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, std::nullopt},
        {"text only", {TextEntry{"hello"}}, "hello", std::nullopt},
        {"both", {TextEntry{"t"}, private_bytes(R"({"a":1})")}, "t", R"({"a":1})"},
        {"private bytes not UTF-8", {private_bytes("\xff\xfe")}, std::nullopt, ""},
        {"another program's private format", {CustomEntry{"com.other", {'x'}}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        clipboard_.other_program_sets(c.entries);
        auto read = read_system_clipboard(state_);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->text, c.text) << c.name;
        EXPECT_EQ(read->custom_json, c.custom_json) << c.name;
    }
    // All five cases read through the same state, so a count of 1 shows that later reads reuse the
    // first context.
    EXPECT_EQ(clipboard_.openings(), 1) << "the context is opened once and kept";
}

TEST_F(SystemClipboard, WritesBothFormsAsOneContentAndOnlyCustomReplacesTheText) {
    clipboard_.other_program_sets({TextEntry{"old"}});
    ASSERT_TRUE(write_system_clipboard(state_, {"new", R"({"x":1})"}));
    // Comparing the whole vector pins the order, text before private bytes, and shows that nothing
    // of "old" remains.
    EXPECT_EQ(clipboard_.contents(), (std::vector<platform::clipboard::ClipboardEntry>{TextEntry{"new"}, private_bytes(R"({"x":1})")}));
    // With no text in the payload, the "new" written above must go too. A write replaces the
    // content and does not merge into it.
    ASSERT_TRUE(write_system_clipboard(state_, {std::nullopt, "{}"}));
    auto read = read_system_clipboard(state_);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, std::nullopt);
    EXPECT_EQ(read->custom_json, "{}");
    // An engaged but empty string is a payload in its own right, unlike the pair of nullopts that
    // the next test sees refused with 602.
    ASSERT_TRUE(write_system_clipboard(state_, {"", std::nullopt}));
    EXPECT_EQ(clipboard_.contents(), (std::vector<platform::clipboard::ClipboardEntry>{TextEntry{""}})) << "empty text counts";
}

TEST_F(SystemClipboard, FailuresCarryTheirCodesAndLeaveTheClipboardAlone) {
    clipboard_.other_program_sets({TextEntry{"kept"}});
    // This runs before anything else opens the clipboard, so the count of 0 below shows that the
    // payload is checked before the context is opened.
    auto empty = write_system_clipboard(state_, {std::nullopt, std::nullopt});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), (types::Error{602, "Clipboard payload is empty"}));
    EXPECT_EQ(clipboard_.openings(), 0) << "an empty payload never touches the clipboard";

    // One failure is armed and the read uses it up. The write below gets past the opening and
    // fails with 603 instead of 601, so a failed opening is not remembered.
    clipboard_.fail_openings(1, "held by another program");
    auto unopened = read_system_clipboard(state_);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), (types::Error{601, "Failed to open clipboard: held by another program"}));

    // The refusal comes at the write itself. "kept" must survive it, so the old content may not be
    // cleared ahead of a write that can still fail.
    clipboard_.fail_writes(1, "access denied");
    auto refused = write_system_clipboard(state_, {"new", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (types::Error{603, "Clipboard operation failed: access denied"}));
    EXPECT_EQ(clipboard_.contents(), (std::vector<platform::clipboard::ClipboardEntry>{TextEntry{"kept"}}));
}

TEST_F(SystemClipboard, FailedBatchReadFallsBackToOneFormatAtATime) {
    clipboard_.other_program_sets({TextEntry{"t"}, private_bytes("{}")});
    // With batch reads failing, both values can arrive only through the single-format path, and
    // the caller sees no error.
    clipboard_.fail_batch_reads(true);
    auto read = read_system_clipboard(state_);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "t");
    EXPECT_EQ(read->custom_json, "{}");
}

TEST_F(SystemClipboard, PoisonedStateRefusesEveryLaterOperation) {
    // Sets the flag directly instead of making a task fail. Reading and writing must both check
    // it, and the empty contents at the end show that the refused write stored nothing.
    state_.poisoned = true;
    auto read = read_system_clipboard(state_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), (types::Error{603, "Clipboard operation failed: poisoned lock: another task failed inside"}));
    EXPECT_FALSE(write_system_clipboard(state_, {"x", std::nullopt}));
    EXPECT_TRUE(clipboard_.contents().empty());
}

} // namespace system_clipboard_cases
} // namespace merivane::clipboard
