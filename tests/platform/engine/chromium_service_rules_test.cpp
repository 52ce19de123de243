/*
 * Feeds literal strings and small structs to the engine's free functions and compares what they
 * return, so a failure points at one parsing or mapping rule. Two tables, for password rows and
 * log severities, run as parameterised suites: a function builds the cases, a PrintTo overload
 * words them in failure output, and one TEST_P body checks each. The notification and CSV tests
 * assert that a result is there before they read through it. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_passwords.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"

// The rules of the Chromium engine's services that need no browser: what a page's notification
// report may say, a file input's accept list, the password CSV's rows and checks, the known
// preferences and the engine log's switches.
namespace merivane::platform::engine::chromium {
namespace {

TEST(PageNotificationReport, TakesTheOriginFromTheFrameAndOnlyAScopeOfIt) {
    // The frame's URL, the second argument, gives both the origin and the url, which loses its
    // "#top". The last argument is the fallback time, 5; it must not show here, because the report
    // brings its own timestamp.
    const auto shown = page_notification(
        R"({"kind":"worker","title":"t","body":"b","tag":"x1","renotify":true,"timestamp":1700000000123,)"
        R"("scope":"https://mail.example/app/"})",
        "https://mail.example/app/inbox#top", 5);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->origin, "https://mail.example");
    EXPECT_EQ(shown->url, "https://mail.example/app/inbox");
    EXPECT_EQ(shown->id, "x1");
    EXPECT_EQ(shown->title, "t");
    EXPECT_EQ(shown->body, "b");
    EXPECT_EQ(shown->scope, "https://mail.example/app/");
    EXPECT_EQ(shown->timestamp_ms, 1700000000123);
    EXPECT_EQ(shown->source_type, 1);
    EXPECT_TRUE(shown->renotify);

    // A scope from elsewhere does not void the report: it is still accepted, and the scope alone
    // is dropped.
    const auto foreign = page_notification(R"({"kind":"worker","title":"t","scope":"https://other.example/"})",
                                           "https://mail.example/", 5);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->scope, "") << "another origin's scope is not the page's to give";
    EXPECT_EQ(foreign->timestamp_ms, 5) << "no time: now";
    EXPECT_FALSE(foreign->id.empty()) << "no tag: an id of its own";
}

TEST(PageNotificationReport, RefusesWhatIsNotAReportOfAWebPage) {
    EXPECT_FALSE(page_notification("not json", "https://a.example/", 0));
    EXPECT_FALSE(page_notification(R"({"title":"t"})", "about:blank", 0));
    EXPECT_FALSE(page_notification(R"({"title":"t"})", "chrome://settings/", 0));
    // The title is one byte over the limit, since its last character takes two bytes in UTF-8. A
    // cut exactly at the limit would keep the lone lead byte 0xC3 and leave invalid text, so the
    // whole character has to go.
    const auto long_title = page_notification(
        Json{{"title", std::string(kMaxNotificationText - 1, 'a') + "\xc3\xa9"}}.dump(), "http://127.0.0.1:8080/", 0);
    ASSERT_TRUE(long_title);
    EXPECT_EQ(long_title->title.size(), kMaxNotificationText - 1) << "cut before a character that does not fit";
}

TEST(FileChooserAccept, ListsTheEntriesTrimmed) {
    // The empty entry between the two commas is dropped, and ".CSV" keeps its case, so any case
    // folding is left to whoever reads the list.
    EXPECT_EQ(file_chooser_accept(" .txt, image/*,,.CSV "), (std::vector<std::string>{".txt", "image/*", ".CSV"}));
    EXPECT_TRUE(file_chooser_accept("").empty());
}

TEST(PasswordCsv, ReadsTheColumnsByTheirNamesInAnyOrder) {
    // The header starts with a UTF-8 byte order mark, mixes cases, pads " USERNAME " and calls the
    // address Login_URI; each must still find its column. The first row's quoted fields hold a
    // comma, a doubled quote that stands for one, and a line break, so splitting the text at
    // newlines first would tear that row apart.
    const auto parsed = parse_password_csv("\xEF\xBB\xBFName,Login_URI, USERNAME ,Password,Notes\r\n"
                                           "a,https://a.example/,ann,\"p,\"\"1\",\"two\nlines\"\n\n"
                                           "b,https://b.example/,bob\n");
    ASSERT_TRUE(parsed.has_header);
    // The blank line between the rows does not count as one.
    ASSERT_EQ(parsed.rows.size(), 2u);
    EXPECT_EQ(parsed.rows[0].url, "https://a.example/");
    EXPECT_EQ(parsed.rows[0].username, "ann");
    EXPECT_EQ(parsed.rows[0].password, "p,\"1");
    EXPECT_EQ(parsed.rows[0].note, "two\nlines");
    EXPECT_EQ(parsed.rows[1].password, "") << "a short row";
    EXPECT_FALSE(parse_password_csv("a,b,c\n1,2,3\n").has_header) << "no url and password columns";
}

struct RowCase {
    const char* name;
    StoredPassword row;
    std::uint32_t reason;
};
// Without this overload GoogleTest would print the struct's raw bytes. It is found by
// argument-dependent lookup, so it has to stay in the struct's namespace.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
class PasswordRowChecks : public ::testing::TestWithParam<RowCase> {};
TEST_P(PasswordRowChecks, GiveTheImportersReason) { EXPECT_EQ(password_row_failure(GetParam().row), GetParam().reason); }
// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<PasswordRowChecks::ParamType> password_row_checks_cases() {
    // Each failing row breaks one rule and is otherwise valid, so the expected reason does not
    // depend on the order of the checks. The long URL has 18 + 2100 = 2118 characters. The lengths
    // show what is too long, not where the exact limits lie.
    return {
        RowCase{"fine", {"https://a.example/x", "u", "p", ""}, 0},
        RowCase{"no_password", {"https://a.example/", "u", "", ""}, 1},
        RowCase{"no_url", {"", "u", "p", ""}, 2},
        RowCase{"not_web", {"ftp://a.example/", "u", "p", ""}, 3},
        RowCase{"no_host", {"https:///", "u", "p", ""}, 3},
        RowCase{"long_url", {"https://a.example/" + std::string(2100, 'x'), "u", "p", ""}, 4},
        RowCase{"long_password", {"https://a.example/", "u", std::string(1001, 'p'), ""}, 5},
        RowCase{"long_username", {"https://a.example/", std::string(1001, 'u'), "p", ""}, 6},
        RowCase{"long_note", {"https://a.example/", "u", "p", std::string(1001, 'n')}, 7},
    };
}

// The case's name ends the test's name, as in
// Rows/PasswordRowChecks.GiveTheImportersReason/no_url, so names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PasswordRowChecks, ::testing::ValuesIn(password_row_checks_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordRealm, IsTheOriginOfAWebAddress) {
    // Port 443 goes because it is the default of https, while 8080 stays as part of the origin.
    // The closing slash belongs to the realm, and an address without a web origin gives an empty
    // string.
    EXPECT_EQ(password_signon_realm("https://Site.Example:443/login?x#y"), "https://site.example/");
    EXPECT_EQ(password_signon_realm("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080/");
    EXPECT_EQ(password_signon_realm("mailto:a@b.example"), "");
}

TEST(KnownPreferences, OnlyTheProgramsNamesWithTheirTypesPass) {
    EXPECT_TRUE(check_preference("download.prompt_for_download", true));
    EXPECT_TRUE(check_preference("session.restore_on_startup", std::int32_t{5}));
    EXPECT_TRUE(check_preference("performance_tuning.battery_saver_mode.state", std::int32_t{0}));
    EXPECT_TRUE(check_preference("download_bubble.partial_view_enabled", false));
    // The mark lets a caller tell an unlisted name from a listed one with a value of the wrong
    // type without reading the message.
    const auto unknown = check_preference("profile.password_manager_enabled", false);
    EXPECT_EQ(unknown.error().render(), "Unknown preference: profile.password_manager_enabled");
    EXPECT_TRUE(unknown.error().has_mark(platform::engine::kUnknownPreference));
    const auto mistyped = check_preference("session.restore_on_startup", true);
    EXPECT_EQ(mistyped.error().render(), "session.restore_on_startup takes an integer");
    EXPECT_FALSE(mistyped.error().has_mark(platform::engine::kUnknownPreference)) << "a known name of another type";
}

struct LogSwitchCase {
    int severity;
    bool file;
    std::vector<std::string> switches;
};
void PrintTo(const LogSwitchCase& c, std::ostream* os) { *os << "severity " << c.severity << (c.file ? " with file" : ""); }
class EngineLogSwitches : public ::testing::TestWithParam<LogSwitchCase> {};
TEST_P(EngineLogSwitches, FollowTheSeverity) {
    EXPECT_EQ(chromium_log_switches(GetParam().severity, GetParam().file), GetParam().switches);
}
std::vector<EngineLogSwitches::ParamType> engine_log_switches_cases() {
    // From 2 to 4 the log level is the severity minus 2, so 3 gives --log-level=1; 0 is treated
    // like 2, and 1 adds --v=1. The lists are compared whole, so the order of the switches counts.
    return {
        LogSwitchCase{1, true, {"--enable-logging=stderr", "--log-level=0", "--v=1"}},
        LogSwitchCase{2, true, {"--enable-logging=stderr", "--log-level=0"}},
        LogSwitchCase{0, true, {"--enable-logging=stderr", "--log-level=0"}},
        LogSwitchCase{3, true, {"--enable-logging=stderr", "--log-level=1"}},
        LogSwitchCase{4, true, {"--enable-logging=stderr", "--log-level=2"}},
        LogSwitchCase{99, true, {}}, LogSwitchCase{3, false, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Severities, EngineLogSwitches, ::testing::ValuesIn(engine_log_switches_cases()));

TEST(EngineLogFile, IsOpenedPrivateOnlyWhenNamedAndOn) {
    EngineSettings settings;
    // A result of -1 is a success that opened nothing, whereas -2 can only come from value_or and
    // would mean an error.
    EXPECT_EQ(chromium_open_engine_log(settings).value_or(-2), -1) << "no log-file switch";
    settings.command_line_args = {{"log-file", "/nonexistent-folder/cef.log"}};
    EXPECT_FALSE(chromium_open_engine_log(settings)) << "a folder that is not there";
    // The missing folder is still configured, so getting -1 instead of an error shows that
    // severity 99 is decided before the file is opened.
    settings.log_severity = 99;
    EXPECT_EQ(chromium_open_engine_log(settings).value_or(-2), -1) << "logging off";
}

} // namespace
} // namespace merivane::platform::engine::chromium
