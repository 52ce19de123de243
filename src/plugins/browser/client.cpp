#include "plugins/browser/client.hpp"

#include <spdlog/spdlog.h>

#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/view_utils.hpp"

namespace merivane::browser {

namespace {

// Carried in the address or title of the program's own internal pages.
constexpr std::string_view kInternalPageMarker = "merivane-internal";

class TabClient final : public engine::Client {
public:
    TabClient(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id)
        : service_(std::move(service)), id_(std::move(id)) {}

    void on_after_created(engine::Ref<engine::Browser> browser) override {
        auto service = service_.lock();
        if (!service) return;
        const auto id = id_->get();
        service->register_tab_browser(id, browser);
        if (service->is_agent_read_tab(id))
            if (auto host = browser->host()) host->set_audio_muted(true);
    }
    void on_before_close(engine::Ref<engine::Browser>) override {
        if (auto service = service_.lock()) service->on_tab_browser_closed(id_->get());
    }
    void on_address_change(engine::Ref<engine::Browser>, std::string_view url) override {
        auto service = service_.lock();
        if (!service) return;
        const auto id = id_->get();
        // The priming page and other internal pages are never the tab's address.
        if (service->is_priming(id) || url.find(kInternalPageMarker) != std::string_view::npos) return;
        service->set_tab_url(id, std::string(url));
    }
    void on_load_end(engine::Ref<engine::Browser> browser, int) override {
        auto service = service_.lock();
        if (!service) return;
        const auto id = id_->get();
        if (service->is_priming(id)) return;
        if (auto url = main_frame_url(*browser); url && url->find(kInternalPageMarker) == std::string::npos)
            service->load_waiters().notify_main_frame_load(id, LoadOutcome::Finished, *url);
        service->take_primed(id);
        service->restore_scroll_on_load_end(id);
        service->mark_first_load_done(id);
    }

private:
    std::weak_ptr<TabService> service_;
    std::shared_ptr<SharedTabId> id_;
};

class TabWindowDelegate final : public engine::WindowDelegate {
public:
    TabWindowDelegate(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id)
        : service_(std::move(service)), id_(std::move(id)) {}
    void on_window_destroyed(engine::Ref<engine::Window>) override {
        if (auto service = service_.lock()) service->on_tab_window_destroyed(id_->get());
    }

private:
    std::weak_ptr<TabService> service_;
    std::shared_ptr<SharedTabId> id_;
};

} // namespace

engine::Ref<engine::Client> make_tab_client(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id) {
    return engine::Ref<engine::Client>(new TabClient(std::move(service), std::move(id)));
}

engine::Ref<engine::WindowDelegate> make_tab_window_delegate(std::weak_ptr<TabService> service,
                                                             std::shared_ptr<SharedTabId> id) {
    return engine::Ref<engine::WindowDelegate>(new TabWindowDelegate(std::move(service), std::move(id)));
}

} // namespace merivane::browser
