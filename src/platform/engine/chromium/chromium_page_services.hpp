#pragma once

// What every page of the Chromium engine gets beside its tab: web notifications reported to the
// engine's notification manager, and file choosers answered by the page's client. Area-internal;
// main thread only. The services call neither the browser nor the process's protocol code: a page
// is seen through `ServicedPage`, which the browser implements, and a worker's commands go through
// the sender the process hands over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/chromium/chromium_process.hpp"

namespace merivane::platform::engine::chromium {

// What the page services use of their page.
class ServicedPage : public Browser {
public:
    // Commands on the page's session.
    virtual DevtoolsSend page_send() = 0;
    virtual const Ref<Client>& client() const = 0;
    virtual bool closing() const = 0;
    virtual const std::shared_ptr<ChromiumProcess>& process() const = 0;
    // The address of the frame an execution context of the page belongs to; nothing when the
    // context or its frame is not known.
    virtual std::optional<std::string> context_frame_url(std::int64_t context) const = 0;
};

// The engine's one notification manager: its observers hear every notification a page shows.
class ChromiumNotificationManager final : public NotificationManager {
public:
    Ref<Registration> add_observer(Ref<NotificationObserver> observer) override;
    // `browser`: the page's browser; nothing for a service worker's notification.
    void deliver(Ref<Browser> browser, const WebNotificationData& notification);

private:
    std::vector<Ref<NotificationObserver>> observers_;
    ThreadChecker main_thread_; // bound by the first call
};

// Before the page runs: the notification capture (a binding of a random name that the document
// start script takes off the page's global object before any script of the page sees it) and the
// interception of its file choosers.
void attach_page_services(ServicedPage& page);

// Takes the page events of these services; false for every other event.
bool page_services_event(ServicedPage& page, const std::string& method, const Json& params);

// A service worker of an http(s) script, held at its start: it stays attached so that its own
// notifications are reported too, and runs from here, through `send`, the process's commands on
// the worker's session. At each of its starts (Chromium stops an idle worker and starts it again
// on the same session) it runs to a pause before its first script, where the capture goes in.
// False when it is not one to watch (no notification manager, another kind of script).
bool attach_worker_services(ChromiumProcess& process, const std::string& session, const std::string& url,
                            DevtoolsSend send);
// The events of a watched worker's session; false for any other session.
bool worker_services_event(ChromiumProcess& process, const std::string& session, const std::string& method,
                           const Json& params);

// The notification a page reported, from the binding's payload and what the engine knows of the
// frame that sent it (its address gives the origin); nothing for a payload that is not one, or a
// frame without an http(s) origin. Titles and bodies are cut at `kMaxNotificationText` bytes.
std::optional<WebNotificationData> page_notification(std::string_view payload, std::string_view frame_url,
                                                     std::int64_t now_ms);
inline constexpr std::size_t kMaxNotificationText = 4096;

// The accept attribute's entries ("image/*", ".txt"), trimmed, empty ones left out.
std::vector<std::string> file_chooser_accept(std::string_view accept);

} // namespace merivane::platform::engine::chromium
