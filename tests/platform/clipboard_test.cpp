// The clipboard stand-in: one store per session object, other programs and failures played by tests.
#include <gtest/gtest.h>

#include "platform/clipboard/clipboard.hpp"

namespace merivane::platform::clipboard {
namespace stand_in_cases {

class ClipboardStandIn : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so contents, pending failures and the opening
    // count start afresh.
    SystemClipboard clipboard;
};

TEST_F(ClipboardStandIn, ContextsShareOneClipboardAndAWriteReplacesItWhole) {
    auto first = MUST(clipboard.open());
    auto second = MUST(clipboard.open());
    ASSERT_TRUE(first->set_entries({TextEntry{"t"}, CustomEntry{"com.x", {1, 2}}}));
    // Text was written first but is asked for second, so the result can only match if it follows
    // the request; "com.y" was never written and leaves neither a gap nor an error.
    auto both = MUST(second->read_formats({ClipboardFormat::custom("com.x"), ClipboardFormat::text(), ClipboardFormat::custom("com.y")}));
    EXPECT_EQ(both, (std::vector<ClipboardEntry>{CustomEntry{"com.x", {1, 2}}, TextEntry{"t"}})) << "asked order, absent left out";
    ASSERT_TRUE(second->set_text("only"));
    // An absent format is a successful read holding no value, so MUST passes and nullopt comes
    // back.
    EXPECT_EQ(MUST(first->read_format(ClipboardFormat::custom("com.x"))), std::nullopt);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardEntry>{TextEntry{"only"}}));
}

TEST_F(ClipboardStandIn, InjectedFailuresEndAfterTheirCount) {
    clipboard.fail_openings(1, "busy");
    auto refused = clipboard.open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "busy");
    auto context = MUST(clipboard.open());
    // A refused opening counts too: one refused and one granted make 2.
    EXPECT_EQ(clipboard.openings(), 2);

    clipboard.other_program_sets({TextEntry{"kept"}});
    clipboard.fail_writes(1, "denied");
    // The refused write leaves "kept" in place and uses up the single injected failure, so the
    // next write succeeds.
    EXPECT_FALSE(context->set_text("lost"));
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardEntry>{TextEntry{"kept"}}));
    EXPECT_TRUE(context->set_text("written"));

    clipboard.fail_batch_reads(true);
    // The batch read fails as a whole although text is present, while the single read below still
    // works.
    EXPECT_FALSE(context->read_formats({ClipboardFormat::text(), ClipboardFormat::custom("com.x")}));
    EXPECT_EQ(MUST(context->read_format(ClipboardFormat::text())), ClipboardEntry(TextEntry{"written"}));
}

TEST_F(ClipboardStandIn, OtherProgramReactsOnceToTheNextWrite) {
    auto context = MUST(clipboard.open());
    int calls = 0;
    // The callback runs after "mine" is stored, so "theirs" replaces it. It runs once: neither its
    // own change nor the second write calls it again.
    clipboard.after_next_write([&] {
        ++calls;
        clipboard.other_program_sets({TextEntry{"theirs"}});
    });
    ASSERT_TRUE(context->set_text("mine"));
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardEntry>{TextEntry{"theirs"}}));
    ASSERT_TRUE(context->set_text("mine again"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardEntry>{TextEntry{"mine again"}}));
}

// Two applications' clipboards in one process: what one holds, the failures injected in it and
// its openings are not the other's; a context opened on one writes only there.
TEST(ClipboardStandInsOfTwoApplications, DoNotShareContentsFailuresOrOpenings) {
    SystemClipboard first;
    SystemClipboard second;
    auto context = MUST(first.open());
    ASSERT_TRUE(context->set_text("first's"));
    EXPECT_TRUE(second.contents().empty());
    second.fail_openings(1, "busy");
    // The failure waiting in the second clipboard must not be used up here, so this opening
    // succeeds and the next line's is refused.
    EXPECT_TRUE(first.open());
    EXPECT_FALSE(second.open());
    EXPECT_EQ(first.openings(), 2);
    EXPECT_EQ(second.openings(), 1);
    second.other_program_sets({TextEntry{"second's"}});
    EXPECT_EQ(MUST(context->read_format(ClipboardFormat::text())), ClipboardEntry(TextEntry{"first's"}));
}

} // namespace stand_in_cases
} // namespace merivane::platform::clipboard
