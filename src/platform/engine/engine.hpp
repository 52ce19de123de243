#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/ref.hpp"
#include "platform/engine/services.hpp"
#include "support/result.hpp"

// The browser engine as the browser plugin sees it: tasks on the main thread, browsers with
// their hosts and frames, views, top-level windows, request contexts and preferences, all under
// counted references. Every object method and every callback runs on the main thread (the program's
// main loop), except `Engine::currently_on_main`, `post_task` and `post_delayed_task`, callable from
// any thread. Two engines implement it: `model` (in-process, driven by tests) and `chromium`; their
// objects check it, the interface does not.
namespace merivane::platform::engine {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A task posted to the main thread. The engine adds its own reference when it accepts a post and
// releases it after running it, or unrun when it shuts down; a refused post takes no reference.
class Task : public Counted {
public:
    virtual void execute() = 0;
};

// Receives a text the engine produced (a frame's source), at most once; released unvisited when
// the engine could not produce it.
class StringVisitor : public Counted {
public:
    virtual void visit(std::string text) = 0;
};

class Frame : public Counted {
public:
    virtual void load_url(std::string_view url) = 0;
    virtual void execute_java_script(std::string_view code, std::string_view script_url, int start_line) = 0;
    virtual std::string url() const = 0;
    virtual bool is_main() const { return true; }
    virtual bool is_valid() const { return true; }
    // The frame's serialised document, to `visitor`; an engine without it releases the visitor.
    virtual void get_source(Ref<StringVisitor> visitor) { visitor.reset(); }
};

class RequestContext;

class BrowserHost : public Counted {
public:
    virtual Ref<RequestContext> request_context() { return {}; }
    // At most `max_size` pixels; `done` runs once, on the main thread.
    virtual void download_image(std::string_view url, bool /*is_favicon*/, std::uint32_t /*max_size*/,
                                bool /*bypass_cache*/, ImageDownloaded done) { done(std::string(url), 0, std::nullopt); }
    virtual void close_browser(bool force_close) = 0;
    virtual void set_audio_muted(bool muted) = 0;
    virtual bool is_audio_muted() const = 0;
    virtual void set_focus(bool /*focus*/) {}
    virtual std::uint64_t window_handle() const { return 0; }
    // Downloads `url` through the browser; its client's download callbacks follow. False when this
    // engine build cannot download.
    virtual bool start_download(std::string_view /*url*/) { return false; }
};

class Browser : public Counted {
public:
    virtual std::int32_t identifier() const = 0;
    virtual Ref<BrowserHost> host() = 0;
    virtual Ref<Frame> main_frame() = 0; // nothing once the browser is closing
    virtual bool is_loading() const = 0;
    // What the engine last reported of the history (it may lag a commit just made).
    virtual bool can_go_back() const = 0;
    virtual bool can_go_forward() const = 0;
    // One entry back or forward, as the engine's history stands when it acts: nothing when there
    // is none, so a caller need not test `can_go_back` first (that answer may be stale).
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    virtual void reload() = 0;
    virtual void stop_load() = 0;
    virtual bool is_valid() const { return true; }
};

class BrowserView : public Counted {
public:
    virtual Ref<Browser> browser() = 0; // nothing until the engine made it
    // Within its window; the engine lays a view out to fill its window when never set.
    virtual void set_bounds(Rect /*bounds*/) {}
    virtual void request_focus() {}
};

class Window : public Counted {
public:
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    virtual bool is_closed() const = 0;
    virtual bool is_visible() const = 0;
    virtual void set_bounds(Rect bounds) = 0;
    virtual Rect bounds() const = 0;
    virtual Rect client_area_bounds_in_screen() const = 0;
    virtual std::uint64_t window_handle() const = 0;
    virtual void activate() {}
};

// The most bytes of a page's title that leave the engine, and a tab's or popup's title event.
inline constexpr std::size_t kMaxTitleBytes = 4096;

// A preference value, shown in logs as decimal text or "true"/"false".
using PrefValue = std::variant<std::int32_t, bool>;

// The kind of a preference refusal for a name this engine build does not know.
inline constexpr ErrorMark kUnknownPreference{"unknown preference"};

class PreferenceTarget {
public:
    // Failure carries the engine's own error text; marked kUnknownPreference for a name the
    // engine does not know.
    virtual Result<> set_preference(std::string_view name, const PrefValue& value) = 0;
    // Runs `stored` once, on the main thread, when every preference set so far through this
    // target has been stored by the engine or refused by it; at once when none is waiting. A
    // preference manager's covers every profile's. Main thread.
    virtual void when_stored(std::function<void()> stored) { stored(); }

protected:
    ~PreferenceTarget() = default;
};

class RequestContext : public Counted, public PreferenceTarget {
public:
    virtual std::string profile_id() const = 0;
    virtual SiteSettings* site_settings() { return nullptr; }
    // Ends what the engine runs for the profile and may write in its folder; the context's
    // browsers close with it. `ended` runs once, on the main thread, with whether all of it ended.
    // Main thread. An engine that runs nothing of a profile's own answers true at once.
    virtual void end(std::function<void(bool ended)> ended) { ended(true); }
};

class PreferenceManager : public Counted, public PreferenceTarget {};

// Browser settings the program sets; everything else keeps the engine's default.
struct BrowserSettings {
    bool status_bubble = true;
};

// A raw key event as the engine reports it before the page sees it.
struct KeyEvent {
    int type = 0; // 0 raw key down, 1 key down, 2 key up, 3 char
    int windows_key_code = 0;
    std::uint32_t modifiers = 0; // 2 shift, 4 control, 8 alt
};

// Answers a permission prompt once: 0 accept, 1 deny, 2 dismiss.
class PermissionPromptCallback : public Counted {
public:
    virtual void cont(int result) = 0;
};

// Answers a camera or microphone request once.
class MediaAccessCallback : public Counted {
public:
    virtual void cont(std::uint32_t allowed_permissions) = 0;
    virtual void cancel() = 0;
};

// A request about to be sent, as a resource handler sees it.
class ResourceRequest {
public:
    virtual std::string url() const = 0;
    // 0 main frame, 1 sub frame, 2 style sheet, 3 script, 4 image, 5 font, 6 sub-resource, 7 object,
    // 8 media, 9 worker, 10 shared worker, 11 prefetch, 12 favicon, 13 XHR, 14 ping, 15 service worker
    virtual int resource_type() const = 0;
    virtual void set_header_by_name(std::string_view name, std::string_view value, bool overwrite) = 0;

protected:
    ~ResourceRequest() = default;
};

// One request's handler, made by the client for the requests of its browser. The engine calls it
// on the thread it fetches on; it must not touch main-thread objects.
class ResourceRequestHandler : public Counted {
public:
    // Whether requests need to pass through `on_before_resource_load` at all (they cost a round
    // trip when they do).
    virtual bool intercepts() const { return false; }
    // True continues the request, false cancels it.
    virtual bool on_before_resource_load(ResourceRequest&) { return true; }
    // The engine found no handler for the address's scheme: may the system open it?
    virtual void on_protocol_execution(std::string_view /*url*/, bool* /*allow_os_execution*/) {}
};

// What a right-click in a page was on.
class ContextMenuParams : public Counted {
public:
    virtual std::uint32_t type_flags() const = 0; // 16: a selection
    virtual std::string selection_text() const = 0;
};

// The engine's context menu before it is shown; the client may change it.
class MenuModel : public Counted {
public:
    virtual bool remove(int command_id) = 0; // false when the menu has no such item
    virtual std::size_t count() const = 0;
    virtual int type_at(std::size_t index) const = 0; // 4: separator
    virtual bool remove_at(std::size_t index) = 0;
    virtual void add_separator() = 0;
    virtual void add_item(int command_id, std::string label) = 0;
    virtual void set_enabled(int command_id, bool enabled) = 0;
};

// Answers a page's file chooser once: the chosen paths, or cancelled.
class FileDialogCallback : public Counted {
public:
    virtual void cont(std::vector<std::string> file_paths) = 0;
    virtual void cancel() = 0;
};

// Continues a download once, with its target path, whose name the client reserved in the
// files::DownloadNames it shares with the engine: the engine releases it when the download ends.
class BeforeDownloadCallback : public Counted {
public:
    virtual void cont(std::string_view download_path, bool show_dialog) = 0;
};

// The plugin's side: a browser's client, the union of the engine's handlers. Callbacks run on the
// main thread unless they say otherwise; each gets its own references. Those not overridden keep
// the engine's default behaviour.
class Client : public Counted {
public:
    virtual void on_after_created(Ref<Browser> browser) = 0;
    virtual void on_before_close(Ref<Browser> browser) = 0;
    virtual void on_address_change(Ref<Browser>, Ref<Frame> /*frame*/, std::string_view /*url*/) {}
    virtual void on_loading_state_change(Ref<Browser>, bool /*loading*/, bool /*can_back*/, bool /*can_forward*/) {}
    virtual void on_load_end(Ref<Browser>, Ref<Frame> /*frame*/, int /*http_status*/) {}

    // ---- life span ----
    // A page asks for a new window (disposition: 3 new foreground tab, 4 new background tab, 5 new
    // popup, 6 new window). True cancels it; false lets the engine make the popup browser, which
    // reports to this client and comes to `on_popup_browser_view_created`.
    virtual bool on_before_popup(Ref<Browser>, Ref<Frame>, std::optional<std::string> /*target_url*/,
                                 int /*disposition*/, BrowserSettings& /*popup_settings*/) {
        return true;
    }
    // The view of a popup the client allowed; true when the client shows it, else the engine closes it.
    virtual bool on_popup_browser_view_created(Ref<Browser> /*opener*/, Ref<BrowserView> /*popup_view*/) {
        return false;
    }
    // ---- load and display ----
    virtual void on_load_start(Ref<Browser>, Ref<Frame>) {}
    virtual void on_load_error(Ref<Browser>, Ref<Frame>, int /*error_code*/, std::optional<std::string> /*error_text*/,
                               std::optional<std::string> /*failed_url*/) {}
    // A page's title, cut to `kMaxTitleBytes` (whole characters) by the Chromium engine; the page
    // sets it, so a client bounds it again before it leaves the program.
    virtual void on_title_change(Ref<Browser>, std::optional<std::string> /*title*/) {}
    virtual void on_favicon_urlchange(Ref<Browser>, std::optional<std::vector<std::string>> /*icon_urls*/) {}
    virtual void on_loading_progress_change(Ref<Browser>, double /*progress*/) {}
    // ---- keyboard and permissions: true when handled here ----
    virtual bool on_pre_key_event(Ref<Browser>, const KeyEvent* /*event*/) { return false; }
    virtual bool on_show_permission_prompt(Ref<Browser>, Ref<PermissionPromptCallback>) { return false; }
    virtual bool on_request_media_access_permission(Ref<Browser>, Ref<MediaAccessCallback>) { return false; }
    // ---- requests ----
    // A page asks to open an address in a new tab; true: the engine does not open it.
    virtual bool on_open_urlfrom_tab(Ref<Browser>, Ref<Frame>, std::optional<std::string> /*target_url*/,
                                     int /*disposition*/) {
        return false;
    }
    // Any thread. Nothing: the browser's requests go unchanged.
    virtual Ref<ResourceRequestHandler> get_resource_request_handler(Ref<Browser>) { return {}; }
    // An external-protocol address was handed to the system.
    virtual void on_external_protocol_launched(Ref<Browser>, std::optional<std::string> /*url*/) {}
    // 0 abnormal termination, 1 killed, 2 crashed, 3 out of memory, 4 launch failed, 5 integrity failure.
    virtual void on_render_process_terminated(Ref<Browser>, int /*status*/) {}
    // ---- downloads: a client without a handler downloads nothing ----
    virtual bool has_download_handler() const { return false; }
    // A download the page starts by itself.
    virtual bool can_download(Ref<Browser>, std::string_view /*url*/) { return true; }
    // True when the client took the download over (it continues it, or not, through `callback`).
    virtual bool on_before_download(Ref<Browser>, Ref<DownloadItem>, std::optional<std::string> /*suggested_name*/,
                                    Ref<BeforeDownloadCallback> /*callback*/) {
        return false;
    }
    virtual void on_download_updated(Ref<Browser>, Ref<DownloadItem>, Ref<DownloadItemCallback>) {}
    // ---- context menu ----
    virtual void on_before_context_menu(Ref<Browser>, Ref<Frame>, Ref<ContextMenuParams>, Ref<MenuModel>) {}
    // True when the client ran the command; false leaves it to the engine.
    virtual bool on_context_menu_command(Ref<Browser>, Ref<Frame>, Ref<ContextMenuParams>, int /*command_id*/,
                                         int /*event_flags*/) {
        return false;
    }
    // ---- dialogs ----
    // A page asks for files (mode 0 one file, 1 several, 2 a folder, 3 save); true when the client
    // shows its own chooser and answers through `callback`, false for the engine's default.
    virtual bool on_file_dialog(Ref<Browser>, int /*mode*/, std::optional<std::string> /*title*/,
                                std::optional<std::string> /*default_file_path*/,
                                std::optional<std::vector<std::string>> /*accept_filters*/,
                                std::optional<std::vector<std::string>> /*accept_extensions*/,
                                Ref<FileDialogCallback> /*callback*/) {
        return false;
    }
};

// The plugin's side: a top-level window's delegate.
class WindowDelegate : public Counted {
public:
    virtual void on_window_destroyed(Ref<Window> window) = 0;
    virtual bool can_close(Ref<Window>) { return true; }
    // Right after the window exists, before `create_top_level_window` returns it.
    virtual void on_window_created(Ref<Window>) {}
    virtual void on_window_bounds_changed(Ref<Window>) {}
};

// The settings of one profile's request context.
struct RequestContextSettings {
    std::string profile_id;
    std::filesystem::path cache_path; // empty: in memory
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual bool currently_on_main() const = 0;
    // True when the engine accepted the task (and took its reference).
    virtual bool post_task(Task* task) = 0;
    virtual bool post_delayed_task(Task* task, std::int64_t delay_ms) = 0;

    // Creates a profile's request context; `ready` runs on the main thread with it, or with nothing
    // when it cannot be made.
    virtual void create_request_context(const RequestContextSettings& settings,
                                        std::function<void(Ref<RequestContext>)> ready) = 0;
    // Nothing when the engine refuses. The client hears `on_after_created` later.
    virtual Ref<BrowserView> create_browser_view(Ref<Client> client, std::string_view url,
                                                 const BrowserSettings& settings, Ref<RequestContext> context) = 0;
    // A hidden top-level window holding the view; nothing when the engine refuses.
    virtual Ref<Window> create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view,
                                                Rect bounds) = 0;
    // The global managers, each nothing when the engine build has none.
    virtual Ref<PreferenceManager> global_preference_manager() = 0;
    virtual Ref<PasswordManager> global_password_manager() { return {}; }
    virtual Ref<ExtensionManager> global_extension_manager() { return {}; }
    virtual Ref<NotificationManager> global_notification_manager() { return {}; }
    virtual Ref<ProfileManager> global_profile_manager() { return {}; }

    // ---- page bridge: what page scripts post through the native hook ----
    // One post: the browser, the frame as the engine knows it, and the hook's name and arguments
    // ([the address the page reports, the posted text]).
    struct PagePost {
        std::int32_t browser_id = 0;
        bool main_frame = false;
        std::string frame_url;
        std::string name;
        std::vector<std::string> args;
    };
    // The one receiver of page posts, on the main thread; an engine without page scripts never calls it.
    virtual void set_page_post_handler(std::function<void(const PagePost&)> /*handler*/) {}
    // Registers `source` to run in every new document of the browser before the page's own
    // scripts, with the native hook `hook` defined there. `done` runs once, on the main thread, with
    // whether the engine took it; an engine without page scripts answers false.
    virtual void add_document_start_script(Ref<Browser> /*browser*/, std::string /*source*/, std::string /*hook*/,
                                           std::function<void(bool)> done) {
        done(false);
    }
    // Asks for a picture of the browser's current frame, as a proof that one was painted.
    // `done` runs once, on the main thread, with whether a picture came back; false when the request
    // could not be sent (then `done` never runs). An engine without it answers false.
    virtual bool capture_frame(Ref<Browser> /*browser*/, std::function<void(bool)> /*done*/) { return false; }
    // At the exit, off the main thread: waits until the downloads whose files are being put in
    // place have landed, or the deadline; those still landing then are stopped, leaving no file.
    virtual void finish_landings(std::chrono::steady_clock::time_point /*deadline*/) {}
};

} // namespace merivane::platform::engine
