/*
 * Checks how the service rewrites a page's context menu before it opens and what it does when an
 * item is chosen. The shape tests run id lists through on_before_context_menu with a list-backed
 * menu, so one vector comparison covers items, separators and order. Trimming and the length cut
 * are tested alone. The command tests put a recorder in place of the tab events and read back
 * which text and tab the service sent.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "plugins/browser/active_context.hpp"
#include "plugins/browser/context_menu.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

// The page context menu: the engine's items trimmed, separators tidied, "Ask AI" (the user's text) for a selection
// in an active context, and its text sent to the main window.
namespace merivane::browser::testing {
namespace {

namespace engine = platform::engine;

// A menu as the engine hands it over: items by command id, separators as -1.
class ListMenu final : public engine::MenuModel {
public:
    explicit ListMenu(std::vector<int> ids) : ids(std::move(ids)) {}
    // Removes the first match only and refuses -1: separators share that id, so they can go by
    // position through remove_at but not by id.
    bool remove(int id) override {
        auto it = std::ranges::find(ids, id);
        if (it == ids.end() || id == -1) return false;
        ids.erase(it);
        return true;
    }
    std::size_t count() const override { return ids.size(); }
    int type_at(std::size_t i) const override { return ids[i] == -1 ? 4 : 1; }
    bool remove_at(std::size_t i) override {
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    void add_separator() override { ids.push_back(-1); }
    // Only added items get a label, so labels does not line up with ids: the ids handed to the
    // constructor have none.
    void add_item(int id, std::string label) override {
        ids.push_back(id);
        labels.push_back(std::move(label));
    }
    void set_enabled(int id, bool enabled) override { this->enabled[id] = enabled; }
    std::vector<int> ids;
    std::vector<std::string> labels;
    std::map<int, bool> enabled;
};

class Params final : public engine::ContextMenuParams {
public:
    Params(std::uint32_t flags, std::string text) : flags_(flags), text_(std::move(text)) {}
    std::uint32_t type_flags() const override { return flags_; }
    std::string selection_text() const override { return text_; }

private:
    std::uint32_t flags_;
    std::string text_;
};

struct MenuCase {
    const char* name;
    std::vector<int> before;
    bool selection;
    bool active;
    std::vector<int> after;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class ContextMenuShape : public TabFixture, public ::testing::WithParamInterface<MenuCase> {
protected:
    void SetUp() override {
        // The lookup echoes its key, so a label in the menu shows which key was asked for.
        env.localized_text = [](std::string_view key) { return "text of " + std::string(key); };
        TabFixture::SetUp();
    }
    void TearDown() override {
        env.active_context->store({});
        TabFixture::TearDown();
    }
};

TEST_P(ContextMenuShape, EngineItemsGoAndAskAiComesWithASelection) {
    const auto& param = GetParam();
    env.active_context->store({.next_context_id = param.active ? std::optional<std::string>("c1") : std::nullopt});
    auto menu = engine::make_ref<ListMenu>(param.before);
    // The text is "x" in every case, so with flags 0 it is the missing selection flag alone that
    // keeps the item out.
    on_before_context_menu(*service, engine::make_ref<Params>(param.selection ? 16u : 0u, "x"), menu);
    EXPECT_EQ(menu->ids, param.after);
    if (std::ranges::find(param.after, kAskAiCommandId) != param.after.end()) {
        EXPECT_EQ(menu->labels, (std::vector<std::string>{"text of contextMenu.askAi"}));
        // operator[] adds a false entry for an id that was never set, so this also fails when
        // set_enabled was not called.
        EXPECT_TRUE(menu->enabled[kAskAiCommandId]) << "an item that can be chosen";
    }
}

// In separator_runs_collapse, removing 50100 leaves {100, -1, -1, 200}, and the pair becomes one.
// In ask_ai_alone_in_an_empty_menu nothing is left once 50100 is gone, so no separator is put
// before the new item. The names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Menus, ContextMenuShape,
    ::testing::Values(
        MenuCase{"removed_ids", {100, 49000, 49500, 50000, 35011, 51034, 200}, false, true, {100, 200}},
        MenuCase{"separator_runs_collapse", {100, -1, 50100, -1, 200}, false, true, {100, -1, 200}},
        MenuCase{"trailing_separator_goes", {100, -1, 50162}, false, true, {100}},
        MenuCase{"leading_separator_stays", {-1, 100}, false, true, {-1, 100}},
        MenuCase{"ask_ai_after_a_separator", {100}, true, true, {100, -1, kAskAiCommandId}},
        MenuCase{"ask_ai_alone_in_an_empty_menu", {50100}, true, true, {kAskAiCommandId}},
        MenuCase{"no_active_context", {100}, true, false, {100}},
        MenuCase{"no_selection", {100}, false, true, {100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionText, TrimmedAndCutByCharacters) {
    EXPECT_EQ(trimmed_selection(" \n\t hello world \u3000\n"), "hello world");
    EXPECT_EQ(trimmed_selection(" \n \t "), "");
    std::string long_text;
    for (int i = 0; i < 5000; ++i) long_text += "\xF0\x9F\x98\x80"; // one character outside the basic plane
    // 5000 characters of 4 bytes make 20000 bytes, and the cut leaves 4096 characters, 16384
    // bytes. The two leading spaces must go before the cut: counted in, they would leave room for
    // only 4094.
    const auto cut = trimmed_selection("  " + long_text);
    EXPECT_EQ(cut.size(), 4096u * 4) << "4096 characters, each one";
}

class SelectionCapture final : public RecordedTabEvents {
public:
    std::vector<types::events::EventTextSelectionActionData> sent;
    Result<> text_selection_action(const types::events::EventTextSelectionActionData& d) override {
        sent.push_back(d);
        return {};
    }
};

class AskAi : public TabFixture {
protected:
    void SetUp() override {
        capture = std::make_shared<SelectionCapture>();
        // One object under two pointers: the service reports through events, and the tests read
        // sent through capture. The service is built here and not by the base SetUp, so that it
        // gets this recorder.
        events = capture;
        service = std::make_shared<TabService>(
            engine, whole_environment(), events, 2);
    }
    std::shared_ptr<SelectionCapture> capture;
};

TEST_F(AskAi, SendsTheTrimmedSelectionWithItsTab) {
    create_built("t1");
    auto browser = service->tab_browser("t1");
    ASSERT_TRUE(browser);
    EXPECT_TRUE(engine.client_of(browser->identifier())
                    ->on_context_menu_command(browser, browser->main_frame(), engine::make_ref<Params>(16, "  pick me \n"),
                                              kAskAiCommandId, 0));
    ASSERT_EQ(capture->sent.size(), 1u);
    EXPECT_EQ(capture->sent[0].tab_id, "t1");
    EXPECT_EQ(capture->sent[0].text, "pick me");

    // Without a browser the store knows (a popup's), the tab is null.
    EXPECT_TRUE(on_context_menu_command(*service, {}, engine::make_ref<Params>(16, "other"), kAskAiCommandId));
    ASSERT_EQ(capture->sent.size(), 2u);
    EXPECT_FALSE(capture->sent[1].tab_id.has_value());
}

TEST_F(AskAi, BlankSelectionOtherCommandsAndNoParams) {
    EXPECT_TRUE(on_context_menu_command(*service, {}, engine::make_ref<Params>(16, " \n "), kAskAiCommandId));
    EXPECT_TRUE(capture->sent.empty()) << "blank: handled, nothing sent";
    EXPECT_FALSE(on_context_menu_command(*service, {}, engine::make_ref<Params>(16, "x"), 100));
    merivane::testing::LogCapture logs;
    EXPECT_FALSE(on_context_menu_command(*service, {}, {}, kAskAiCommandId));
    EXPECT_TRUE(logs.contains("BrowserContextMenuHandler::on_context_menu_command: params is None"));
    EXPECT_TRUE(capture->sent.empty());
    EXPECT_TRUE(on_context_menu_command(*service, {}, engine::make_ref<Params>(16, "secret words"), kAskAiCommandId));
    // Proves that the text was really sent; without this, the log check below would pass for a
    // command that did nothing.
    ASSERT_EQ(capture->sent.size(), 1u);
    EXPECT_EQ(capture->sent[0].text, "secret words");
    EXPECT_FALSE(logs.contains("secret words")) << "a selection never reaches the log";
}

} // namespace
} // namespace merivane::browser::testing
