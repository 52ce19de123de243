/*
 * Checks how a browser address is split into an origin and a tail in two spellings, one escaped
 * and one readable, and what callers receive when an address cannot be split. A table drives
 * present_browser_url directly. The tests after it look at the same presentation inside the tab
 * payloads and in the batch command, and the last one covers the mute state of tabs. An address
 * without a presentation gives an empty optional, not a presentation with empty strings.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "plugins/browser/small_commands.hpp"
#include "plugins/browser/url_presentation.hpp"
#include "tab_fixture.hpp"

namespace merivane::browser {
namespace {

struct PresentationCase {
    // Doubles as the gtest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* url;
    const char* origin; // nullptr: no presentation
    const char* encoded_tail;
    // Escapes are undone only for some characters: %7E becomes ~ and %41%42 becomes AB, while %20,
    // %3F and %23 stay, since a bare ? or # would move text into another part of the address.
    const char* readable_tail;
};
// gtest finds this by argument-dependent lookup and prints the row's name and address when a case
// fails.
void PrintTo(const PresentationCase& c, std::ostream* os) { *os << c.name << ": " << c.url; }

// The punycode row splits its expected origin into two literals because a hex escape swallows the
// hex digits after it: \xBC followed directly by "cher" would take the c as well.
constexpr PresentationCase kPresentationCases[] = {
    {"escaped_tilde_and_letters", "https://h/%7Ealice/docs?q=%41%42#top", "https://h", "/%7Ealice/docs?q=%41%42#top",
     "/~alice/docs?q=AB#top"},
    {"escaped_space_kept", "https://h/a%20b", "https://h", "/a%20b", "/a%20b"},
    {"host_only", "http://example.com", "http://example.com", "/", "/"},
    {"empty_query_and_fragment_kept", "https://h/p?#", "https://h", "/p?#", "/p?#"},
    {"escaped_delimiter_stays_in_its_part", "https://h/a%3Fb?x=%23#%3F", "https://h", "/a%3Fb?x=%23#%3F",
     "/a%3Fb?x=%23#%3F"},
    {"non_default_port", "https://h:8443/x", "https://h:8443", "/x", "/x"},
    {"upper_case_scheme", "HTTPS://H/", "https://h", "/", "/"},
    {"punycode_host_readable", "https://xn--bcher-kva.example/", "https://b\xC3\xBC" "cher.example", "/", "/"},
    {"utf8_path", "https://h/caf%C3%A9", "https://h", "/caf%C3%A9", "/caf\xC3\xA9"},
    {"not_a_url", "no url", nullptr, "", ""},
    {"data_url", "data:text/plain,x", nullptr, "", ""},
    {"mailto", "mailto:a@b", nullptr, "", ""},
    {"about", "about:blank", nullptr, "", ""},
    {"file", "file:///etc/hosts", nullptr, "", ""},
    {"ws_is_not_shown", "wss://h/", nullptr, "", ""},
};

class BrowserUrlPresentationTable : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(BrowserUrlPresentationTable, SplitsOriginAndTails) {
    const auto& c = GetParam();
    const auto shown = present_browser_url(c.url);
    if (!c.origin) {
        // The message is evaluated only when the expectation fails, which is when shown holds a
        // value, so the dereference never meets an empty optional.
        EXPECT_FALSE(shown.has_value()) << shown->origin;
        return;
    }
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->origin, c.origin);
    EXPECT_EQ(shown->encoded_tail, c.encoded_tail);
    EXPECT_EQ(shown->readable_tail, c.readable_tail);
}
INSTANTIATE_TEST_SUITE_P(Table, BrowserUrlPresentationTable, ::testing::ValuesIn(kPresentationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserUrlPresentationPayloads, CarryThePresentationOfTheirAddress) {
    const auto address = address_change_payload("t1", "https://h/%7Ex");
    ASSERT_TRUE(address.presentation.has_value());
    EXPECT_EQ(address.presentation->readable_tail, "/~x");
    EXPECT_FALSE(address_change_payload("t1", "about:blank").presentation.has_value());
    // No address at all gives the same empty presentation as one that cannot be shown.
    EXPECT_FALSE(popup_header_payload("t1", true, std::nullopt, "title", std::nullopt).presentation.has_value());
    EXPECT_TRUE(popup_header_payload("t1", true, "https://h/", std::nullopt, std::nullopt).presentation.has_value());
}

using SmallBrowserCommands = testing::TabFixture;

TEST_F(SmallBrowserCommands, FormatsEachAddressInOrderOnTheMainThread) {
    const auto out = format_browser_urls(service.get(), whole_environment(), {"https://h/%7Ealice", "no url", "data:text/plain,x"});
    ASSERT_TRUE(out.has_value());
    // The outer optional tells whether the command answered; each inner one belongs to the address
    // at the same index, so a refused address keeps its place.
    ASSERT_EQ(out->size(), 3u);
    ASSERT_TRUE((*out)[0].has_value());
    EXPECT_EQ((*out)[0]->readable_tail, "/~alice");
    EXPECT_FALSE((*out)[1].has_value());
    EXPECT_FALSE((*out)[2].has_value());

    const auto none = format_browser_urls(service.get(), whole_environment(), {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(SmallBrowserCommands, FormatsNothingWhileShuttingDown) {
    env.shutting_down = [] { return true; };
    const auto exiting = whole_environment();
    EXPECT_FALSE(format_browser_urls(service.get(), exiting, {"https://h/"}).has_value());
    EXPECT_FALSE(format_browser_urls(nullptr, exiting, {"https://h/"}).has_value());
}

TEST_F(SmallBrowserCommands, MuteStateOfLiveTabsOnly) {
    create_built("a");
    // The result has three states. Comparing with false fails on an empty optional too, so this
    // proves the tab is known as well as unmuted.
    EXPECT_EQ(tab_is_muted(*service, "a"), false);
    service->set_mute_browser("a", true);
    pump();
    EXPECT_EQ(tab_is_muted(*service, "a"), true);
    EXPECT_FALSE(tab_is_muted(*service, "unknown").has_value());
    service->close_tab("a");
    // No pump is needed here: the closed tab has no mute state as soon as close_tab returns.
    EXPECT_FALSE(tab_is_muted(*service, "a").has_value());
}

} // namespace
} // namespace merivane::browser
