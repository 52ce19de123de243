/*
 * Supplies the shared base for tab tests: a recorder for the events of a TabService, an
 * environment whose gaps are filled with recording or neutral callbacks, and a fixture that builds
 * and takes down the service on a model engine. SetUp makes a service with a limit of 2, and tests
 * may call make_service again for another. Work that the service queues takes effect when pump
 * runs, so the helpers and TearDown pump between steps.
 */
#include "tab_fixture.hpp"

#include <algorithm>

#include "fake_hosts.hpp"

namespace merivane::browser::testing {

RecordedTabEvents::RecordedTabEvents() = default;
RecordedTabEvents::~RecordedTabEvents() = default;

// The in-memory, suspend and close events share one list, which keeps their order relative to each
// other; the events with larger payloads go to lists of their own.
void RecordedTabEvents::tab_in_memory(const std::string& id) { lines.push_back("tab-in-memory:" + id); }
void RecordedTabEvents::suspend_tab(const std::string& id) {
    lines.push_back("suspend-tab:" + id);
    // Called after the line is stored, so events that the callback sets off come later in the list
    // than the suspend itself.
    if (on_suspend_tab) on_suspend_tab(id);
}
void RecordedTabEvents::close_tab(const std::string& id) { lines.push_back("close-tab:" + id); }
void RecordedTabEvents::nav_state(const types::events::EventNavStateData& data) { nav.push_back(data); }
// Reports success each time, so the service's handling of a failed delivery is not exercised
// through this recorder.
Result<> RecordedTabEvents::context_tabs_closed(const types::events::EventContextCefTabsClosedData& data) {
    closed.push_back(data);
    return {};
}

void RecordedTabEvents::browser_title(const types::events::EventBrowserTitleData& d) { titles.push_back(d); }
void RecordedTabEvents::address_change(const types::events::EventAddressChangeData& d) { addresses.push_back(d); }
void RecordedTabEvents::end_load(const types::events::EventEndLoadData& d) { load_ends.push_back(d); }
void RecordedTabEvents::error_loading(const types::events::EventErrorLoadingData& d) { load_errors.push_back(d); }
void RecordedTabEvents::browser_loading(const types::events::EventBrowserLoadingData& d) { progress.push_back(d); }
void RecordedTabEvents::open_new_tab(const types::events::EventOpenNewTabData& d) { new_tabs.push_back(d); }
void RecordedTabEvents::popup_header(const types::events::EventPopupHeaderData& d) { popup_headers.push_back(d); }
void RecordedTabEvents::external_protocol(const std::string& url) { external.push_back(url); }
void RecordedTabEvents::frame_presented(const std::string& id) { presented.push_back(id); }
void RecordedTabEvents::file_dialog_state(const std::string& tab, bool open) {
    // Dialog states are the one record kept under a lock; dialogs_seen takes the same lock and
    // returns a copy, which the caller can read while more states arrive.
    std::lock_guard lock(dialog_mutex);
    dialog_states.emplace_back(tab, open);
}
std::vector<std::pair<std::string, bool>> RecordedTabEvents::dialogs_seen() const {
    std::lock_guard lock(dialog_mutex);
    return dialog_states;
}

TabFixture::TabFixture() { env.downloads = fake_download_registry(); }
TabFixture::~TabFixture() = default;

void TabFixture::SetUp() { make_service(2); }

namespace {

// Callers wrap the default in braces, which keeps it out of template deduction. F then comes from
// the member alone and the lambda converts to that std::function type; passed bare, the two
// deduced types would conflict. A callback that the test has set is left as it is.
template <class F>
void set_unless_given(F& member, F given) {
    if (!member) member = std::move(given);
}

} // namespace

void TabFixture::make_service(std::uint64_t limit) {
    // The fixture lets go of the old service before a new one is built on the same engine. The
    // recorder is replaced too, so a reference to the earlier one no longer sees anything, while
    // window_calls keeps its entries.
    service.reset();
    events = std::make_shared<RecordedTabEvents>();
    service = std::make_shared<TabService>(
        engine, whole_environment(), events, limit);
}

BrowserEnvironment TabFixture::whole_environment() {
    // Passes a copy of env, so the defaults filled in never show up there and a later make_service
    // still sees just what the test has set.
    return whole_test_environment(env, [this](std::string call) { window_calls.push_back(std::move(call)); });
}

BrowserEnvironment whole_test_environment(BrowserEnvironment whole, std::function<void(std::string)> record) {
    // Makes a callback that notes its name and the window: "sync" called with 7 records "sync:7".
    // Everything is captured by value because the callbacks outlive this function.
    const auto window_call = [record](std::string name) {
        return [record, name](std::uint64_t window) { record(name + ":" + std::to_string(window)); };
    };
    set_unless_given(whole.attach_native_window,
                     {[record](const std::string& tab, std::uint64_t window, const std::string& parent) {
                         record("attach:" + tab + ":" + std::to_string(window) + ":" + parent);
                     }});
    set_unless_given(whole.forget_native_window, {[record](const std::string& tab) { record("forget:" + tab); }});
    set_unless_given(whole.return_foreground_to_owner, {window_call("foreground")});
    set_unless_given(whole.sync_window_decoration, {window_call("sync")});
    set_unless_given(whole.configure_window_decoration, {window_call("configure")});
    set_unless_given(whole.release_window_decoration, {window_call("release")});
    set_unless_given(whole.reassert_window_order, {[record] { record("reassert"); }});
    set_unless_given(whole.placement.window_for_label,
                     {[record](const std::string& label) -> std::optional<std::uint64_t> {
                         // The query is recorded although it finds no window, so a test can tell
                         // that the label was asked for.
                         record("window_for_label:" + label);
                         return std::nullopt;
                     }});
    set_unless_given(whole.placement.screen_point_from_pixels, {[](PixelPoint pixels) { return pixels; }});
    set_unless_given(whole.present_url, {[](std::string_view) -> std::optional<types::events::BrowserUrlPresentation> {
                         return std::nullopt;
                     }});
    set_unless_given(whole.shutting_down, {[] { return false; }});
    set_unless_given(whole.exit_draining, {[] { return false; }});
    // An error, not a made-up path: a test that needs a user-data folder has to provide one in
    // env.
    set_unless_given(whole.user_data_path, {[]() -> Result<std::filesystem::path> {
                         return fail("the fixture names no user-data folder");
                     }});
    // Comes last, when the test's own callbacks and the recording defaults are already in place.
    return with_fakes(std::move(whole));
}

// Queued work is finished first, then the browsers are closed and the closing is pumped through
// before the tabs and request contexts are taken away. The service may be null if a test has
// dropped it already.
void TabFixture::TearDown() {
    pump();
    if (service) {
        service->close_all_tab_browsers();
        pump();
        service->take_all_tabs_for_exit();
        service->release_request_contexts_for_exit();
        pump();
    }
    service.reset();
    engine.shut_down_queue();
    // The front element is read only when the check fails, that is when the list is not empty,
    // because GoogleTest evaluates the streamed message on failure alone.
    EXPECT_TRUE(engine.violations().empty()) << engine.violations().front();
}

void TabFixture::pump() {
    // A run may queue further work, so it repeats until a run finds nothing to do. The bound of
    // 100 turns tasks that keep posting each other into a test failure instead of an endless loop.
    for (int round = 0; round < 100; ++round) {
        if (engine.run_until_idle() == 0) return;
    }
    ADD_FAILURE() << "the queues never ran empty";
}

CreateTabArgs TabFixture::tab(std::string id, std::string url) {
    return {.id = std::move(id), .url = std::move(url), .profile_id = "default", .width = 800, .height = 600};
}

void TabFixture::create_built(std::string id) {
    ASSERT_TRUE(service->create_tab(tab(id, "https://example.com/" + id)));
    pump();
}

std::vector<std::string> TabFixture::sorted_in_memory() const {
    auto ids = service->tabs_in_memory();
    // Sorted so that tests compare which tabs are in memory and do not depend on the order in
    // which the service lists them.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace merivane::browser::testing
