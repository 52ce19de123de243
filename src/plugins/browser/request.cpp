/*
 * Decides what happens to a tab's outgoing requests and sorts a few engine codes into yes or no.
 * The handler answers from the settings it was built with and does not go back to the tab, so a
 * later change in the tab reaches handlers made after it.
 */
#include "plugins/browser/request.hpp"

#include "support/log.hpp"

namespace merivane::browser {

namespace {

constexpr int kDispositionNewForegroundTab = 3;
constexpr int kDispositionNewWindow = 6;

class TabResourceRequestHandler final : public platform::engine::ResourceRequestHandler {
public:
    explicit TabResourceRequestHandler(std::optional<TabRequestSettings> settings) : settings_(std::move(settings)) {}

    // Must be true whenever on_before_resource_load could refuse or alter a request, so a new kind
    // of change there needs its condition here too.
    bool intercepts() const override { return settings_ && (settings_->agent_read || settings_->user_agent); }

    bool on_before_resource_load(platform::engine::ResourceRequest& request) override {
        if (!settings_) return true;
        // The refusal comes before the header is set. With agent_read on, type 4 returns false
        // here, while type 3 goes on to the user-agent step.
        if (settings_->agent_read && is_heavy_resource_type(request.resource_type())) return false;
        if (!settings_->user_agent) return true;
        request.set_header_by_name("User-Agent", *settings_->user_agent, true);
        return true;
    }

    void on_protocol_execution(std::string_view, bool* allow_os_execution) override {
        if (!allow_os_execution) {
            log::error("BrowserResourceRequestHandler::on_protocol_execution: allow_os_execution is None");
            return;
        }
        // The system's opener never runs an address here: the engine hands it to a recorder and the
        // pages ask the user ("external-protocol-event").
        *allow_os_execution = true;
    }

private:
    const std::optional<TabRequestSettings> settings_;
};

} // namespace

bool is_heavy_resource_type(int resource_type) {
    switch (resource_type) {
    case 4:  // image
    case 5:  // font
    case 8:  // media
    case 11: // prefetch
    case 12: // favicon
    case 14: // ping
        return true;
    // A code not listed counts as light and is fetched even in an agent-read tab.
    default:
        return false;
    }
}

platform::engine::Ref<platform::engine::ResourceRequestHandler> make_resource_request_handler(
    std::optional<TabRequestSettings> settings) {
    return platform::engine::Ref<platform::engine::ResourceRequestHandler>(
        new TabResourceRequestHandler(std::move(settings)));
}

bool open_now_for_disposition(int disposition) {
    return disposition == kDispositionNewForegroundTab || disposition == kDispositionNewWindow;
}

// Status 1 gives false, as does 4 or above.
bool renderer_termination_reports_crash(int status) { return status == 0 || status == 2 || status == 3; }

} // namespace merivane::browser
