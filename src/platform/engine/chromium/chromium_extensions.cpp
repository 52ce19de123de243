/*
 * Mirrors the extensions of running Chromium processes and turns the engine's extension requests
 * into calls to them. Attaching a process creates a profile record, starts listening to its helper
 * and reads its registry. From then on events replace or erase entries and tell the observers.
 * Lookups answer from this mirror, while changes go out asynchronously through the helper or the
 * DevTools pipe. A callback that needs the profile record finds it again by process address,
 * because the process may have been detached meanwhile. The manager's public methods assert that
 * they run on one owning thread, and its state has no locks.
 */
#include "platform/engine/chromium/chromium_extensions.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace fs = std::filesystem;

namespace {

// The manager's status codes.
constexpr int kStatusSuccess = 0;
constexpr int kStatusUnknownId = 1;
constexpr int kStatusInternalError = 4;

// An empty folder, an unreadable file, malformed JSON and a manifest that is not an object end
// alike in an empty object, so the constructor can probe keys without an error path. Parsing runs
// with exceptions off; a discarded result fails the is_object test.
Json extensions_read_manifest(const fs::path& folder) {
    if (folder.empty()) return Json::object();
    std::ifstream in(folder / "manifest.json", std::ios::binary);
    if (!in) return Json::object();
    auto manifest = Json::parse(std::string((std::istreambuf_iterator<char>(in)), {}), nullptr, false);
    return manifest.is_object() ? manifest : Json::object();
}

// A file named by the manifest, inside the folder; empty for one outside it or missing.
std::string extensions_inside(const fs::path& folder, const std::string& relative) {
    if (folder.empty() || relative.empty()) return {};
    // relative_path drops a leading slash, since joining an absolute path would replace the folder
    // altogether. With folder /x/ext, "/icons/a.png" becomes /x/ext/icons/a.png, while "../b.png"
    // normalizes to /x/b.png.
    const auto path = (folder / fs::path(relative).relative_path()).lexically_normal();
    const auto rel = path.lexically_relative(folder.lexically_normal());
    // Seen from the folder, /x/b.png is "../b.png", so it is refused before the disk is touched.
    if (rel.empty() || rel.native().starts_with("..")) return {};
    std::error_code ec;
    // The error_code overload makes a failed lookup count as a missing file instead of throwing.
    return fs::is_regular_file(path, ec) ? path.string() : std::string();
}

// A missing key and a value that is not a string both read as empty, so callers test only for
// emptiness.
std::string extensions_text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file that cannot be opened gives an empty string, not an error; action_icon_png relies on its
// signature check to turn that into no icon.
std::string extensions_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Handed to the caller of add_observer as the lifetime of its subscription. It holds the only
// strong reference to the flag, so destroying it expires the manager's weak one and each_observer
// skips that observer. The bool's value is not read; only its existence counts.
class ObserverRegistration final : public Registration {
public:
    explicit ObserverRegistration(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}

private:
    std::shared_ptr<bool> alive_;
};

// The audio-state extension, as the shell handler is told of its action.
class AudioStateExtension final : public Extension {
public:
    // The same id that action_badge answers for, so a shell told of this action can ask for its
    // badge by identifier.
    std::string identifier() const override { return std::string(kAudioStateExtensionId); }
    std::string name() const override { return "Audio state"; }
    std::string short_name() const override { return {}; }
    std::string description() const override { return {}; }
    std::string version() const override { return {}; }
    std::string path() const override { return {}; }
    std::string icon_path() const override { return {}; }
    std::string homepage_url() const override { return {}; }
    bool enabled() const override { return true; }
    std::uint32_t disable_reasons() const override { return 0; }
    std::vector<ExtensionPageRecord> pages() const override { return {}; }
};

} // namespace

// Combines two sources: info, as Chromium reports the extension, and the manifest in the folder.
// With an empty folder the manifest reads as empty, leaving the icons, popup and pages unset while
// the fields from info are still filled. The object is not updated later; the manager builds a new
// one when something changes.
ChromiumExtension::ChromiumExtension(const Json& info, fs::path folder) : folder_(std::move(folder)) {
    id_ = extensions_text(info, "id");
    name_ = extensions_text(info, "name");
    short_name_ = extensions_text(info, "shortName");
    description_ = extensions_text(info, "description");
    version_ = extensions_text(info, "version");
    homepage_url_ = extensions_text(info, "homepageUrl");
    enabled_ = info.value("enabled", false);
    if (!enabled_) {
        // Chromium names one reason; a user's (or our) disabling is "unknown" there.
        const auto reason = extensions_text(info, "disabledReason");
        // Gives one bit: "permissions_increase" yields 8, "unknown" or no reason yields 1, and any
        // other text yields 32. An enabled extension does not get here.
        disable_reasons_ = reason == "permissions_increase" ? 1u << 3 : reason == "unknown" || reason.empty() ? 1u << 0 : 1u << 5;
    }
    const auto manifest = extensions_read_manifest(folder_);
    // The largest icon of the manifest.
    int best = -1;
    // Sizes are JSON keys, so they are compared as numbers; as text "48" would beat "128".
    if (manifest.contains("icons") && manifest["icons"].is_object())
        for (const auto& [size, file] : manifest["icons"].items())
            if (file.is_string() && std::atoi(size.c_str()) > best)
                if (auto path = extensions_inside(folder_, file.get<std::string>()); !path.empty()) {
                    // Raised only once the file is found. If the 128 icon is missing from disk,
                    // the 48 one can still win.
                    best = std::atoi(size.c_str());
                    icon_path_ = path;
                }
    const std::string base = fmt::format("chrome-extension://{}/", id_);
    // Manifest V3 calls the toolbar button "action" and V2 "browser_action"; the newer key wins
    // when both are objects. Without either, the empty object makes the popup and icon lookups
    // below find nothing.
    const Json action = manifest.contains("action") && manifest["action"].is_object()                 ? manifest["action"]
                        : manifest.contains("browser_action") && manifest["browser_action"].is_object() ? manifest["browser_action"]
                                                                                                        : Json::object();
    // Kept as the manifest wrote it, relative to the extension's root, because open_action_popup
    // builds its own URL from it.
    popup_ = extensions_text(action, "default_popup");
    const auto title = extensions_text(action, "default_title");
    if (!popup_.empty()) pages_.push_back({base + popup_, title.empty() ? name_ : title, 1});
    // The icon may be one file name or an object of sizes. The reference extends the life of the
    // temporary over both branches, so the else branch can still iterate it.
    if (const auto& icon = action.contains("default_icon") ? action["default_icon"] : Json(); icon.is_string()) {
        // A single icon has no stated size and is filed under 16. action_icon_file still returns
        // it for larger requests, as the largest one there is.
        if (auto path = extensions_inside(folder_, icon.get<std::string>()); !path.empty()) action_icons_[16] = path;
    } else if (icon.is_object()) {
        for (const auto& [size, file] : icon.items())
            if (file.is_string())
                if (auto path = extensions_inside(folder_, file.get<std::string>()); !path.empty())
                    action_icons_[std::atoi(size.c_str())] = path;
    }
    // Without an icon of its own the action borrows the extension's largest, filed under its real
    // size. A non-empty icon_path_ means best was set along with it.
    if (action_icons_.empty() && !icon_path_.empty()) action_icons_[best] = icon_path_;
    // The top-level options_page takes precedence; options_ui.page is read only when that is
    // absent or empty, so at most one options page is listed.
    std::string options = extensions_text(manifest, "options_page");
    if (options.empty() && manifest.contains("options_ui") && manifest["options_ui"].is_object())
        options = extensions_text(manifest["options_ui"], "page");
    if (!options.empty()) pages_.push_back({base + options, name_, 2});
    if (manifest.contains("chrome_url_overrides") && manifest["chrome_url_overrides"].is_object()) {
        const auto& overrides = manifest["chrome_url_overrides"];
        // The number beside each key is the page kind stored in the record; an override the
        // manifest lacks adds no page.
        for (const auto& [key, kind] : {std::pair{"newtab", 3}, std::pair{"bookmarks", 4}, std::pair{"history", 5}})
            if (auto page = extensions_text(overrides, key); !page.empty()) pages_.push_back({base + page, name_, kind});
    }
    if (auto page = extensions_text(manifest, "devtools_page"); !page.empty()) pages_.push_back({base + page, name_, 7});
    if (manifest.contains("side_panel") && manifest["side_panel"].is_object())
        if (auto page = extensions_text(manifest["side_panel"], "default_path"); !page.empty())
            pages_.push_back({base + page, name_, 8});
}

// Prefers scaling down: the smallest icon of at least the asked size, else the largest. With 16,
// 32 and 128 present, 24 gives 32 and 200 gives 128. The empty check must come first, since
// std::prev needs an element to step back to.
std::string ChromiumExtension::action_icon_file(int pixels) const {
    if (action_icons_.empty()) return {};
    auto it = action_icons_.lower_bound(pixels);
    return it == action_icons_.end() ? std::prev(it)->second : it->second;
}

// ---- the manager ----

bool ChromiumExtensionManager::live(const Profile& profile) {
    // The record does not own its process, so it can outlast it. A process that has ended but is
    // still referenced elsewhere counts as not live too.
    auto process = profile.process.lock();
    return process && !process->ended;
}

// Compares addresses only and does not dereference the key, so a callback may pass that of a
// process already gone. The returned pointer must not be kept across attach or detach, which
// change the container; that is why callbacks capture the key.
ChromiumExtensionManager::Profile* ChromiumExtensionManager::profile_of(const ChromiumProcess* process) {
    for (auto& profile : profiles_)
        if (profile.key == process) return &profile;
    return nullptr;
}

// Profiles are searched in the order they were attached and ended ones are skipped. When two live
// profiles hold the same id, the first attached is the one acted on.
ChromiumExtensionManager::Profile* ChromiumExtensionManager::profile_with(std::string_view id) {
    for (auto& profile : profiles_)
        if (profile.extensions.contains(std::string(id)) && live(profile)) return &profile;
    return nullptr;
}

void ChromiumExtensionManager::attach(const std::shared_ptr<ChromiumProcess>& process) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::attach");
    // Without a helper there is neither a registry nor events to read, so no record is made. Later
    // code can therefore count on a profile's process having had a helper when it was attached.
    if (!process->helper) return;
    profiles_.push_back({.process = process, .key = process.get()});
    Ref<ChromiumExtensionManager> self(this);
    const ChromiumProcess* key = process.get();
    // Listening starts before the registry is read, so a change during the read is still heard.
    // The listener captures the bare address and not the shared_ptr, so it does not prolong the
    // process's life.
    process->helper->listen([self, key](const Json& event) { self->on_event(key, event); });
    read_registry(key, [self] { self->flush_ready(); });
}

void ChromiumExtensionManager::detach(const ChromiumProcess* process) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::detach");
    std::erase_if(profiles_, [process](const Profile& p) { return p.key == process; });
    // The record just removed may have been the last unread one holding up the waiters, so they
    // are checked again.
    flush_ready();
}

// Each early exit calls then as the full read does, so a process that goes away midway does not
// leave when_ready callers waiting. The two requests are chained because make_extension needs the
// unpacked folders before it builds the entries.
void ChromiumExtensionManager::read_registry(const ChromiumProcess* key, std::function<void()> then) {
    auto* profile = profile_of(key);
    auto process = profile ? profile->process.lock() : nullptr;
    if (!process || !process->helper) return then();
    Ref<ChromiumExtensionManager> self(this);
    // The folders of unpacked extensions first (only the pipe's domain knows them), then the registry.
    process->send("Extensions.getExtensions", Json::object(), "", [self, key, then](const Json& result, const Json*) {
        // Looked up afresh: the answer comes later, when the profile may have been detached.
        auto* profile = self->profile_of(key);
        auto process = profile ? profile->process.lock() : nullptr;
        if (!process) return then();
        for (const auto& e : result.value("extensions", Json::array()))
            if (e.is_object()) profile->unpacked[extensions_text(e, "id")] = extensions_text(e, "path");
        process->helper->call("extensions", Json::array(), [self, key, then](Result<Json> list) {
            auto* profile = self->profile_of(key);
            if (!profile) return then();
            if (!list || !list->is_array()) {
                log::warn("[engine] the extension registry was not read: {}",
                          list ? std::string("no list") : list.error().render());
            } else {
                // Cleared only once a valid list is in hand, so a failed read keeps what events
                // have stored and a good one drops entries Chromium no longer reports.
                profile->extensions.clear();
                // The engine's own helper extension is left out, which hides it from visit_all and
                // makes lookups by its id fail.
                for (const auto& info : *list)
                    if (info.is_object() && extensions_text(info, "id") != kHelperExtensionId)
                        profile->extensions[extensions_text(info, "id")] = self->make_extension(*profile, info);
            }
            // Set after a failed read as well; otherwise flush_ready would stop at this profile as
            // long as it is live.
            profile->read = true;
            then();
        });
    });
}

// Chooses the folder the manifest is read from: the path recorded for an unpacked extension, else
// the place Chromium installs to.
Ref<ChromiumExtension> ChromiumExtensionManager::make_extension(Profile& profile, const Json& info) const {
    const auto id = extensions_text(info, "id");
    fs::path folder;
    if (auto it = profile.unpacked.find(id); it != profile.unpacked.end()) {
        folder = it->second;
    } else if (auto process = profile.process.lock()) {
        // An installed one lives in the profile's folder, under its id and version.
        for (const auto& arg : process->argv)
            if (arg.starts_with("--user-data-dir="))
                folder = fs::path(arg.substr(16)) / "Default" / "Extensions" / id / (extensions_text(info, "version") + "_0");
        std::error_code ec;
        // A folder that does not exist becomes an empty path, and the extension is then built from
        // info alone.
        if (!fs::is_directory(folder, ec)) folder.clear();
    }
    return make_ref<ChromiumExtension>(info, std::move(folder));
}

// One live profile still unread holds back all waiters, while ended ones are passed over. The list
// is swapped out before the calls, so a waiter that calls when_ready again adds to a fresh list
// and not to the one being walked.
void ChromiumExtensionManager::flush_ready() {
    for (const auto& profile : profiles_) {
        if (!live(profile)) continue;
        if (!profile.read) return;
    }
    // No profile runs yet: nothing to wait for (the listing then answers that it read nothing).
    for (auto& ready : std::exchange(ready_waiters_, {})) ready();
}

// The callback may run before this returns, if nothing is left to read. It runs once, as flushing
// empties the list.
void ChromiumExtensionManager::when_ready(std::function<void()> ready) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::when_ready");
    ready_waiters_.push_back(std::move(ready));
    flush_ready();
}

// Returns 0 when no live profile has been read and 1 otherwise, even if there was nothing to visit
// or the visitor stopped early.
int ChromiumExtensionManager::visit_all(Ref<ExtensionVisitor> visitor) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::visit_all");
    std::map<std::string, Ref<ChromiumExtension>> all;
    bool read = false;
    for (const auto& profile : profiles_) {
        if (!live(profile) || !profile.read) continue;
        read = true;
        // try_emplace keeps the first entry for an id, so the earliest attached profile wins, as
        // in profile_with. The map also gives the visitor a fixed order by id.
        for (const auto& [id, extension] : profile.extensions) all.try_emplace(id, extension);
    }
    if (!read) return 0;
    // Walks a local map that holds its own references, so changes to the profiles during a visit
    // do not disturb the loop.
    for (const auto& [id, extension] : all)
        if (!visitor->visit(Ref<Extension>(extension))) break;
    return 1;
}

Ref<Extension> ChromiumExtensionManager::extension(std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::extension");
    auto* profile = profile_with(id);
    if (!profile) return {};
    // The subscript cannot insert an empty entry here, since profile_with has just found the id in
    // this map.
    return Ref<Extension>(profile->extensions[std::string(id)]);
}

// Only an id that no live profile holds is reported to the caller; a later failure reaches the log
// alone.
int ChromiumExtensionManager::set_enabled(std::string_view id, bool enabled) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::set_enabled");
    if (!profile_with(id)) return kStatusUnknownId;
    // Answered before Chromium did it: only the waiting form tells its outcome.
    set_enabled_then(id, enabled, [id = std::string(id)](int status) {
        if (status != kStatusSuccess) log::warn("[engine] enabling or disabling {} failed with status {}", id, status);
    });
    return kStatusSuccess;
}

// done is called at once for an id that cannot be acted on, otherwise when the helper answers. The
// mirrored entry is left as it is; the helper's "enabled" or "disabled" event replaces it in
// on_event.
void ChromiumExtensionManager::set_enabled_then(std::string_view id, bool enabled, std::function<void(int)> done) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::set_enabled_then");
    auto* profile = profile_with(id);
    auto process = profile ? profile->process.lock() : nullptr;
    // The helper carries this very call, so it must not be switched off through it. It is also
    // kept out of the mirror, which makes this a second guard.
    if (!process || id == kHelperExtensionId) return done(kStatusUnknownId);
    process->helper->call("setEnabled", {std::string(id), enabled}, [id = std::string(id), done](Result<Json> answer) {
        if (!answer) log::warn("[engine] chrome.management.setEnabled({}) failed: {}", id, answer.error().render());
        done(answer ? kStatusSuccess : kStatusInternalError);
    });
}

int ChromiumExtensionManager::uninstall(std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::uninstall");
    if (!profile_with(id)) return kStatusUnknownId;
    uninstall_then(id, [id = std::string(id)](int status) {
        if (status != kStatusSuccess) log::warn("[engine] uninstalling {} failed with status {}", id, status);
    });
    return kStatusSuccess;
}

// Success means that Chromium accepted the removal. The entry leaves the mirror when the
// "uninstalled" event arrives, which is also when observers hear of it.
void ChromiumExtensionManager::uninstall_then(std::string_view id, std::function<void(int)> done) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::uninstall_then");
    auto* profile = profile_with(id);
    auto process = profile ? profile->process.lock() : nullptr;
    if (!process || id == kHelperExtensionId) return done(kStatusUnknownId);
    // The pipe's domain removes the unpacked extensions it loaded; chrome.management would show
    // its confirmation for any other, which nobody can answer here, so those are refused.
    process->send("Extensions.uninstall", {{"id", std::string(id)}}, "",
                  [id = std::string(id), done](const Json&, const Json* error) {
                      if (error) log::warn("[engine] Extensions.uninstall({}) failed: {}", id, error->value("message", ""));
                      done(error ? kStatusInternalError : kStatusSuccess);
                  });
}

Ref<Registration> ChromiumExtensionManager::add_observer(Ref<ExtensionObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::add_observer");
    auto alive = std::make_shared<bool>(true);
    // observers_ and observer_alive_ are matched by index, so an entry must go into both together.
    observers_.push_back(std::move(observer));
    observer_alive_.push_back(alive);
    // Moved and not copied: another strong reference left behind would keep the observer notified
    // after its registration is gone.
    return make_ref<ObserverRegistration>(std::move(alive));
}

// Walks by index and rereads the size, so an observer may add another while being told. The flag
// is tested just before each call, so a registration dropped by an earlier observer takes effect
// within the same round.
template <class Each>
void ChromiumExtensionManager::each_observer(Each each) {
    for (std::size_t i = 0; i < observers_.size(); ++i)
        if (!observer_alive_[i].expired()) each(*observers_[i]);
}

// Sorts the helper's events by kind. Audio, tab and uninstall events carry their own fields and
// must be handled first, because the rest of the method requires an "extension" object.
void ChromiumExtensionManager::on_event(const ChromiumProcess* key, const Json& event) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::on_event");
    auto* profile = profile_of(key);
    if (!profile || !event.is_object()) return;
    const auto kind = extensions_text(event, "kind");
    if (kind == "audio") {
        return audio_changed(*profile, extensions_text(event, "target"),
                             {.audible = event.value("audible", false), .muted = event.value("muted", false)});
    }
    if (kind == "tab") return tab_opened(*profile, event);
    if (kind == "uninstalled") {
        const auto id = extensions_text(event, "id");
        auto it = profile->extensions.find(id);
        // Taken before the erase, so observers still receive the object while a lookup in this
        // profile no longer finds it. For an id that was not mirrored they get an empty reference.
        Ref<Extension> gone = it != profile->extensions.end() ? Ref<Extension>(it->second) : Ref<Extension>();
        if (it != profile->extensions.end()) profile->extensions.erase(it);
        return each_observer([&](ExtensionObserver& o) { o.on_extension_uninstalled(gone); });
    }
    if (!event.contains("extension") || !event["extension"].is_object()) return;
    const auto& info = event["extension"];
    const auto id = extensions_text(info, "id");
    if (id.empty() || id == kHelperExtensionId) return;
    // Noted before tell stores the entry, after which the id would always be present. It lets
    // observers tell a first installation from one over an extension already mirrored.
    const bool known = profile->extensions.contains(id);
    // A new unpacked extension's folder is asked of the pipe's domain before it is told.
    Ref<ChromiumExtensionManager> self(this);
    // Builds a new object from the event's info, so a reference handed out earlier keeps its old
    // values. It may run now or after an answer from the pipe, hence the new lookup of the
    // profile.
    auto tell = [self, key, kind, info, id, known] {
        auto* profile = self->profile_of(key);
        if (!profile) return;
        auto extension = self->make_extension(*profile, info);
        // Stored before observers are told, so one that asks the manager for this id gets the new
        // state.
        profile->extensions[id] = extension;
        self->each_observer([&](ExtensionObserver& o) {
            if (kind == "installed") o.on_extension_installed(Ref<Extension>(extension), known);
            else if (kind == "enabled") o.on_extension_enabled(Ref<Extension>(extension));
            else if (kind == "disabled") o.on_extension_disabled(Ref<Extension>(extension));
        });
    };
    auto process = profile->process.lock();
    if (!process || profile->unpacked.contains(id)) return tell();
    process->send("Extensions.getExtensions", Json::object(), "", [self, key, tell](const Json& result, const Json*) {
        if (auto* profile = self->profile_of(key))
            for (const auto& e : result.value("extensions", Json::array()))
                if (e.is_object()) profile->unpacked[extensions_text(e, "id")] = extensions_text(e, "path");
        // Runs even when the answer did not list the id; make_extension then tries the installed
        // folder.
        tell();
    });
}

// Asks Chromium to load the folder and hands done the resulting id. It builds no extension object:
// that happens when the "installed" event reaches on_event. A refusal goes to the observers first
// and then to done.
void ChromiumExtensionManager::load_unpacked(const std::shared_ptr<ChromiumProcess>& process, fs::path folder,
                                             std::function<void(Result<std::string>)> done) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::load_unpacked");
    Ref<ChromiumExtensionManager> self(this);
    process->send("Extensions.loadUnpacked", {{"path", folder.string()}}, "",
                  [self, key = process.get(), folder, done](const Json& result, const Json* error) {
                      if (error) {
                          const auto text = error->value("message", std::string("the engine refused the extension"));
                          self->each_observer([&](ExtensionObserver& o) {
                              o.on_extension_load_error(folder.string(), text, error->value("code", 0));
                          });
                          return done(fail(text));
                      }
                      const auto id = extensions_text(result, "id");
                      // Remembering the folder lets later events for this id be told at once,
                      // without asking for the folders again.
                      if (auto* profile = self->profile_of(key)) profile->unpacked[id] = folder.string();
                      done(id);
                  });
}

// ---- toolbar actions and popups ----

std::optional<std::string> ChromiumExtensionManager::action_icon_png(Ref<Browser>, std::string_view id, float scale) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::action_icon_png");
    // Holds the reference while the raw pointer from the cast is in use.
    auto found = extension(id);
    auto* extension = dynamic_cast<ChromiumExtension*>(found.get());
    if (!extension) return std::nullopt;
    // The icon is 16 pixels at scale 1, so scale 2 asks for 32 and 1.5 for 24; the cast cuts
    // fractions, making 1.1 ask for 17.
    const auto file = extension->action_icon_file(static_cast<int>(16 * scale));
    if (file.empty()) return std::nullopt;
    auto bytes = extensions_read_file(file);
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt; // only PNG icons are handed on
    return bytes;
}

bool ChromiumExtensionManager::has_action_icon(Ref<Browser> browser, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::has_action_icon");
    auto found = extension(id);
    auto* extension = dynamic_cast<ChromiumExtension*>(found.get());
    (void)browser;
    // Looks only for a collected icon file; reading it and testing its format is left to
    // action_icon_png.
    return extension && !extension->action_icon_file(16).empty();
}

std::optional<ActionBadge> ChromiumExtensionManager::action_badge(Ref<Browser> browser, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::action_badge");
    // Another extension's badge is its own (chrome.action answers only to it); the audio state's is ours.
    if (id != kAudioStateExtensionId) return std::nullopt;
    auto* chromium = dynamic_cast<ChromiumBrowser*>(browser.get());
    if (!chromium) return std::nullopt;
    const auto state = audio(*chromium);
    if (!state) return std::nullopt;
    // Audible gives "A", muted "M" and both "AM". A tab reported as neither has a badge with empty
    // text, while one with no report has no badge.
    return ActionBadge{.text = std::string(state->audible ? "A" : "") + (state->muted ? "M" : "")};
}

int ChromiumExtensionManager::click_action(Ref<Browser> browser, std::string_view id, ActionRect rect) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::click_action");
    // An action without a popup is the extension's own click event, which only Chromium's toolbar sends.
    return open_action_popup(std::move(browser), id, rect) ? 1 : 0;
}

// Returns 1 once the request is sent, before the popup exists; what fails later does not reach the
// caller. The popup is made in steps: create a background target, claim its session, wrap it in a
// browser, offer its view to the opener's client, then run it.
int ChromiumExtensionManager::open_action_popup(Ref<Browser> browser, std::string_view id, ActionRect) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::open_action_popup");
    auto* opener = dynamic_cast<ChromiumBrowser*>(browser.get());
    auto found = extension(id);
    auto* extension = dynamic_cast<ChromiumExtension*>(found.get());
    if (!opener || opener->closing() || !extension || !extension->enabled() || extension->popup().empty()) return 0;
    auto client = opener->client();
    auto process = opener->process();
    if (!client || !process || process->ended) return 0;
    const auto url = fmt::format("chrome-extension://{}/{}", extension->identifier(), extension->popup());
    Ref<ChromiumExtensionManager> self(this);
    // Keeps the opener alive through both asynchronous steps, which may finish after the caller
    // has let go of it.
    Ref<ChromiumBrowser> keep_opener(opener);
    process->send("Target.createTarget", {{"url", url}, {"background", true}}, "",
                  [self, process, client, keep_opener, url, ext = extension->identifier()](const Json& created, const Json* error) {
                      if (error) {
                          log::warn("[engine] the popup of {} did not open: {}", ext, error->value("message", ""));
                          return;
                      }
                      const auto target = created.value("targetId", "");
                      process->claim_session(target, [self, process, client, keep_opener, target, url, ext](std::string session) {
                          auto engine = process->impl.lock();
                          // An empty session means the target could not be claimed, and without
                          // the engine there is no browser id to give out.
                          if (session.empty() || !engine) return;
                          Ref<ChromiumBrowser> popup(new ChromiumBrowser(process, client, engine->next_browser_id++));
                          popup->adopt_popup(target, session, url);
                          Ref<ChromiumView> view(new ChromiumView(popup));
                          view->created_ = true;
                          // The opener may have started closing since the request, and it is
                          // tested first so that its client is not offered a view then. If the
                          // client declines, the page is closed, as nothing would show it.
                          if (keep_opener->closing() ||
                              !client->on_popup_browser_view_created(Ref<Browser>(keep_opener), Ref<BrowserView>(view))) {
                              popup->close();
                              return;
                          }
                          // Recorded before it runs, so close_action_popup can find it from the
                          // start.
                          self->popups_.push_back({.extension = ext, .opener = Ref<Browser>(keep_opener), .popup = Ref<Browser>(popup)});
                          popup->run_popup();
                      });
                  });
    return 1;
}

// Counts only popups that were still open. One that was already closing is dropped from the list
// without being counted or reported to the shell.
int ChromiumExtensionManager::close_action_popup(Ref<Browser> browser, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::close_action_popup");
    int closed = 0;
    for (auto it = popups_.begin(); it != popups_.end();) {
        if (it->opener.get() != browser.get() || it->extension != id) {
            ++it;
            continue;
        }
        // Moved out before its entry is erased, so its references last through the close and the
        // shell's notice.
        auto popup = std::move(*it);
        it = popups_.erase(it);
        auto* page = static_cast<ChromiumBrowser*>(popup.popup.get());
        // Must be read before close(), which would make an open popup look like one that had
        // closed by itself.
        const bool open = !page->closing();
        page->close();
        if (!open) continue;
        ++closed;
        if (shell_) shell_->on_extension_action_popup_closed(extension(popup.extension), popup.opener);
    }
    return closed;
}

int ChromiumExtensionManager::close_all_action_popups(Ref<Browser> browser) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::close_all_action_popups");
    // The ids are copied first because close_action_popup erases from popups_. For two popups of
    // one extension the first call closes both and returns 2, the repeated id adds 0, and the sum
    // stays right.
    std::vector<std::string> ids;
    for (const auto& popup : popups_)
        if (popup.opener.get() == browser.get()) ids.push_back(popup.extension);
    int closed = 0;
    for (const auto& id : ids) closed += close_action_popup(browser, id);
    return closed;
}

// ---- tabs extensions open ----

void ChromiumExtensionManager::tab_opened(Profile& profile, const Json& event) {
    // Hands a page that Chromium opened on an extension's behalf to the shell as a request for a
    // tab, and closes the original.
    auto process = profile.process.lock();
    if (!process) return;
    const auto target = extensions_text(event, "target");
    // Only a page nobody claimed is an extension's: the program's own pages, popups and hidden
    // targets are claimed when they are made.
    auto held = process->unclaimed_sessions.find(target);
    // The target must be waiting unclaimed and must not already belong to one of the program's
    // browsers; otherwise closing it below would take away a page in use.
    if (held == process->unclaimed_sessions.end() || process->by_target.contains(target)) return;
    const auto url = extensions_text(event, "url");
    // Only web pages and pages of extensions other than the helper are passed on. For the rest,
    // such as about:blank, the target stays open and unclaimed.
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("chrome-extension://")) ||
        url.starts_with(fmt::format("chrome-extension://{}/", kHelperExtensionId)))
        return;
    // The workspace opens it as a tab of its own; the engine's page goes.
    process->unclaimed_sessions.erase(held);
    process->send("Target.closeTarget", {{"targetId", target}}, "");
    Ref<Browser> source;
    // The opener is matched by target; one that is not among the program's browsers leaves the
    // source empty.
    if (auto opener = process->by_target.find(extensions_text(event, "opener")); opener != process->by_target.end())
        source = Ref<Browser>(opener->second);
    Ref<Extension> extension;
    if (url.starts_with("chrome-extension://")) extension = this->extension(url.substr(19, 32));
    if (shell_) shell_->on_extension_open_tab(extension, source, url, 0, event.value("active", false) ? 1 : 0, 0);
    else log::warn("[engine] an extension opened {} with no shell handler to ask", url);
}

// ---- sound ----

void ChromiumExtensionManager::audio_changed(Profile& profile, const std::string& target, TabAudio state) {
    auto process = profile.process.lock();
    if (!process) return;
    auto it = process->by_target.find(target);
    if (it == process->by_target.end()) return; // not a tab of the program's: nobody asks
    // Stored before the shell is told, because the shell may answer by calling action_badge, which
    // reads this state.
    profile.audio[target] = state;
    Ref<ChromiumBrowser> browser = it->second;
    browser->muted = state.muted;
    if (shell_) shell_->on_extension_action_updated(make_ref<AudioStateExtension>(), Ref<Browser>(browser));
}

// Changes nothing locally. The new state is taken from the helper's answer, so a request that
// fails leaves the recorded state as it was.
void ChromiumExtensionManager::set_muted(ChromiumBrowser& browser, bool muted) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::set_muted");
    auto process = browser.process();
    auto* profile = profile_of(process.get());
    // A missing process matches no profile, and the short circuit then keeps process->helper from
    // being reached.
    if (!profile || !process->helper || browser.target().empty()) {
        log::warn("[engine] a tab cannot be muted: the engine has no helper for its profile");
        return;
    }
    Ref<ChromiumExtensionManager> self(this);
    const ChromiumProcess* key = process.get();
    // The target is copied into the callback, since the browser may be gone when the answer comes.
    // In that case audio_changed no longer finds the target and drops the state.
    process->helper->call("mute", {browser.target(), muted}, [self, key, target = browser.target()](Result<Json> answer) {
        if (!answer || !answer->is_object()) {
            log::warn("[engine] the tab was not muted: {}", answer ? std::string("no such tab") : answer.error().render());
            return;
        }
        if (auto* profile = self->profile_of(key))
            self->audio_changed(*profile, target, {.audible = answer->value("audible", false), .muted = answer->value("muted", false)});
    });
}

void ChromiumExtensionManager::tab_closed(const ChromiumBrowser& browser) {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::tab_closed");
    // Removes the tab's sound state, which would otherwise stay in the profile until it is
    // detached.
    if (auto* profile = profile_of(browser.process().get())) profile->audio.erase(browser.target());
}

// An empty result means that nothing was reported for this tab, which differs from a report of
// silent and unmuted.
std::optional<TabAudio> ChromiumExtensionManager::audio(const ChromiumBrowser& browser) const {
    main_thread_.assert_on_owner_or_bind("ChromiumExtensionManager::audio");
    for (const auto& profile : profiles_) {
        if (profile.key != browser.process().get()) continue;
        if (auto it = profile.audio.find(browser.target()); it != profile.audio.end()) return it->second;
    }
    return std::nullopt;
}

void ChromiumHost::set_audio_muted(bool muted) {
    auto& process = browser_->process();
    // Each link may be absent: the process, the engine it points back to weakly, and its extension
    // manager. Without one of them the request is dropped. The locked engine stays referenced
    // until the call returns.
    if (auto engine = process ? process->impl.lock() : nullptr; engine && engine->extensions)
        engine->extensions->set_muted(*browser_, muted);
}

} // namespace merivane::platform::engine::chromium
