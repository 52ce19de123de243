#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// The operating system's notification center: the program's own toasts (shown, searched and
// removed under an application id, with a tag and a group) and the listener that reads and
// removes other programs' notifications.
//
// On a desktop whose session bus has a notification server (org.freedesktop.Notifications), the
// toasts are its notifications and other programs' are read by monitoring the bus
// (toasts_desktop.hpp). Without one, the stand-in: the state is two JSON files in "$XDG_RUNTIME_DIR/merivane" (0700), rewritten
// through a temporary file and a rename while the folder's "toasts.lock" is held, so that it
// outlives the program and other processes can read and drive it:
// - "toast-history.json": [{"id", "creationTime", "aumid", "tag", "group", "xml"}];
// - "notification-center.json": {"access": "allowed" | "denied" | "unspecified",
//   "notifications": [{"id", "creationTime", "aumid", "displayName", "texts"}]}; without the
//   file the access is denied and there are none.
// All calls block on file access: blocking threads only. Thread-safe.
namespace merivane::platform::desktop_bus {
class SessionBus;
}

namespace merivane::platform::toasts {

class DesktopToasts;

// Why a toast left the screen.
enum class DismissReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

// Called when a shown toast is dismissed. `reason` is none when the event carries no arguments;
// `reason_error` set when its reason cannot be read. The answer is the handler's result.
struct DismissedEvent {
    std::optional<int> reason;
    std::optional<std::string> reason_error;
};
using DismissedHandler = std::function<Result<>(const DismissedEvent&)>;

struct Toast {
    std::string xml;
    std::string tag;   // empty: none
    std::string group; // empty: none
};

struct ToastRecord {
    std::string id;
    std::int64_t creation_time = 0; // milliseconds since 1970
    std::string aumid;
    std::string tag;
    std::string group;
    std::string xml;
};

enum class ListenerAccess { Allowed, Denied, Unspecified };

struct CapturedNotification {
    std::uint32_t id = 0;
    std::int64_t creation_time = 0; // 100-ns ticks since 1601-01-01
    std::string aumid;
    std::string display_name;
    std::vector<std::string> texts;
};

// The notification center as this application reaches it: its toasts' dismiss handlers and the
// failures a test injected; the files are the machine's. One per application, made by the install
// of the area that uses it; tests make their own. Thread-safe.
class Toasts {
public:
    // The session bus's notification server when there is one, the stand-in otherwise; the choice
    // is logged.
    Toasts();
    // The server on `bus` (null: the stand-in), the stand-in when it has none.
    explicit Toasts(std::shared_ptr<desktop_bus::SessionBus> bus);
    ~Toasts();
    Toasts(const Toasts&) = delete;
    Toasts& operator=(const Toasts&) = delete;

    Result<> show(std::string_view aumid, const Toast& toast, DismissedHandler on_dismissed);
    // The application's toasts in the history, oldest first.
    Result<std::vector<ToastRecord>> history(std::string_view aumid);
    Result<> remove_grouped_tag(std::string_view aumid, std::string_view tag, std::string_view group);
    Result<> remove_group(std::string_view aumid, std::string_view group);

    // The listener's access status as the user left it.
    Result<ListenerAccess> listener_access_status();
    // Asks the user for access: the status, where unspecified answers as denied.
    Result<ListenerAccess> request_listener_access();
    // Other programs' notifications from "notification-center.json", then the program's own toasts
    // (their texts read from the XML's text elements).
    Result<std::vector<CapturedNotification>> notifications();
    Result<> remove_notification(std::uint32_t id);

    // The changes of the center and of the listener's access seen so far, for a wait on the next
    // one without polling (`when_center_changes`). The stand-in's files are watched from the first
    // call on; the desktop's server reports no change of the access, so there it fails, as it does
    // where the folder cannot be watched. Not counted among the injected failures.
    Result<std::uint64_t> center_changes();
    // Calls `changed` once the count of `center_changes` has passed `since`: at once on the
    // caller's thread when it has, otherwise on a thread of this object's at the next change. A
    // later call replaces a waiting one; this object's end drops it uncalled.
    void when_center_changes(std::uint64_t since, std::function<void()> changed);

    // Where a clicked toast's link goes (the server's ActionInvoked); the stand-in never calls it.
    // Runs on the bus's thread.
    void set_activation_handler(std::function<void(const std::string& link)> handler);
    // Whether the desktop's notification server shows the toasts.
    bool on_desktop() const;

    // Stand-in, played by tests.
    // The next `count` calls of any kind fail with `description`; nothing changes.
    void fail_calls(int count, std::string description);
    // The user or the system dismisses the toast `toast_id` shown through this object: it leaves
    // the history (reasons 0 and 1) and its handler is called. Answers the handler's result, or an
    // error when no handler is known.
    Result<> dismiss(std::string_view toast_id, DismissedEvent event);

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace stand_in {

// The folder of the two files (created 0700 when missing).
Result<std::filesystem::path> folder();
// The "launch" attribute of a toast, as Windows would hand it to a new start; none without one.
std::optional<std::string> launch_argument(const ToastRecord& toast);

} // namespace stand_in

} // namespace merivane::platform::toasts
