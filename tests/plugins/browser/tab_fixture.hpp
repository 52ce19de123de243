#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/model/model_engine.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser::testing {

namespace model = platform::engine::model;

// Tab events as "kind:id" lines.
class RecordedTabEvents : public TabEvents {
public:
    RecordedTabEvents();
    ~RecordedTabEvents() override;

    std::vector<std::string> lines;
    std::vector<types::events::EventNavStateData> nav;
    std::vector<types::events::EventContextCefTabsClosedData> closed;
    // Runs as each suspend-tab event is sent, before the suspended tab's teardown is posted.
    std::function<void(const std::string& id)> on_suspend_tab;

    void tab_in_memory(const std::string& id) override;
    void suspend_tab(const std::string& id) override;
    void close_tab(const std::string& id) override;
    void nav_state(const types::events::EventNavStateData& data) override;
    Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData& data) override;

    // The handlers' events, in order.
    std::vector<types::events::EventBrowserTitleData> titles;
    std::vector<types::events::EventAddressChangeData> addresses;
    std::vector<types::events::EventEndLoadData> load_ends;
    std::vector<types::events::EventErrorLoadingData> load_errors;
    std::vector<types::events::EventBrowserLoadingData> progress;
    std::vector<types::events::EventOpenNewTabData> new_tabs;
    std::vector<types::events::EventPopupHeaderData> popup_headers;
    std::vector<std::string> external;
    void browser_title(const types::events::EventBrowserTitleData& d) override;
    void address_change(const types::events::EventAddressChangeData& d) override;
    void end_load(const types::events::EventEndLoadData& d) override;
    void error_loading(const types::events::EventErrorLoadingData& d) override;
    void browser_loading(const types::events::EventBrowserLoadingData& d) override;
    void open_new_tab(const types::events::EventOpenNewTabData& d) override;
    void popup_header(const types::events::EventPopupHeaderData& d) override;
    void external_protocol(const std::string& url) override;
    std::vector<std::string> presented;
    void frame_presented(const std::string& id) override;
    // From a chooser's worker thread.
    mutable std::mutex dialog_mutex;
    std::vector<std::pair<std::string, bool>> dialog_states;
    void file_dialog_state(const std::string& tab, bool open) override;
    std::vector<std::pair<std::string, bool>> dialogs_seen() const;
};

// `env` with what a tab service's test leaves unset: the window calls recorded through `record`
// (as `TabFixture::window_calls` lists them), no exit in progress, addresses without a
// presentation, a user-data folder that does not resolve (the engine's fallback), and every other
// member a named fake.
BrowserEnvironment whole_test_environment(BrowserEnvironment env, std::function<void(std::string)> record);

// A tab service over the model engine. The test thread is the main thread, fed by the
// engine's queue; `pump` runs it until nothing is left. At the end no engine
// object may have been released off the main thread or twice.
class TabFixture : public ::testing::Test {
protected:
    TabFixture();
    ~TabFixture() override;

    void SetUp() override;
    void make_service(std::uint64_t limit);
    // `env` with the fixture's members where the test left one unset.
    BrowserEnvironment whole_environment();
    void TearDown() override;
    void pump();

    CreateTabArgs tab(std::string id, std::string url = "https://example.com/");

    // Creates a tab and lets the engine build it.
    void create_built(std::string id);

    std::vector<std::string> sorted_in_memory() const;

    model::ModelEngine engine;
    // What the service is made with: the members a test sets are its own; the window calls it
    // leaves unset are recorded in `window_calls`, no exit is in progress, addresses have no
    // presentation, the user-data folder does not resolve (the engine's fallback), and every other
    // member is a named fake.
    BrowserEnvironment env;
    // The window calls made, in order: "attach:tab:window:parent", "forget:tab", "foreground:window",
    // "sync:window", "configure:window", "release:window", "reassert", "window_for_label:label".
    std::vector<std::string> window_calls;
    std::shared_ptr<RecordedTabEvents> events;
    std::shared_ptr<TabService> service;
};

} // namespace merivane::browser::testing
