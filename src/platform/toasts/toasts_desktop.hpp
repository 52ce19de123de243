#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_bus/peer_text.hpp"
#include "platform/toasts/toasts.hpp"

namespace merivane::platform::desktop_bus {
class SessionBus;
}

// The notification center as the desktop's notification server (org.freedesktop.Notifications on
// the session bus) provides it: toasts become notifications, their launch link and actions come
// back through ActionInvoked, their dismissal through NotificationClosed; other programs'
// notifications are read by monitoring the bus for Notify, its answer and NotificationClosed, in
// the order the bus passes them on. Blocking calls; thread-safe.
namespace merivane::platform::toasts {

inline constexpr std::size_t kCapturedTextLimit = 1024;
inline constexpr std::size_t kCapturedAppNameLimit = 128;
// Each of the server's name, vendor and version as kept and logged.
inline constexpr std::size_t kServerTextLimit = 128;
// At most this many of other programs' notifications that the server still shows are kept, and at
// most this many of their Notify calls awaiting the server's answer; past either, a new one is not
// captured (and a warning says so) until the server closes or answers some. None is dropped to
// make room.
inline constexpr std::size_t kCapturedCeiling = 1024;
// A Notify call whose answer has not come by then is forgotten (its caller gave up long before).
inline constexpr std::chrono::seconds kNotifyAnswerWait{120};

class DesktopToasts {
public:
    // The server on `bus`; an error when there is none or it does not answer.
    static Result<std::unique_ptr<DesktopToasts>> connect(std::shared_ptr<desktop_bus::SessionBus> bus);
    ~DesktopToasts();
    DesktopToasts(const DesktopToasts&) = delete;
    DesktopToasts& operator=(const DesktopToasts&) = delete;

    // "<name> <version> (<vendor>)" as the server tells it, each bounded by kServerTextLimit.
    const std::string& server() const;
    // The capabilities this side reads ("actions", "body-markup") that the server has; the rest of
    // its list is not kept.
    const std::vector<std::string>& capabilities() const;

    Result<> show(std::string_view aumid, const Toast& toast, DismissedHandler on_dismissed);
    Result<std::vector<ToastRecord>> history(std::string_view aumid);
    Result<> remove_grouped_tag(std::string_view aumid, std::string_view tag, std::string_view group);
    Result<> remove_group(std::string_view aumid, std::string_view group);
    // Called with the link of a clicked toast or button, on the bus thread.
    void set_activation_handler(std::function<void(const std::string& link)> handler);

    // Allowed once the bus lets us monitor it (asked again at each call until it does).
    Result<ListenerAccess> listener_access_status();
    // Other programs' notifications the server still shows, oldest first.
    Result<std::vector<CapturedNotification>> notifications();
    Result<> remove_notification(std::uint32_t id);

    struct State;

private:
    explicit DesktopToasts(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// `text` cut to at most `limit` bytes at a character boundary.
using desktop_bus::bounded_text;
// The body as a server that reads markup shows it literally.
std::string escape_body_markup(std::string_view text);

} // namespace merivane::platform::toasts
