/*
 * Turns the engine's extension events into log lines, updates of the shared list cache and events
 * for the pages. Registration hands the engine an observer that holds the extension state weakly,
 * and that state keeps the registration in turn. Each install, uninstall, enable or disable
 * callback first builds a record, then logs it, changes the cache and emits, in that order. A load
 * error has no record and leaves the cache alone.
 */
#include "support/log.hpp"

#include <fmt/format.h>

#include "plugins/browser/extensions/manager.hpp"
#include "support/quote.hpp"

namespace merivane::browser::extensions {

namespace engine = platform::engine;

namespace {

std::string observer_debug_text(const std::optional<std::string>& text) { return text ? quote::plain(*text) : "None"; }

// Joins the names for the log: reasons UserAction and Corrupted give "[UserAction, Corrupted]", an
// empty list gives "[]".
std::string observer_reasons_text(const std::vector<types::ExtensionDisableReason>& reasons) {
    // Indexed by the enum's numeric value, so the order here must match
    // types::ExtensionDisableReason.
    static constexpr std::string_view names[] = {"UserAction", "BlockedByPolicy", "Corrupted",
                                                 "PermissionsIncrease", "ExternalExtension", "Other"};
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) out += ", ";
        out += names[static_cast<int>(reasons[i])];
    }
    return out + "]";
}

// Codes 1 to 4 are cast straight to the enum, so its values must keep the engine's numbering; 0, 5
// or a negative code becomes Unknown.
types::ExtensionLoadError observer_load_error(int code) {
    return code >= 1 && code <= 4 ? static_cast<types::ExtensionLoadError>(code) : types::ExtensionLoadError::Unknown;
}

class ExtensionEventsObserver final : public engine::ExtensionObserver {
public:
    explicit ExtensionEventsObserver(std::weak_ptr<Extensions> extensions) : extensions_(std::move(extensions)) {}

    void on_extension_installed(engine::Ref<engine::Extension> extension, bool is_update) override {
        auto info = record(extension, "on_extension_installed");
        if (!info) return;
        log::info("[extensions] installed: id={} name={} version={} is_update={}", info->id, info->name,
                  info->version, is_update);
        // The cache changes before the event goes out, so a page that asks for the list in
        // response is not answered from the entry as it was before.
        if (auto owner = extensions_.lock()) owner->list_cache().upsert(*info);
        if (auto host = host_of(extensions_)) host->emit_installed(*info, is_update);
    }
    void on_extension_uninstalled(engine::Ref<engine::Extension> extension) override {
        auto info = record(extension, "on_extension_uninstalled");
        if (!info) return;
        log::info("[extensions] uninstalled: id={} name={} version={}", info->id, info->name, info->version);
        // Removal goes by id alone; the record built beforehand still supplies the event's data.
        if (auto owner = extensions_.lock()) owner->list_cache().remove(info->id);
        if (auto host = host_of(extensions_)) host->emit_uninstalled(*info);
    }
    void on_extension_enabled(engine::Ref<engine::Extension> extension) override {
        auto info = record(extension, "on_extension_enabled");
        if (!info) return;
        log::info("[extensions] enabled: id={} name={}", info->id, info->name);
        if (auto owner = extensions_.lock()) owner->list_cache().upsert(*info);
        if (auto host = host_of(extensions_)) host->emit_enabled(*info);
    }
    void on_extension_disabled(engine::Ref<engine::Extension> extension) override {
        auto info = record(extension, "on_extension_disabled");
        if (!info) return;
        log::info("[extensions] disabled: id={} name={} disable_reasons={}", info->id, info->name,
                  observer_reasons_text(info->disable_reasons));
        if (auto owner = extensions_.lock()) owner->list_cache().upsert(*info);
        if (auto host = host_of(extensions_)) host->emit_disabled(*info);
    }
    void on_extension_load_error(std::optional<std::string> path, std::optional<std::string> error,
                                 int code) override {
        // Logs the raw code, since the event carries only the mapped value, and reads both strings
        // before they are moved into the event below.
        log::info("[extensions] load_error: path={} reason={} error={}", observer_debug_text(path), code,
                  observer_debug_text(error));
        if (auto host = host_of(extensions_))
            host->emit_load_error({std::move(path), std::move(error), observer_load_error(code)});
    }

private:
    // Nothing for a null extension, which ends the callback before any log line, cache change or
    // event. Once the extension state is gone the plain record is used, so the callback can still
    // log while its cache and event steps are skipped.
    std::optional<types::ExtensionInfo> record(const engine::Ref<engine::Extension>& extension,
                                               std::string_view callback) const {
        if (!extension) {
            log::error("[extensions] {}: missing extension argument", callback);
            return std::nullopt;
        }
        auto host = host_of(extensions_);
        return host ? extension_info_from_cef(*host, *extension) : extension_record(*extension);
    }
    // Weak because the extension state keeps this observer's registration; a strong pointer here
    // could make the two keep each other alive.
    std::weak_ptr<Extensions> extensions_;
};

} // namespace

// A null manager or a refused registration only logs a warning and returns, so startup goes on
// without these events.
void register_observer(const std::shared_ptr<Extensions>& extensions, engine::Ref<engine::ExtensionManager> manager) {
    if (!manager) {
        log::warn("[extensions] register_observer: extension_manager_get_global returned None");
        return;
    }
    auto registration = manager->add_observer(engine::make_ref<ExtensionEventsObserver>(extensions));
    if (!registration) {
        log::warn("[extensions] register_observer: add_observer returned None");
        return;
    }
    // Kept while the extension state lives: the observer is never removed before.
    extensions->keep(std::move(registration));
}

} // namespace merivane::browser::extensions
