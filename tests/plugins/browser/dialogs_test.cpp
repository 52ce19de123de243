/*
 * Follows a tab's file chooser from the engine's request to its answer. A request goes in through
 * the tab's client, the service picks folder, name and filters, and the chooser runs on a worker
 * thread until the test answers it or hides the tab. The result comes back through the callback,
 * and the pages hear one event at opening and one at closing. The fixture owns the worker threads,
 * so a chooser must end before they are joined. The extension list and the dialog registry are
 * also tested alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <thread>

#include "platform/dialogs/file_dialog.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/dialogs.hpp"
#include "support/random.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

// A tab's file choosers: where they start, what they filter, how the pages hear of them, and that
// hiding the tab closes them and cancels the page's request.
namespace merivane::browser::testing {
namespace {

namespace engine = platform::engine;
namespace dlg = platform::dialogs;
namespace fs = std::filesystem;
using merivane::testing::LogCapture;
using merivane::testing::poll_until;

struct ExtensionsCase {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> expected;
};
void PrintTo(const ExtensionsCase& c, std::ostream* os) { *os << c.name; }

class DialogExtensions : public ::testing::TestWithParam<ExtensionsCase> {};

TEST_P(DialogExtensions, SplitOnSemicolonsAndAdjacentDuplicatesCollapse) {
    EXPECT_EQ(collect_dialog_extensions(GetParam().entries), GetParam().expected);
}

// In adjacent_pair the entries split into .png, .jpg, .jpg, .gif, and the neighbouring .jpg pair
// becomes one. In apart_stays the two .png are not neighbours, so both remain. Empty parts are
// kept, as after the semicolon in ".txt;".
INSTANTIATE_TEST_SUITE_P(
    Lists, DialogExtensions,
    ::testing::Values(ExtensionsCase{"adjacent_pair", {".png;.jpg", ".jpg;.gif"}, {".png", ".jpg", ".gif"}},
                      ExtensionsCase{"apart_stays", {".png", ".jpg", ".png"}, {".png", ".jpg", ".png"}},
                      ExtensionsCase{"empty_entry", {""}, {""}},
                      ExtensionsCase{"trailing_semicolon", {".txt;"}, {".txt", ""}},
                      ExtensionsCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second argument of 0 announces a chooser that has no id yet; a later call with an id registers
// it, and false means it must not be shown. A close between the two has to be remembered, since
// there is no dialog yet that could be closed.
TEST(TabDialogRegistry, AnnouncedChooserOfAClosedTabIsNeverShown) {
    TabDialogs dialogs;
    const std::string tab = "reg-" + random::hex_token(4);
    EXPECT_TRUE(dialogs.register_dialog(tab, 0, 0x10));
    dialogs.close(nullptr, tab);
    EXPECT_FALSE(dialogs.register_dialog(tab, 77, 0x10)) << "closed before it registered";
    // The record went with its last announcement: a new chooser may open again.
    EXPECT_TRUE(dialogs.register_dialog(tab, 0, 0x10));
    EXPECT_TRUE(dialogs.register_dialog(tab, 78, 0x10));
    dialogs.unregister_dialog(tab, 78);
    dlg::FileChooser chooser;
    dialogs.close(&chooser, "never-seen-" + tab);
    EXPECT_TRUE(dialogs.register_dialog("never-seen-" + tab, 0, 0)) << "closing an unknown tab leaves no mark";
    dialogs.unregister_dialog("never-seen-" + tab, 0);
    // Another service's registry knows nothing of this one's closed tabs.
    EXPECT_TRUE(dialogs.register_dialog(tab, 0, 0x10));
    dialogs.close(nullptr, tab);
    TabDialogs other;
    // Same tab and same id 79 in both registries: the new one accepts it and the one that closed
    // the tab refuses, so the mark belongs to the instance.
    EXPECT_TRUE(other.register_dialog(tab, 79, 0x10));
    EXPECT_FALSE(dialogs.register_dialog(tab, 79, 0x10));
}

class DialogAnswer final : public engine::FileDialogCallback {
public:
    void cont(std::vector<std::string> file_paths) override { paths = std::move(file_paths); }
    void cancel() override { cancelled = true; }
    // Stays unset until cont is called, so no answer differs from an answer with an empty list.
    std::optional<std::vector<std::string>> paths;
    bool cancelled = false;
};

class FileChoosers : public TabFixture {
protected:
    void SetUp() override {
        folders = fs::temp_directory_path() / ("mv-dlg-" + random::hex_token(6));
        env.context_path = [this](std::string_view c) -> Result<fs::path> { return folders / std::string(c); };
        env.context_downloads_path = [this](std::string_view c) -> Result<fs::path> {
            return folders / std::string(c) / "Downloads";
        };
        // Each blocking task gets a real thread, since a held chooser keeps it busy until
        // answered. The threads must be joined before the vector is destroyed, or the std::thread
        // destructor ends the process.
        env.spawn_blocking = [this](std::function<void()> task) { workers.emplace_back(std::move(task)); };
        env.file_chooser = chooser;
        make_service(4);
        // Keeps a chooser open until a test answers it or hides the tab; with holding off it
        // cancels at once, as the last test checks.
        chooser->hold_dialogs(true);
    }
    void TearDown() override {
        // A test that failed early may leave a chooser open. It is answered with an empty list
        // first, because the join below would otherwise wait for its thread without end.
        for (const auto& d : chooser->open_dialogs()) chooser->answer(d.thread_id, {});
        for (auto& w : workers) w.join();
        chooser->hold_dialogs(false);
        env.active_context->store({.previous_context_id = std::nullopt, .next_context_id = std::nullopt});
        TabFixture::TearDown();
        fs::remove_all(folders);
    }

    std::shared_ptr<dlg::FileChooser> chooser = std::make_shared<dlg::FileChooser>();

    engine::Ref<engine::Browser> built_tab(const std::string& id, std::optional<std::string> context) {
        auto args = tab(id);
        args.context_id = std::move(context);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(service->create_tab(args));
        pump();
        service->show_tab(id);
        pump();
        return service->tab_browser(id);
    }

    // Returns the client's own answer: true means the service took the request and will use the
    // callback, false leaves the dialog to the engine.
    bool ask(const engine::Ref<engine::Browser>& browser, int mode, std::optional<std::string> default_path,
             std::optional<std::vector<std::string>> extensions, engine::Ref<DialogAnswer> answer) {
        return engine.client_of(browser->identifier())
            ->on_file_dialog(browser, mode, std::string("Pick"), std::move(default_path), std::nullopt,
                             std::move(extensions), answer);
    }

    std::optional<dlg::FileChooser::OpenDialog> wait_open() {
        std::optional<dlg::FileChooser::OpenDialog> found;
        // The chooser opens on a worker thread, so it may not be there yet when ask returns. After
        // 10 seconds without one the result is empty, which the callers assert on.
        poll_until([&] {
            auto open = chooser->open_dialogs();
            if (!open.empty()) found = open.front();
            return found.has_value();
        }, std::chrono::seconds(10));
        return found;
    }

    void finish_workers() {
        // Blocks while a chooser is open. The list is cleared because a thread can be joined only
        // once and TearDown joins what is left. The pump comes last, so work the threads left for
        // the main thread is done before the checks.
        for (auto& w : workers) w.join();
        workers.clear();
        pump();
    }

    fs::path folders;
    std::vector<std::thread> workers;
};

TEST_F(FileChoosers, SaveStartsInDownloadsWithTheSuggestedNameAndFilters) {
    auto browser = built_tab("d1", "c1");
    ASSERT_TRUE(browser);
    auto answer = engine::make_ref<DialogAnswer>();
    ASSERT_TRUE(ask(browser, 3, std::string("/somewhere/report.pdf"),
                    std::vector<std::string>{".png;.jpg", ".jpg;.gif"}, answer));
    auto open = wait_open();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->options.start_folder, folders / "c1" / "Downloads");
    EXPECT_TRUE(fs::is_directory(open->options.start_folder)) << "created before the chooser opens";
    // Only the last part of /somewhere/report.pdf is used; the folder comes from the tab's
    // context.
    EXPECT_EQ(open->options.suggested_name, "report.pdf");
    EXPECT_EQ(open->options.title, "Pick");
    EXPECT_EQ(open->options.owner_window, service->tab_window("d1")->window_handle());
    ASSERT_EQ(open->options.filters.size(), 2u);
    EXPECT_EQ(open->options.filters[0].name, "Supported files");
    EXPECT_EQ(open->options.filters[0].patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.gif"}));
    EXPECT_EQ(open->options.filters[1].name, "All files");
    EXPECT_EQ(open->options.filters[1].patterns, (std::vector<std::string>{"*"}));

    // The space, no-break space, semicolon and quote would show any joining, splitting or quoting
    // of the path on its way to the engine.
    const std::string odd = (folders / "a b" / "ü\u00a0;\"x.txt").string();
    ASSERT_TRUE(chooser->answer(open->thread_id, {odd}));
    finish_workers();
    ASSERT_TRUE(answer->paths);
    EXPECT_EQ(*answer->paths, (std::vector<std::string>{odd})) << "every path reaches the engine unaltered";
    EXPECT_EQ(events->dialogs_seen(),
              (std::vector<std::pair<std::string, bool>>{{"d1", true}, {"d1", false}}));
}

TEST_F(FileChoosers, OpenStartsInTheContextFolderWithoutFiltersOrName) {
    env.active_context->store({.previous_context_id = std::nullopt, .next_context_id = std::string("active")});
    auto browser = built_tab("d1", std::nullopt);
    auto answer = engine::make_ref<DialogAnswer>();
    // For opening, the suggested path is dropped whole, name included, and the start is the
    // context folder itself, not its Downloads.
    ASSERT_TRUE(ask(browser, 1, std::string("/x/ignored.txt"), std::nullopt, answer));
    auto open = wait_open();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->options.mode, dlg::FileDialogMode::OpenFiles);
    EXPECT_EQ(open->options.start_folder, folders / "active") << "a tab without a context uses the active one";
    EXPECT_FALSE(open->options.suggested_name);
    EXPECT_TRUE(open->options.filters.empty());
    chooser->answer(open->thread_id, {});
    finish_workers();
    EXPECT_TRUE(answer->cancelled);
}

TEST_F(FileChoosers, HidingTheTabClosesItsChooserAndCancels) {
    auto browser = built_tab("d1", "c1");
    auto answer = engine::make_ref<DialogAnswer>();
    ASSERT_TRUE(ask(browser, 0, std::nullopt, std::nullopt, answer));
    ASSERT_TRUE(wait_open());
    service->hide_tab("d1");
    // Nobody answers the chooser here: the join returns only because hide_tab closed it.
    finish_workers();
    EXPECT_TRUE(answer->cancelled);
    EXPECT_FALSE(answer->paths);
    EXPECT_TRUE(chooser->open_dialogs().empty());
    EXPECT_EQ(events->dialogs_seen(),
              (std::vector<std::pair<std::string, bool>>{{"d1", true}, {"d1", false}}));
}

TEST_F(FileChoosers, WithoutAnyContextTheEngineShowsItsOwn) {
    auto browser = built_tab("d1", std::nullopt);
    LogCapture logs;
    EXPECT_FALSE(ask(browser, 0, std::nullopt, std::nullopt, engine::make_ref<DialogAnswer>()));
    EXPECT_TRUE(logs.contains(
        "BrowserDialogHandler::on_file_dialog: tab 'd1' has no context and none is active, default dialog"));
    // No task was started, so the request was turned down before any blocking work.
    EXPECT_TRUE(workers.empty());
}

TEST_F(FileChoosers, ProgramFormCancelsAtOnce) {
    chooser->hold_dialogs(false);
    auto browser = built_tab("d1", "c1");
    auto answer = engine::make_ref<DialogAnswer>();
    ASSERT_TRUE(ask(browser, 0, std::nullopt, std::nullopt, answer));
    // There is no wait_open before this: with holding off the chooser returns by itself, so there
    // may be nothing open to find.
    finish_workers();
    EXPECT_TRUE(answer->cancelled);
}

} // namespace
} // namespace merivane::browser::testing
