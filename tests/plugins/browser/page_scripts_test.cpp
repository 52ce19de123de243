#include <gtest/gtest.h>

#include "plugins/browser/scripts/compose.hpp"
#include "testing/node.hpp"

// The page scripts as the program composes them, run by node in a `vm` page with fake timers
// (tests/plugins/browser/scripts/*.test.js hold the cases).
namespace merivane::browser {
namespace {

using types::args::TabScript;

// A tab id with every character a literal must escape.
const std::string kAwkwardTabId = "tab \"q\" \\ </script> \xE2\x80\xA8\xE2\x80\xA9 end";

std::vector<std::pair<std::string, std::string>> composed_scripts() {
    return {
        {"scroll.js", scripts::compose_page_script(kAwkwardTabId, {TabScript::ScrollProbe})},
        {"scroll_tab_id.txt", kAwkwardTabId},
        {"empty.js", scripts::compose_page_script("x", {})},
        {"restore.js", scripts::scroll_restore_script(1500, 20)},
        {"messenger.js", scripts::compose_page_script("telegram", {TabScript::TelegramProbe})},
        {"messenger_other.js", scripts::compose_page_script("other", {TabScript::TelegramProbe})},
        {"both.js", scripts::compose_page_script("telegram", {TabScript::ScrollProbe, TabScript::TelegramProbe})},
    };
}

void expect_node_cases_pass(const char* cases) {
    if (!merivane::testing::node_program()) GTEST_SKIP() << "node is not installed";
    // The scripts go into one folder whose path is the cases' argument.
    auto files = composed_scripts();
    std::string folder_marker = "folder.txt";
    files.emplace_back(folder_marker, "");
    const auto run = merivane::testing::run_node(std::string(MERIVANE_PAGE_SCRIPT_TESTS) + "/" + cases, {"{folder.txt}"}, files);
    EXPECT_EQ(run.exit_code, 0) << run.output;
}

TEST(PageScriptText, LiteralsEscapeLineSeparatorsAndRefuseBrokenText) {
    EXPECT_EQ(scripts::js_string_literal("a\"b\\c\xE2\x80\xA8\xE2\x80\xA9").value(), "\"a\\\"b\\\\c\\u2028\\u2029\"");
    EXPECT_EQ(scripts::js_string_literal("</script>").value(), "\"</script>\"");
    EXPECT_FALSE(scripts::js_string_literal("\xC3\x28").has_value());
    // A tab id that is not text becomes the empty string, not a broken script.
    const auto composed = scripts::compose_page_script("\xFF", {});
    EXPECT_NE(composed.find("globalThis.__merivaneTabId = \"\";"), std::string::npos);
}

TEST(PageScriptText, ScriptsAreWrappedInMainFrameGuardsInListOrder) {
    const auto composed = scripts::compose_page_script("t", {TabScript::ScrollProbe, TabScript::TelegramProbe});
    const auto probe = composed.find(scripts::tab_script_source(TabScript::ScrollProbe));
    const auto messenger = composed.find(scripts::tab_script_source(TabScript::TelegramProbe));
    ASSERT_NE(probe, std::string::npos);
    ASSERT_NE(messenger, std::string::npos);
    EXPECT_LT(probe, messenger);
    EXPECT_EQ(composed.substr(probe - 31, 31), "  if (__CEF_IS_MAIN_FRAME__) {\n");
    EXPECT_TRUE(composed.ends_with("\n  }\n}\n"));
}

TEST(PageScriptText, ScrollRestoreTakesIntegersOnly) {
    const auto script = scripts::scroll_restore_script(-2147483647 - 1, 2147483647);
    EXPECT_NE(script.find("top: -2147483648, left: 2147483647, behavior: 'instant'"), std::string::npos);
}

TEST(PageScriptsInNode, PreludeProbeAndRestore) { expect_node_cases_pass("page_scripts.test.js"); }

TEST(PageScriptsInNode, MessengerBridge) { expect_node_cases_pass("messenger_bridge.test.js"); }

} // namespace
} // namespace merivane::browser
