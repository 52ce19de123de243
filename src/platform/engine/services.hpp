#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/ref.hpp"

// The engine's browser services beside the tabs: download items, saved passwords, extensions, web
// notifications, browser profiles, a request context's site settings and image downloads. Like the rest of the engine, every method
// and callback runs on the main thread (the engines' managers check it). An engine build without a
// service answers nothing for it.
namespace merivane::platform::engine {

class Browser;

// ---- downloads ----

// One download as the engine reports it in each update.
class DownloadItem : public Counted {
public:
    virtual std::uint32_t id() const = 0;
    virtual std::string full_path() const = 0; // empty until the engine chose the target
    virtual std::string url() const = 0;
    virtual std::int32_t percent_complete() const = 0;
    virtual std::int64_t received_bytes() const = 0;
    virtual std::int64_t total_bytes() const = 0;
    virtual std::int64_t current_speed() const = 0;
    virtual std::int64_t end_time_us_since_1601() const = 0; // 0 while running
    virtual bool is_in_progress() const = 0;
    virtual std::string original_url() const { return url(); } // before redirects
    virtual bool is_complete() const = 0;
    virtual bool is_canceled() const = 0;
    virtual bool is_interrupted() const = 0;
};

// The operations on a running download.
class DownloadItemCallback : public Counted {
public:
    virtual void cancel() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// ---- saved passwords ----

class PasswordEntry : public Counted {
public:
    virtual std::u16string url() const = 0;
    virtual std::u16string username() const = 0;
    virtual std::u16string password() const = 0;
    virtual std::u16string note() const = 0;
};

class PasswordObserver : public Counted {
public:
    virtual void on_password_added(Ref<PasswordEntry> entry) = 0;
    virtual void on_password_changed(Ref<PasswordEntry> entry) = 0;
    virtual void on_password_removed(Ref<PasswordEntry> entry) = 0;
};

// Answers `visit` once per entry (entry, 0-based index, total); false stops the visit.
class PasswordVisitor : public Counted {
public:
    virtual bool visit(Ref<PasswordEntry> entry, std::int32_t index, std::int32_t total) = 0;
    // The engine could not read the store after the visit started: no entry follows.
    virtual void visit_failed() {}
};

class PasswordImportFailure : public Counted {
public:
    virtual std::u16string url() const = 0;
    virtual std::u16string username() const = 0;
    virtual std::uint32_t reason() const = 0;
};

class PasswordImportConflictResolver : public Counted {
public:
    virtual void replace(const std::vector<std::int32_t>& indices) = 0;
    virtual void replace_all() = 0;
    virtual void skip_all() = 0;
    virtual void cancel() = 0;
};

class PasswordImportCallback : public Counted {
public:
    virtual void on_import_conflicts(std::vector<Ref<PasswordEntry>> conflicts,
                                     Ref<PasswordImportConflictResolver> resolver) = 0;
    virtual void on_import_complete(std::int32_t imported, std::vector<Ref<PasswordImportFailure>> failures) = 0;
};

// A registration kept alive for as long as the observer should stay registered.
class Registration : public Counted {};

class PasswordManager : public Counted {
public:
    // Nothing when the strings make no entry.
    virtual Ref<PasswordEntry> create_entry(std::u16string url, std::u16string username, std::u16string password,
                                            std::u16string note) = 0;
    // 0 when the import did not start.
    virtual int import_csv(std::u16string text, Ref<PasswordImportCallback> callback) = 0;
    // Result codes 0 to 3: success, invalid entry, invalid URL, no stores.
    virtual std::uint32_t add_entry(Ref<PasswordEntry> entry) = 0;
    virtual std::uint32_t update_entry(Ref<PasswordEntry> entry) = 0;
    virtual std::uint32_t remove_entry(Ref<PasswordEntry> entry) = 0;
    // Add (0), update (1) or remove (2), answered once on the main thread through `done` with the
    // same result codes: for an engine whose store answers later. By default the calls above.
    virtual void change_entry(int operation, Ref<PasswordEntry> entry, std::function<void(std::uint32_t)> done) {
        done(operation == 0 ? add_entry(std::move(entry)) : operation == 1 ? update_entry(std::move(entry))
                                                                           : remove_entry(std::move(entry)));
    }
    // 0 when the visit did not start.
    virtual int visit_entries(Ref<PasswordVisitor> visitor) = 0;
    virtual Ref<Registration> add_observer(Ref<PasswordObserver> observer) = 0;
};

// ---- extensions ----

struct ExtensionPageRecord {
    std::string url;
    std::string title;
    int kind = 0;
};

class Extension : public Counted {
public:
    virtual std::string identifier() const = 0;
    virtual std::string name() const = 0;
    virtual std::string short_name() const = 0;
    virtual std::string description() const = 0;
    virtual std::string version() const = 0;
    virtual std::string path() const = 0;
    virtual std::string icon_path() const = 0;
    virtual std::string homepage_url() const = 0;
    virtual bool enabled() const = 0;
    virtual std::uint32_t disable_reasons() const = 0;
    virtual std::vector<ExtensionPageRecord> pages() const = 0;
};

class ExtensionVisitor : public Counted {
public:
    virtual bool visit(Ref<Extension> extension) = 0;
};

// The manager's notifications; each extension may be missing.
class ExtensionObserver : public Counted {
public:
    virtual void on_extension_installed(Ref<Extension> extension, bool is_update) = 0;
    virtual void on_extension_uninstalled(Ref<Extension> extension) = 0;
    virtual void on_extension_enabled(Ref<Extension> extension) = 0;
    virtual void on_extension_disabled(Ref<Extension> extension) = 0;
    virtual void on_extension_load_error(std::optional<std::string> path, std::optional<std::string> error,
                                         int code) = 0;
};

// The engine's audio-state extension: its action's badge carries a tab's sound ("A" audible, "M"
// muted) and its action changes when the sound does.
inline constexpr std::string_view kAudioStateExtensionId = "nmknceebcahnpodkkadnbfikjiddjaea";

struct ActionBadge {
    std::string text;
    std::uint32_t text_color = 0;       // ARGB
    std::uint32_t background_color = 0; // ARGB
};

struct ActionRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The program's answers to an extension's tab and window requests (the manager does not act on
// them itself) and the changes of an extension's toolbar action. Codes and flags are the engine's
// integers, a flag true when non-zero; a request answers 1 when the program handled it. The
// extension and the browsers may be missing.
class ExtensionShellHandler : public Counted {
public:
    virtual int on_extension_open_tab(Ref<Extension> extension, Ref<Browser> source, std::optional<std::string> url,
                                      int reason, int active, int user_gesture) = 0;
    virtual int on_extension_open_window(Ref<Extension> extension, Ref<Browser> source,
                                         std::optional<std::string> url, int window_type, int window_state,
                                         int user_gesture) = 0;
    virtual int on_extension_navigate_tab(Ref<Extension> extension, Ref<Browser> browser, int tab_id,
                                          std::optional<std::string> url) = 0;
    virtual int on_extension_activate_tab(Ref<Extension> extension, Ref<Browser> browser, int tab_id) = 0;
    virtual int on_extension_close_tab(Ref<Extension> extension, Ref<Browser> browser, int tab_id) = 0;
    virtual int on_extension_update_window(Ref<Extension> extension, int window_id, int focused,
                                           int window_state) = 0;
    virtual int on_extension_close_window(Ref<Extension> extension, int window_id) = 0;
    virtual void on_extension_action_popup_closed(Ref<Extension> extension, Ref<Browser> browser) = 0;
    virtual void on_extension_action_updated(Ref<Extension> extension, Ref<Browser> browser) = 0;
};

class ExtensionManager : public Counted {
public:
    // Replaces the handler the manager asks; a manager without one refuses extensions' tab requests.
    virtual void set_shell_handler(Ref<ExtensionShellHandler> /*handler*/) {}
    // Runs `ready` on the main thread once the manager knows the installed extensions; at once by default.
    virtual void when_ready(std::function<void()> ready) { ready(); }
    virtual int visit_all(Ref<ExtensionVisitor> visitor) = 0;
    virtual Ref<Extension> extension(std::string_view id) = 0;
    virtual int set_enabled(std::string_view id, bool enabled) = 0; // status 0 to 4
    virtual int uninstall(std::string_view id) = 0;                 // status 0 to 4
    // The same, answered with the status once the engine did it (`done` once, on the main thread);
    // by default at once.
    virtual void set_enabled_then(std::string_view id, bool enabled, std::function<void(int)> done) {
        done(set_enabled(id, enabled));
    }
    virtual void uninstall_then(std::string_view id, std::function<void(int)> done) { done(uninstall(id)); }
    virtual Ref<Registration> add_observer(Ref<ExtensionObserver> observer) = 0;
    // The action of an extension, for one tab's browser or (nothing) for all tabs.
    // The icon as PNG bytes at a scale; nothing when there is none at that scale.
    virtual std::optional<std::string> action_icon_png(Ref<Browser> browser, std::string_view id, float scale) = 0;
    virtual bool has_action_icon(Ref<Browser> browser, std::string_view id) = 0;
    virtual std::optional<ActionBadge> action_badge(Ref<Browser> browser, std::string_view id) = 0;
    virtual std::string action_context_menu(Ref<Browser> browser, std::string_view id) = 0; // JSON, maybe empty
    virtual int execute_action_context_menu(Ref<Browser> browser, std::string_view id, std::string_view item) = 0;
    // 1 popup opened, 2 clicked, anything else nothing.
    virtual int click_action(Ref<Browser> browser, std::string_view id, ActionRect rect) = 0;
    virtual int open_action_popup(Ref<Browser> browser, std::string_view id, ActionRect rect) = 0;
    virtual int close_action_popup(Ref<Browser> browser, std::string_view id) = 0;
    virtual int close_all_action_popups(Ref<Browser> browser) = 0;
};

// ---- web notifications ----

// One notification a page or service worker showed, as the engine reports it.
struct WebNotificationData {
    std::int64_t timestamp_ms = 0;
    std::string id;
    std::string origin;
    std::string url; // the address the notification opens
    std::string title;
    std::string body;
    std::string scope; // the service worker's scope; empty for a page's notification
    int source_type = 0; // the engine's source kind; logged only
    bool renotify = false; // logged only
};

class NotificationObserver : public Counted {
public:
    // `browser`: the tab browser that showed it; nothing for a service worker.
    virtual void on_notification_received(Ref<Browser> browser, const WebNotificationData& notification) = 0;
};

class NotificationManager : public Counted {
public:
    // Nothing when the engine did not register the observer.
    virtual Ref<Registration> add_observer(Ref<NotificationObserver> observer) = 0;
};

// ---- browser profiles ----

class ProfileManager : public Counted {
public:
    // Deletes the profile kept in `path` once no browser uses it; `done` runs once, on the main
    // thread, with the path and whether the engine deleted it.
    virtual void delete_profile(std::string path, std::function<void(std::string path, bool success)> done) = 0;
};

// ---- site settings of a request context ----

// One entry of a site's permission listing; any key may be missing.
struct ContentSettingRecord {
    std::optional<int> type;
    std::optional<int> value;
    std::optional<bool> is_default;
    std::optional<bool> is_managed;
    std::optional<bool> is_embargoed;
};

class SiteSettings {
public:
    virtual void set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                                     int value) = 0;
    // Nothing when the engine has no listing for the URL; an entry may be missing.
    virtual std::optional<std::vector<std::optional<ContentSettingRecord>>> site_permissions(std::string_view url) = 0;
    virtual void clear_site_permissions(std::string_view url) = 0;
    using PermissionsRead = std::function<void(std::optional<std::vector<std::optional<ContentSettingRecord>>>)>;
    // The listing as the engine answers it, maybe later: `done` runs once, on the main thread. By
    // default the listing above, at once.
    virtual void read_site_permissions(std::string_view url, PermissionsRead done) { done(site_permissions(url)); }
    // As the two above; `done` runs once, on the main thread, when the engine has taken or refused
    // the change. By default at once.
    virtual void set_content_setting_then(std::string_view requesting_url, std::string_view top_level_url, int type,
                                          int value, std::function<void()> done) {
        set_content_setting(requesting_url, top_level_url, type, value);
        done();
    }
    virtual void clear_site_permissions_then(std::string_view url, std::function<void()> done) {
        clear_site_permissions(url);
        done();
    }
    // Whether the engine has a content setting of `type` to keep. By default every type.
    virtual bool has_content_setting(int type) const {
        (void)type;
        return true;
    }

protected:
    ~SiteSettings() = default;
};

// ---- images ----

// A decoded image: 8-bit RGBA, straight alpha, rows top to bottom.
struct DecodedImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string rgba;
};

// Called once per download with the image URL, the HTTP status and the image (nothing when none).
using ImageDownloaded = std::function<void(std::string url, int http_status, std::optional<DecodedImage> image)>;

} // namespace merivane::platform::engine
