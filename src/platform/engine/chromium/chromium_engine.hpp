#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"
#include "platform/win/desktop.hpp"
#include "support/files/download_names.hpp"
#include "platform/engine/settings.hpp"

// The program's engine: Debian's Chromium, headless, driven over its DevTools pipe (descriptors 3
// and 4). One browser process per profile, its --user-data-dir under the root cache folder; the
// profile's request context is that process, ready once it answers. A tab is a page target; its
// browser object mirrors address, loading state and history from the DevTools events, which a
// reader thread per process hands to the main thread.
//
// Chromium runs sandboxed, never as root: when the program is root it runs as the system account
// "merivane-engine" (made by scripts/setup) in folders only that account may enter; without that
// account the engine refuses to start. Its environment is built: HOME in its folder, PATH a private
// folder whose xdg-open and xdg-email only record the address they were given.
namespace merivane::platform::engine::chromium {

inline constexpr std::string_view kEngineAccount = "merivane-engine";

// Tab windows as windows of the desktop, in one handle space with the program's own: `create` makes
// a hidden, unowned window at the bounds (0 when it cannot, the last error set); `set_painter`
// gives it what it shows; the others follow the engine window's show, hide, placement and close.
// Main thread. Empty: the engine numbers its windows itself and the desktop does not know them.
struct DesktopWindowHooks {
    std::function<std::uint64_t(Rect bounds)> create;
    std::function<void(std::uint64_t window, win::WindowPainter painter)> set_painter;
    std::function<void(std::uint64_t window, bool visible)> set_visible;
    std::function<void(std::uint64_t window, Rect bounds)> place;
    // The window's rectangle as the desktop has it (the program and the user move it there).
    std::function<std::optional<Rect>(std::uint64_t window)> bounds;
    std::function<void(std::uint64_t window)> destroy;
};
// The hooks of the desktop of platform/win.
DesktopWindowHooks desktop_window_hooks();

// What the recording openers' log may bring: a page hears `burst` addresses at once, then one more
// each `interval`, and the rest are dropped and counted in the log; one run of the engine reads
// at most `log_bytes` of the log, and nothing past them.
struct ExternalRequestLimits {
    int burst = 5;
    std::chrono::milliseconds interval{500};
    std::uint64_t log_bytes = std::uint64_t{4} << 20;
};

struct ChromiumOptions {
    std::filesystem::path program = "/usr/lib/chromium/chromium";
    EngineSettings settings;
    // Runs a task on the main loop; false when the loop refuses it (it has ended).
    std::function<bool(std::move_only_function<void()>)> post_main;
    std::function<bool()> on_main;
    // Posts a task after a delay; falls back to post_main when empty.
    std::function<bool(std::move_only_function<void()>, std::int64_t delay_ms)> post_main_delayed;
    // The download names its clients reserve, released here when a download ends (its own when none).
    std::shared_ptr<files::DownloadNames> download_names;
    // Origins ("http://127.0.0.1:port") of the program's own page server: a page's document
    // request to one is cancelled, whoever made it.
    std::function<std::vector<std::string>()> own_origins;
    // Where tab windows live (see DesktopWindowHooks).
    DesktopWindowHooks desktop_windows;
    ExternalRequestLimits external_requests;
};

class ChromiumEngine final : public Engine {
public:
    // Fails when the program is root and the engine account is missing, or Chromium is not installed.
    static Result<std::unique_ptr<ChromiumEngine>> create(ChromiumOptions options);
    ~ChromiumEngine() override;

    bool currently_on_main() const override;
    bool post_task(Task* task) override;
    bool post_delayed_task(Task* task, std::int64_t delay_ms) override;
    void create_request_context(const RequestContextSettings& settings,
                                std::function<void(Ref<RequestContext>)> ready) override;
    Ref<BrowserView> create_browser_view(Ref<Client> client, std::string_view url, const BrowserSettings& settings,
                                         Ref<RequestContext> context) override;
    Ref<Window> create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view, Rect bounds) override;
    Ref<PreferenceManager> global_preference_manager() override;
    // Chromium's password store of the engine's default profile; the pages' notifications.
    Ref<PasswordManager> global_password_manager() override;
    Ref<NotificationManager> global_notification_manager() override;
    Ref<ExtensionManager> global_extension_manager() override;
    // Page bridge: a DevTools binding per page carries page posts; document-start scripts.
    void set_page_post_handler(std::function<void(const PagePost&)> handler) override;
    void add_document_start_script(Ref<Browser> browser, std::string source, std::string hook,
                                   std::function<void(bool)> done) override;
    bool capture_frame(Ref<Browser> browser, std::function<void(bool)> done) override;
    // The landings of every browser process; one stopped at the deadline is logged.
    void finish_landings(std::chrono::steady_clock::time_point deadline) override;

    // Installs the unpacked extension in `folder` into the context's profile (the engine keeps it
    // there); `done` runs on the main thread with its id or the engine's refusal, which the extension
    // observers hear as a load error.
    void load_unpacked_extension(Ref<RequestContext> context, std::filesystem::path folder,
                                 std::function<void(Result<std::string>)> done);

    // Ends every browser process (asks, then kills after `grace`), reaps it and joins its reader.
    void shut_down(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Pids of the running browser processes.
    std::vector<pid_t> browser_pids() const;
    // The command line of each browser process, as started.
    std::vector<std::vector<std::string>> command_lines() const;

    struct Impl;

private:
    explicit ChromiumEngine(std::shared_ptr<Impl> impl);
    static void make_managers(const std::shared_ptr<Impl>& impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace merivane::platform::engine::chromium
