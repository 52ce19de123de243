#pragma once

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

// The browser engine as the browser plugin sees it: tasks on the engine's UI thread, browsers with
// their hosts and frames, views, top-level windows, request contexts and preferences, all under
// counted references. Every object method and every callback runs on the UI thread (the program's
// main loop), except `Engine::currently_on_ui`, `post_task` and `post_delayed_task`, callable from
// any thread. Two engines implement it: `model` (in-process, driven by tests) and `chromium`.
namespace merivane::platform::engine {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A task posted to the UI thread. The engine adds its own reference when it accepts a post and
// releases it after running it, or unrun when it shuts down; a refused post takes no reference.
class Task : public Counted {
public:
    virtual void execute() = 0;
};

class Frame : public Counted {
public:
    virtual void load_url(std::string_view url) = 0;
    virtual void execute_java_script(std::string_view code, std::string_view script_url, int start_line) = 0;
    virtual std::string url() const = 0;
};

class RequestContext;

class BrowserHost : public Counted {
public:
    virtual Ref<RequestContext> request_context() { return {}; }
    // At most `max_size` pixels; `done` runs once, on the UI thread.
    virtual void download_image(std::string_view url, bool /*is_favicon*/, std::uint32_t /*max_size*/,
                                bool /*bypass_cache*/, ImageDownloaded done) { done(std::string(url), 0, std::nullopt); }
    virtual void close_browser(bool force_close) = 0;
    virtual void set_audio_muted(bool muted) = 0;
    virtual bool is_audio_muted() const = 0;
};

class Browser : public Counted {
public:
    virtual std::int32_t identifier() const = 0;
    virtual Ref<BrowserHost> host() = 0;
    virtual Ref<Frame> main_frame() = 0; // nothing once the browser is closing
    virtual bool is_loading() const = 0;
    virtual bool can_go_back() const = 0;
    virtual bool can_go_forward() const = 0;
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    virtual void reload() = 0;
    virtual void stop_load() = 0;
};

class BrowserView : public Counted {
public:
    virtual Ref<Browser> browser() = 0; // nothing until the engine made it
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
};

// A preference value, shown in logs as decimal text or "true"/"false".
using PrefValue = std::variant<std::int32_t, bool>;

class PreferenceTarget {
public:
    // Failure carries the engine's own error text.
    virtual Result<> set_preference(std::string_view name, const PrefValue& value) = 0;

protected:
    ~PreferenceTarget() = default;
};

class RequestContext : public Counted, public PreferenceTarget {
public:
    virtual std::string profile_id() const = 0;
    virtual SiteSettings* site_settings() { return nullptr; }
};

class PreferenceManager : public Counted, public PreferenceTarget {};

// The plugin's side: a tab browser's client. Each callback gets its own reference.
class Client : public Counted {
public:
    virtual void on_after_created(Ref<Browser> browser) = 0;
    virtual void on_before_close(Ref<Browser> browser) = 0;
    virtual void on_address_change(Ref<Browser>, std::string_view /*url*/) {}
    virtual void on_loading_state_change(Ref<Browser>, bool /*loading*/, bool /*can_back*/, bool /*can_forward*/) {}
    virtual void on_load_end(Ref<Browser>, int /*http_status*/) {}
};

// The plugin's side: a top-level window's delegate.
class WindowDelegate : public Counted {
public:
    virtual void on_window_destroyed(Ref<Window> window) = 0;
    virtual bool can_close(Ref<Window>) { return true; }
};

// Browser settings the program sets; everything else keeps the engine's default.
struct BrowserSettings {
    bool status_bubble = true;
};

// The settings of one profile's request context.
struct RequestContextSettings {
    std::string profile_id;
    std::filesystem::path cache_path; // empty: in memory
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual bool currently_on_ui() const = 0;
    // True when the engine accepted the task (and took its reference).
    virtual bool post_task(Task* task) = 0;
    virtual bool post_delayed_task(Task* task, std::int64_t delay_ms) = 0;

    // Creates a profile's request context; `ready` runs on the UI thread with it, or with nothing
    // when it cannot be made.
    virtual void create_request_context(const RequestContextSettings& settings,
                                        std::function<void(Ref<RequestContext>)> ready) = 0;
    // Nothing when the engine refuses. The client hears `on_after_created` later.
    virtual Ref<BrowserView> create_browser_view(Ref<Client> client, std::string_view url,
                                                 const BrowserSettings& settings, Ref<RequestContext> context) = 0;
    // A hidden top-level window holding the view; nothing when the engine refuses.
    virtual Ref<Window> create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view,
                                                Rect bounds) = 0;
    // Nothing when the engine build has none.
    virtual Ref<PreferenceManager> global_preference_manager() = 0;
    virtual Ref<PasswordManager> global_password_manager() { return {}; }
    virtual Ref<ExtensionManager> global_extension_manager() { return {}; }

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
    // The one receiver of page posts, on the UI thread; an engine without page scripts never calls it.
    virtual void set_page_post_handler(std::function<void(const PagePost&)> /*handler*/) {}
    // Registers `source` to run in every new document of the browser before the page's own
    // scripts, with the native hook `hook` defined there. `done` runs once, on the UI thread, with
    // whether the engine took it; an engine without page scripts answers false.
    virtual void add_document_start_script(Ref<Browser> /*browser*/, std::string /*source*/, std::string /*hook*/,
                                           std::function<void(bool)> done) {
        done(false);
    }
};

} // namespace merivane::platform::engine
