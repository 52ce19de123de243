/*
 * Turns what extensions ask of the browser's tabs, windows and popups into events for the
 * workspace shell. register_shell_handler puts a handler on the extension manager; its callbacks
 * look up the host, map the engine's browser to a workspace tab id and emit through the host's
 * function members. Opening goes through open_in_shell, which filters the address, while closing
 * and activating share tab_request. Every callback with an int result answers 1, even when nothing
 * was emitted; the log texts call this "cancel native".
 */
#include <fmt/format.h>
#include "support/log.hpp"

#include <algorithm>
#include <string>

#include "plugins/browser/external_protocol.hpp"
#include "plugins/browser/extensions/audio_state.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "plugins/browser/url_presentation.hpp"
#include "support/quote.hpp"
#include "support/ascii.hpp"

namespace merivane::browser::extensions {

namespace engine = platform::engine;

namespace {

// The extension as log lines and events name it: its identifier, "none" when missing or empty.
std::string extension_text(const engine::Ref<engine::Extension>& extension) {
    auto id = extension ? extension->identifier() : std::string();
    return id.empty() ? std::string("none") : id;
}

// Answers nullopt for a null browser and for one the host has no tab for, so callers can't tell
// the two apart. They differ in what they do with it: the open and popup-closed callbacks go on
// with an empty id, while close, activate and action-updated emit nothing.
std::optional<std::string> tab_of(const ExtensionHost& host, const engine::Ref<engine::Browser>& browser) {
    if (!browser) return std::nullopt;
    auto tab = host.tab_for_browser(browser->identifier());
    if (!tab) return std::nullopt;
    return std::move(tab->id);
}

// A missing text is logged as a bare None, while a present but empty one still goes through the
// quoting, so the log keeps the two apart.
std::string optional_log_text(const std::optional<std::string>& text) {
    return text ? quote::with_controls(*text) : std::string("None");
}

// What an extension may have opened as a workspace tab: the addresses a page may open, and
// extension pages. Other schemes (file, javascript, data, chrome, external programs) are dropped.
bool opens_as_tab(std::string_view url) {
    if (may_open_as_new_tab(url)) return true;
    constexpr std::string_view extension_scheme = "chrome-extension://";
    return ascii::istarts_with(url, extension_scheme);
}

// Filters the address and emits the open event; `operation` only names the calling callback in the
// log. `id_from` may be empty when the source browser has no workspace tab.
void open_in_shell(const ExtensionHost& host, std::string_view operation, std::string id_from, std::string url,
                   bool open_now) {
    // An empty address skips the filter and reaches the event as it is, which is how an
    // extension's request for a tab without an address still opens one. The warning leaves the
    // address out; both callers have already logged it.
    if (!url.empty() && !opens_as_tab(url)) {
        log::warn("[extensions] shell.{}: an address that never opens as a tab was dropped", operation);
        return;
    }
    // Must be worked out before the event is built, since building it moves `url` away and the
    // presentation would then be made from a moved-from string.
    auto presentation = present_browser_url(url);
    host.emit_open_new_tab(
        {.id_from = std::move(id_from), .url = std::move(url), .open_now = open_now, .presentation = std::move(presentation)});
}

// Closes or activates ("close", "activate") the workspace tab of `browser`; the manager's own tab
// id is only logged.
int tab_request(const std::shared_ptr<const ExtensionHost>& host, const engine::Ref<engine::Extension>& extension,
                const engine::Ref<engine::Browser>& browser, int tab_id, std::string_view verb,
                std::function<void(const std::string&)> ExtensionHost::*emit) {
    // Without a host there is no tab to look up and nothing to emit through, yet the answer stays
    // 1 as on the other paths.
    if (!host) return 1;
    auto target = tab_of(*host, browser);
    // The verb forms the callback's name for the log: "close" gives "on_extension_close_tab".
    // `emit` points to the matching function member of the host, so verb and member have to be
    // passed as a pair.
    const auto operation = fmt::format("on_extension_{}_tab", verb);
    log::info("[extensions] shell.{}: ext={} tab_id={} target_tab={}, {} in shell", operation,
              extension_text(extension), tab_id, optional_log_text(target), verb);
    // The event carries only the workspace tab id, so without one there is nothing to send.
    if (!target) {
        log::warn("[extensions] shell.{}: target_tab don't found (tab_id={}), didn't emit {} event", operation,
                  tab_id, verb);
        return 1;
    }
    ((*host).*emit)(*target);
    return 1;
}

// Receives the engine's extension callbacks and keeps no state of its own besides the weak
// reference. Callbacks that emit resolve it anew on each call and stop early once it yields no
// host; those that merely log don't touch it.
class WorkspaceShellHandler final : public engine::ExtensionShellHandler {
public:
    explicit WorkspaceShellHandler(std::weak_ptr<const Extensions> extensions) : extensions_(std::move(extensions)) {}

    // A missing address or source tab becomes an empty string, and the request still goes on to
    // the shell. A nonzero `active` opens the tab at once; `reason` and `user_gesture` are logged
    // but change nothing.
    int on_extension_open_tab(engine::Ref<engine::Extension> extension, engine::Ref<engine::Browser> source,
                              std::optional<std::string> url, int reason, int active, int user_gesture) override {
        auto host = host_of(extensions_);
        if (!host) return 1;
        auto source_tab = tab_of(*host, source).value_or("");
        auto address = std::move(url).value_or("");
        // Logged before the call below, which moves both strings away.
        log::info("[extensions] shell.on_extension_open_tab: ext={} source_tab={} url={} reason={} active={} "
                  "user_gesture={}, open in shell",
                  extension_text(extension), quote::with_controls(source_tab), quote::with_controls(address), reason, active,
                  user_gesture);
        open_in_shell(*host, "on_extension_open_tab", std::move(source_tab), std::move(address), active != 0);
        return 1;
    }

    // The shell gets a tab in place of a window, opened at once whatever the window's type and
    // state, which are only logged.
    int on_extension_open_window(engine::Ref<engine::Extension> extension, engine::Ref<engine::Browser> source,
                                 std::optional<std::string> url, int window_type, int window_state,
                                 int user_gesture) override {
        auto host = host_of(extensions_);
        if (!host) return 1;
        auto source_tab = tab_of(*host, source).value_or("");
        auto address = std::move(url).value_or("");
        log::info("[extensions] shell.on_extension_open_window: ext={} source_tab={} url={} type={} state={} "
                  "user_gesture={}, {}",
                  extension_text(extension), quote::with_controls(source_tab), quote::with_controls(address), window_type,
                  window_state, user_gesture, address.empty() ? "blank window, only cancel native" : "open in shell");
        // Differs from on_extension_open_tab, where an empty address still opens a tab: here a
        // blank window yields no event at all.
        if (address.empty()) return 1;
        open_in_shell(*host, "on_extension_open_window", std::move(source_tab), std::move(address), true);
        return 1;
    }

    // Emits nothing, so the workspace never hears of the navigation. The browser parameter is
    // unnamed because it isn't used.
    int on_extension_navigate_tab(engine::Ref<engine::Extension> extension, engine::Ref<engine::Browser>, int tab_id,
                                  std::optional<std::string> url) override {
        log::info("[extensions] shell.on_extension_navigate_tab: ext={} tab_id={} url={}, cancel native",
                  extension_text(extension), tab_id, optional_log_text(url));
        return 1;
    }

    // The tab comes from `browser`, not from `tab_id`: with a null browser nothing is activated,
    // however valid the number is.
    int on_extension_activate_tab(engine::Ref<engine::Extension> extension, engine::Ref<engine::Browser> browser,
                                  int tab_id) override {
        return tab_request(host_of(extensions_), extension, browser, tab_id, "activate", &ExtensionHost::emit_activate_tab);
    }

    // Same path as activation, with the other verb and host member; here too `browser` decides
    // which tab is meant.
    int on_extension_close_tab(engine::Ref<engine::Extension> extension, engine::Ref<engine::Browser> browser,
                               int tab_id) override {
        return tab_request(host_of(extensions_), extension, browser, tab_id, "close", &ExtensionHost::emit_close_tab);
    }

    // Window state and focus are only logged; the answer doesn't depend on whether the host still
    // exists.
    int on_extension_update_window(engine::Ref<engine::Extension> extension, int window_id, int focused,
                                   int window_state) override {
        log::info("[extensions] shell.on_extension_update_window: ext={} window_id={} focused={} state={}, cancel "
                  "native",
                  extension_text(extension), window_id, focused, window_state);
        return 1;
    }

    // No tab is closed and no event is sent for a window's end.
    int on_extension_close_window(engine::Ref<engine::Extension> extension, int window_id) override {
        log::info("[extensions] shell.on_extension_close_window: ext={} window_id={}, cancel native",
                  extension_text(extension), window_id);
        return 1;
    }

    // Emits even when the owning tab is unknown, with an empty tab id, so receivers must be ready
    // for one. on_extension_action_updated drops its event in that case.
    void on_extension_action_popup_closed(engine::Ref<engine::Extension> extension,
                                          engine::Ref<engine::Browser> browser) override {
        auto host = host_of(extensions_);
        if (!host) return;
        auto owner = tab_of(*host, browser).value_or("");
        auto ext = extension_text(extension);
        // Has to come before the emit, which moves `owner` and `ext` into the event.
        log::info("[extensions] shell.on_extension_action_popup_closed: ext={} owning_tab={}", ext,
                  quote::with_controls(owner));
        host->emit_popup_closed({.tab_id = std::move(owner), .ext_id = std::move(ext)});
    }

    void on_extension_action_updated(engine::Ref<engine::Extension> extension,
                                     engine::Ref<engine::Browser> browser) override {
        auto ext = extension_text(extension);
        // One extension is set apart: its updates go to extension_audio_state and never become
        // action events. That call takes the Extensions object itself rather than the host, hence
        // the direct lock. The return stands outside the inner test, so the update is swallowed
        // even when the object is gone.
        if (ext == kAudioIndicatorExtensionId) {
            if (auto owner = extensions_.lock()) extension_audio_state(*owner, std::move(browser));
            return;
        }
        auto host = host_of(extensions_);
        if (!host) return;
        auto tab = tab_of(*host, browser);
        // An update that belongs to no workspace tab is dropped without a log line.
        if (!tab) return;
        host->emit_action_updated({.tab_id = std::move(*tab), .ext_id = std::move(ext)});
    }

private:
    // Weak, so that a handler held by the engine doesn't keep the Extensions object alive.
    std::weak_ptr<const Extensions> extensions_;
};

} // namespace

// With a null manager no handler is installed and the function only warns; the caller gets no
// result to check.
void register_shell_handler(const std::shared_ptr<const Extensions>& extensions,
                            engine::Ref<engine::ExtensionManager> manager) {
    if (!manager) {
        log::warn("[extensions] register_shell_handler: extension_manager_get_global returned None");
        return;
    }
    // The shared pointer becomes a weak one in the handler's constructor, so the caller must keep
    // its own reference for as long as callbacks should have an effect.
    manager->set_shell_handler(engine::make_ref<WorkspaceShellHandler>(extensions));
}

} // namespace merivane::browser::extensions
