// The clipboard stand-in: one store for the process, other programs and failures played by tests.
#include <gtest/gtest.h>

#include "platform/clipboard/clipboard.hpp"

namespace merivane::platform::clipboard {
namespace stand_in_cases {

class ClipboardStandIn : public ::testing::Test {
protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }
};

TEST_F(ClipboardStandIn, ContextsShareOneClipboardAndAWriteReplacesItWhole) {
    auto first = MUST(open_clipboard());
    auto second = MUST(open_clipboard());
    ASSERT_TRUE(first->set_entries({TextEntry{"t"}, CustomEntry{"com.x", {1, 2}}}));
    auto both = MUST(second->read_formats({ClipboardFormat::custom("com.x"), ClipboardFormat::text(), ClipboardFormat::custom("com.y")}));
    EXPECT_EQ(both, (std::vector<ClipboardEntry>{CustomEntry{"com.x", {1, 2}}, TextEntry{"t"}})) << "asked order, absent left out";
    ASSERT_TRUE(second->set_text("only"));
    EXPECT_EQ(MUST(first->read_format(ClipboardFormat::custom("com.x"))), std::nullopt);
    EXPECT_EQ(stand_in::contents(), (std::vector<ClipboardEntry>{TextEntry{"only"}}));
}

TEST_F(ClipboardStandIn, InjectedFailuresEndAfterTheirCount) {
    stand_in::fail_openings(1, "busy");
    auto refused = open_clipboard();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "busy");
    auto context = MUST(open_clipboard());
    EXPECT_EQ(stand_in::openings(), 2);

    stand_in::other_program_sets({TextEntry{"kept"}});
    stand_in::fail_writes(1, "denied");
    EXPECT_FALSE(context->set_text("lost"));
    EXPECT_EQ(stand_in::contents(), (std::vector<ClipboardEntry>{TextEntry{"kept"}}));
    EXPECT_TRUE(context->set_text("written"));

    stand_in::fail_batch_reads(true);
    EXPECT_FALSE(context->read_formats({ClipboardFormat::text(), ClipboardFormat::custom("com.x")}));
    EXPECT_EQ(MUST(context->read_format(ClipboardFormat::text())), ClipboardEntry(TextEntry{"written"}));
}

TEST_F(ClipboardStandIn, OtherProgramReactsOnceToTheNextWrite) {
    auto context = MUST(open_clipboard());
    int calls = 0;
    stand_in::after_next_write([&] {
        ++calls;
        stand_in::other_program_sets({TextEntry{"theirs"}});
    });
    ASSERT_TRUE(context->set_text("mine"));
    EXPECT_EQ(stand_in::contents(), (std::vector<ClipboardEntry>{TextEntry{"theirs"}}));
    ASSERT_TRUE(context->set_text("mine again"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stand_in::contents(), (std::vector<ClipboardEntry>{TextEntry{"mine again"}}));
}

} // namespace stand_in_cases
} // namespace merivane::platform::clipboard
