#pragma once

// The engine's extension manager over Chromium's own registry, reached through each profile's
// helper extension (chrome.management) and the pipe's Extensions domain; a tab's sound through the
// helper's chrome.tabs. Main thread only.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_engine.hpp"
#include "platform/engine/services.hpp"
#include "support/thread_checker.hpp"

namespace merivane::platform::engine::chromium {

struct ChromiumProcess;
class ChromiumBrowser;

// One installed extension as Chromium reports it, with what its manifest adds.
class ChromiumExtension final : public Extension {
public:
    // `info`: chrome.management's record; `folder`: where it is installed (empty when unknown).
    ChromiumExtension(const nlohmann::json& info, std::filesystem::path folder);
    std::string identifier() const override { return id_; }
    std::string name() const override { return name_; }
    std::string short_name() const override { return short_name_; }
    std::string description() const override { return description_; }
    std::string version() const override { return version_; }
    std::string path() const override { return folder_.string(); }
    std::string icon_path() const override { return icon_path_; }
    std::string homepage_url() const override { return homepage_url_; }
    bool enabled() const override { return enabled_; }
    std::uint32_t disable_reasons() const override { return disable_reasons_; }
    std::vector<ExtensionPageRecord> pages() const override { return pages_; }

    // The action's popup page (empty without one), and its icon file nearest `pixels` (empty without one).
    const std::string& popup() const { return popup_; }
    std::string action_icon_file(int pixels) const;

private:
    std::string id_, name_, short_name_, description_, version_, icon_path_, homepage_url_, popup_;
    std::filesystem::path folder_;
    bool enabled_ = false;
    std::uint32_t disable_reasons_ = 0;
    std::vector<ExtensionPageRecord> pages_;
    std::map<int, std::string> action_icons_; // pixels -> path in the folder
};

// A tab's sound as Chromium reports it.
struct TabAudio {
    bool audible = false;
    bool muted = false;
};

class ChromiumExtensionManager final : public ExtensionManager {
public:
    // A profile's process started: its registry is read and its helper's events followed.
    void attach(const std::shared_ptr<ChromiumProcess>& process);
    // The process ended: its extensions are gone from the list, without events.
    void detach(const ChromiumProcess* process);

    void set_shell_handler(Ref<ExtensionShellHandler> handler) override { shell_ = std::move(handler); }
    // Once every running profile's registry was read; at once while none runs.
    void when_ready(std::function<void()> ready) override;
    int visit_all(Ref<ExtensionVisitor> visitor) override;
    Ref<Extension> extension(std::string_view id) override;
    int set_enabled(std::string_view id, bool enabled) override;
    void set_enabled_then(std::string_view id, bool enabled, std::function<void(int)> done) override;
    int uninstall(std::string_view id) override;
    void uninstall_then(std::string_view id, std::function<void(int)> done) override;
    Ref<Registration> add_observer(Ref<ExtensionObserver> observer) override;
    std::optional<std::string> action_icon_png(Ref<Browser> browser, std::string_view id, float scale) override;
    bool has_action_icon(Ref<Browser> browser, std::string_view id) override;
    std::optional<ActionBadge> action_badge(Ref<Browser> browser, std::string_view id) override;
    std::string action_context_menu(Ref<Browser>, std::string_view) override { return {}; }
    int execute_action_context_menu(Ref<Browser>, std::string_view, std::string_view) override { return 0; }
    int click_action(Ref<Browser> browser, std::string_view id, ActionRect rect) override;
    int open_action_popup(Ref<Browser> browser, std::string_view id, ActionRect rect) override;
    int close_action_popup(Ref<Browser> browser, std::string_view id) override;
    int close_all_action_popups(Ref<Browser> browser) override;

    void load_unpacked(const std::shared_ptr<ChromiumProcess>& process, std::filesystem::path folder,
                       std::function<void(Result<std::string>)> done);
    // Mutes a tab in the engine; its state follows from Chromium's answer.
    void set_muted(ChromiumBrowser& browser, bool muted);
    std::optional<TabAudio> audio(const ChromiumBrowser& browser) const;
    // The tab went: what was kept of it goes.
    void tab_closed(const ChromiumBrowser& browser);

private:
    struct Profile {
        std::weak_ptr<ChromiumProcess> process;
        const ChromiumProcess* key = nullptr;
        std::map<std::string, Ref<ChromiumExtension>> extensions;
        std::map<std::string, std::string> unpacked; // id -> folder, from the Extensions domain
        std::map<std::string, TabAudio> audio;        // by page target
        bool read = false;
    };
    struct Popup {
        std::string extension;
        Ref<Browser> opener;
        Ref<Browser> popup; // a ChromiumBrowser
    };
    static bool live(const Profile& profile);
    Profile* profile_of(const ChromiumProcess* process);
    Profile* profile_with(std::string_view id);
    void read_registry(const ChromiumProcess* key, std::function<void()> then);
    Ref<ChromiumExtension> make_extension(Profile& profile, const nlohmann::json& info) const;
    void on_event(const ChromiumProcess* key, const nlohmann::json& event);
    void audio_changed(Profile& profile, const std::string& target, TabAudio audio);
    void tab_opened(Profile& profile, const nlohmann::json& event);
    void flush_ready();
    template <class Each>
    void each_observer(Each each);

    std::vector<Profile> profiles_;
    std::vector<std::function<void()>> ready_waiters_;
    Ref<ExtensionShellHandler> shell_;
    std::vector<std::weak_ptr<bool>> observer_alive_;
    std::vector<Ref<ExtensionObserver>> observers_;
    std::vector<Popup> popups_;
    ThreadChecker main_thread_; // bound by the first call
};

} // namespace merivane::platform::engine::chromium
