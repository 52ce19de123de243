#pragma once

#include <gtest/gtest.h>

#include <deque>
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
    bool ready = true;
    std::vector<std::string> lines;
    std::vector<types::events::EventNavStateData> nav;
    std::vector<types::events::EventContextCefTabsClosedData> closed;

    bool app_ready() const override { return ready; }
    void tab_in_memory(const std::string& id) override { lines.push_back("tab-in-memory:" + id); }
    void suspend_tab(const std::string& id) override { lines.push_back("suspend-tab:" + id); }
    void close_tab(const std::string& id) override { lines.push_back("close-tab:" + id); }
    void nav_state(const types::events::EventNavStateData& data) override { nav.push_back(data); }
    Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData& data) override {
        closed.push_back(data);
        return {};
    }

    // The handlers' events, in order.
    std::vector<types::events::EventBrowserTitleData> titles;
    std::vector<types::events::EventAddressChangeData> addresses;
    std::vector<types::events::EventEndLoadData> load_ends;
    std::vector<types::events::EventErrorLoadingData> load_errors;
    std::vector<types::events::EventBrowserLoadingData> progress;
    std::vector<types::events::EventOpenNewTabData> new_tabs;
    std::vector<types::events::EventPopupHeaderData> popup_headers;
    std::vector<std::string> external;
    void browser_title(const types::events::EventBrowserTitleData& d) override { titles.push_back(d); }
    void address_change(const types::events::EventAddressChangeData& d) override { addresses.push_back(d); }
    void end_load(const types::events::EventEndLoadData& d) override { load_ends.push_back(d); }
    void error_loading(const types::events::EventErrorLoadingData& d) override { load_errors.push_back(d); }
    void browser_loading(const types::events::EventBrowserLoadingData& d) override { progress.push_back(d); }
    void open_new_tab(const types::events::EventOpenNewTabData& d) override { new_tabs.push_back(d); }
    void popup_header(const types::events::EventPopupHeaderData& d) override { popup_headers.push_back(d); }
    void external_protocol(const std::string& url) override { external.push_back(url); }
    std::vector<std::string> presented;
    void frame_presented(const std::string& id) override { presented.push_back(id); }
    // From a chooser's worker thread.
    mutable std::mutex dialog_mutex;
    std::vector<std::pair<std::string, bool>> dialog_states;
    void file_dialog_state(const std::string& tab, bool open) override {
        std::lock_guard lock(dialog_mutex);
        dialog_states.emplace_back(tab, open);
    }
    std::vector<std::pair<std::string, bool>> dialogs_seen() const {
        std::lock_guard lock(dialog_mutex);
        return dialog_states;
    }
};

// A tab service over the model engine. The test thread is the engine's UI thread and the
// application main thread; `pump` runs both queues until nothing is left. At the end no engine
// object may have been released off the UI thread or twice.
class TabFixture : public ::testing::Test {
protected:
    void SetUp() override { make_service(2); }

    void make_service(std::uint64_t limit) {
        service.reset();
        events = std::make_shared<RecordedTabEvents>();
        service = std::make_shared<TabService>(
            engine, env, events, [this](UiTask task) { main_queue.push_back(std::move(task)); }, limit);
    }

    void TearDown() override {
        pump();
        if (service) {
            service->close_all_tab_browsers();
            pump();
            service->take_all_tabs_for_exit();
            service->release_request_contexts_for_exit();
            pump();
        }
        service.reset();
        main_queue.clear();
        engine.shut_down_queue();
        EXPECT_TRUE(engine.violations().empty()) << engine.violations().front();
    }

    void pump() {
        for (int round = 0; round < 100; ++round) {
            int ran = engine.run_until_idle();
            while (!main_queue.empty()) {
                auto task = std::move(main_queue.front());
                main_queue.pop_front();
                task();
                ++ran;
            }
            if (ran == 0) return;
        }
        ADD_FAILURE() << "the queues never ran empty";
    }

    CreateTabArgs tab(std::string id, std::string url = "https://example.com/") {
        return {.id = std::move(id), .url = std::move(url), .profile_id = "default", .width = 800, .height = 600};
    }

    // Creates a tab and lets the engine build it.
    void create_built(std::string id) {
        ASSERT_TRUE(service->create_tab(tab(id, "https://example.com/" + id)));
        pump();
    }

    std::vector<std::string> sorted_in_memory() const {
        auto ids = service->tabs_in_memory();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    model::ModelEngine engine;
    BrowserEnvironment env;
    std::shared_ptr<RecordedTabEvents> events;
    std::deque<UiTask> main_queue;
    std::shared_ptr<TabService> service;
};

} // namespace merivane::browser::testing
