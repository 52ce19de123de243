/*
 * Runs the program's extension operations against the engine's extension manager on the main
 * thread. A caller on another thread blocks until the posted work answers: call_on_main serves
 * calls that return their result directly, await_on_main those the engine may answer later through
 * a reply. Where an operation takes an extension id, its form is checked before the manager is
 * asked, and tab ids are turned into browsers through the host. Failures end as empty, false or
 * error values plus a log line, not as exceptions of this code. Listing goes through a cache that
 * is filled only from a completed read.
 */
#include "plugins/browser/extensions/manager.hpp"

#include "support/log.hpp"

#include <fmt/format.h>
#include <mutex>

#include "plugins/browser/extensions/audio_state.hpp"
#include "plugins/browser/extensions/list_cache.hpp"
#include "support/json/wire.hpp"
#include "support/threads/post_and_wait.hpp"
#include "support/quote.hpp"
#include "support/base64.hpp"

namespace merivane::browser::extensions {

namespace engine = platform::engine;
namespace fs = std::filesystem;
using types::ExtensionOpStatus;

namespace {

engine::Ref<engine::ExtensionManager> extension_manager_of(const ExtensionHost& host) {
    return host.manager();
}

// Hands a task to the host's main thread; refuses without one.
auto main_poster(const ExtensionHost& host) {
    // The poster refers to the host without owning it, so it must not be kept beyond the call it
    // is passed to.
    return [&host](MainTask task) { return host.run_on_main(std::move(task)); };
}

// Runs `work` on the main thread and waits for its answer; `fallback` when the post is refused or
// the work is dropped unrun.
template <class R, class Work>
R call_on_main(const ExtensionHost& host, Work work, R fallback) {
    // On the main thread the work runs in place, since posting it and waiting would block the very
    // thread that has to run it.
    if (host.on_main()) return work();
    return threads::post_and_wait(main_poster(host), std::move(work)).value_or(std::move(fallback));
}

// Runs `work` on the main thread with a one-shot reply, which the engine may call later there, and
// waits for it; `fallback` when the post is refused or the reply goes unanswered. On the main thread
// itself nothing may wait: `now` answers there.
template <class R, class Work, class Now>
R await_on_main(const ExtensionHost& host, Work work, Now now, R fallback) {
    if (host.on_main()) return now();
    return threads::post_and_await<R>(main_poster(host), std::move(work)).value_or(std::move(fallback));
}

engine::Ref<engine::Browser> lookup_browser(const ExtensionHost& host, std::string_view id) {
    return host.tab_browser(id);
}

// A browser reference taken off the main thread goes back there to be released.
void release_on_main(const ExtensionHost& host, engine::Ref<engine::Browser> browser) {
    // On the main thread nothing needs posting: the parameter gives up its reference there when
    // the call ends.
    if (!browser || host.on_main()) return;
    host.run_on_main([browser = std::move(browser)]() mutable { browser.reset(); });
}

// Main thread.
void close_popups_for_tab(const ExtensionHost& host, engine::Ref<engine::Browser> browser) {
    auto manager = extension_manager_of(host);
    if (!manager) {
        log::warn("[extensions] close_all_popups_for_tab: extension_manager_get_global returned None");
        return;
    }
    // The popups are closed by the argument of this log call, so removing the line, or making it
    // conditional, would leave them open.
    log::debug("[extensions] close_all_popups_for_tab: closed {} popup(s)", manager->close_all_action_popups(browser));
}

// Gathers one record per extension during a visit_all. The mutex guards the list alone, so adding
// and taking may come from different threads.
class ExtensionListVisitor final : public engine::ExtensionVisitor {
public:
    explicit ExtensionListVisitor(std::shared_ptr<const ExtensionHost> host) : host_(std::move(host)) {}
    bool visit(engine::Ref<engine::Extension> extension) override {
        // A null entry is skipped with the same answer as a stored one, so the manager sees no
        // difference between them.
        if (!extension) return true;
        // Built before the lock is taken, because it touches the file system to resolve the icon.
        auto info = extension_info_from_cef(*host_, *extension);
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(info));
        return true;
    }
    std::vector<types::ExtensionInfo> take() {
        std::lock_guard lock(mutex_);
        // Hands the list over without copying it, which leaves the visitor empty; a second take
        // gives an empty list.
        return std::move(list_);
    }

private:
    std::shared_ptr<const ExtensionHost> host_;
    std::mutex mutex_;
    std::vector<types::ExtensionInfo> list_;
};

std::optional<std::string> empty_as_null(std::string text) {
    // The optional fields of a record treat empty text as absent, so readers test for a value and
    // need no check for an empty string.
    if (text.empty()) return std::nullopt;
    return text;
}

types::ExtensionPageKind page_kind(int code) {
    // Codes 1 to 8 are cast straight to the enumerator of that number; others, such as 0 or 9,
    // become Unknown. The range has to follow the enum's numbering.
    return code >= 1 && code <= 8 ? static_cast<types::ExtensionPageKind>(code) : types::ExtensionPageKind::Unknown;
}

ExtensionOpStatus op_status(int code) {
    // A status outside 0 to 4, such as -1 or 5, is answered as InternalError and not cast to a
    // value without a name.
    return code >= 0 && code <= 4 ? static_cast<ExtensionOpStatus>(code) : ExtensionOpStatus::InternalError;
}

// The icon enters the asset scope only as a regular file inside the extension's own folder.
void allow_icon(const ExtensionHost& host, const std::string& folder, const std::string& icon) {
    std::error_code ec;
    // Resolving links and dot segments comes first, because the comparison below works on the path
    // text alone: a link inside the folder that points elsewhere shows its real place. A missing
    // file fails here already.
    const auto canonical_icon = fs::canonical(icon, ec);
    if (ec) {
        log::warn("[extensions] failed to resolve icon {} in asset scope: {}", icon, ec.message());
        return;
    }
    const auto canonical_folder = fs::canonical(folder, ec);
    if (ec) {
        log::warn("[extensions] failed to resolve icon {} in asset scope: {}", icon, ec.message());
        return;
    }
    // With the folder /ext/a, the icon /ext/a/img/i.png gives img/i.png and passes, while
    // /ext/b/i.png gives ../b/i.png and is refused. An empty result means the two paths have no
    // relation that can be written.
    const auto relative = canonical_icon.lexically_relative(canonical_folder);
    if (relative.empty() || relative.native().starts_with("..") || !fs::is_regular_file(canonical_icon, ec)) {
        log::warn("[extensions] failed to resolve icon {} in asset scope: {}", icon,
                  "not a file inside the extension's folder");
        return;
    }
    if (auto allowed = host.allow_asset_file(canonical_icon); !allowed)
        log::warn("[extensions] failed to resolve icon {} in asset scope: {}", icon, allowed.error().render());
}

// A PNG's pixel size from its header; 0x0 for bytes that are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    // The 24 bytes are the 8-byte signature, the first chunk's 4-byte length and 4-byte type, then
    // width and height of 4 bytes each. With that many present, the reads at 16 and 20 stay in
    // bounds.
    if (png.size() < 24 || !png.starts_with(signature) || png.substr(12, 4) != "IHDR") return {0, 0};
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG numbers store the high byte first, so 00 00 01 00 reads as 256. The cast to unsigned
        // char keeps a byte above 0x7F from being widened as a negative number.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

} // namespace

// Chromium writes an extension id as 32 letters from a to p, one for each hexadecimal digit (0 is
// a, 15 is p). A shorter text, an uppercase letter or a q therefore fails. The functions below use
// this to turn away malformed ids without asking the engine.
bool is_valid_extension_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (c < 'a' || c > 'p') return false;
    return true;
}

// Building the record this way has a side effect: its icon file is offered to the asset scope. A
// refused icon is only logged, and the record keeps its icon_path. Use extension_record where the
// scope must stay as it is.
types::ExtensionInfo extension_info_from_cef(const ExtensionHost& host, const engine::Extension& extension) {
    auto info = extension_record(extension);
    if (info.icon_path) allow_icon(host, info.path, *info.icon_path);
    return info;
}

types::ExtensionInfo extension_record(const engine::Extension& extension) {
    types::ExtensionInfo info;
    info.id = extension.identifier();
    info.name = extension.name();
    info.short_name = empty_as_null(extension.short_name());
    info.description = empty_as_null(extension.description());
    info.version = extension.version();
    info.path = extension.path();
    info.icon_path = empty_as_null(extension.icon_path());
    info.homepage_url = empty_as_null(extension.homepage_url());
    info.enabled = extension.enabled();
    const auto bits = extension.disable_reasons();
    // Each of the six low bits stands for one reason, and the enum value is the bit's index, not
    // its mask: 0b101 gives reasons 0 and 2, in that order. Higher bits are ignored, so a new
    // reason needs both an enumerator and a larger bound.
    for (int bit = 0; bit < 6; ++bit)
        if (bits & (1u << bit)) info.disable_reasons.push_back(static_cast<types::ExtensionDisableReason>(bit));
    for (const auto& page : extension.pages()) info.pages.push_back({page.url, page.title, page_kind(page.kind)});
    return info;
}

// The host is held by a shared pointer because the tasks posted below take a share of it and may
// run after this object has gone.
Extensions::Extensions(ExtensionHost host)
    : host_(std::make_shared<const ExtensionHost>(commands::whole_host(std::move(host)))),
      audio_states_(make_tab_audio_states()) {}

// Gives null once the extension state is gone, so callers must check. A host that is returned
// stays alive through its own pointer, even if the state ends right after.
std::shared_ptr<const ExtensionHost> host_of(const std::weak_ptr<const Extensions>& extensions) {
    if (auto owner = extensions.lock()) return owner->host();
    return nullptr;
}

void Extensions::keep(engine::Ref<engine::Registration> registration) {
    // Registrations may be added from several threads; storing the reference keeps each one alive
    // beyond the caller's own.
    std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(registration));
}

// Answers from the cache when it can. On a miss it has the manager visit its extensions on the
// main thread, and fills the cache if that read succeeded.
std::vector<types::ExtensionInfo> list_extensions(Extensions& extensions) {
    auto& cache = extensions.list_cache();
    if (auto cached = cache.get()) return std::move(*cached);
    std::lock_guard lock(extensions.list_lock());
    // Another caller may have filled the cache while this one waited for the lock. Asking again
    // lets callers that missed together share one visit.
    if (auto cached = cache.get()) return std::move(*cached);
    log::debug("[extensions] list_all: cache miss, dispatching visit_all to UI thread");
    auto host = extensions.host();
    // The list, and whether it is the manager's registry: a manager that has read none yet (its
    // engine runs no profile) answers 0, and such a list is not kept.
    using Listing = std::pair<std::vector<types::ExtensionInfo>, bool>;
    auto visit = [host]() -> Listing {
        auto manager = extension_manager_of(*host);
        if (!manager) {
            log::warn("[extensions] list_all: extension_manager_get_global returned None");
            return {{}, true};
        }
        auto visitor = engine::make_ref<ExtensionListVisitor>(host);
        const bool read = manager->visit_all(visitor) != 0;
        if (!read) log::warn("[extensions] list_all: visit_all returned 0");
        // The list is taken as soon as visit_all returns, so this relies on the visitor having
        // been called for each extension by then.
        return {visitor->take(), read};
    };
    // The manager may learn its registry after start: the first fill waits for it.
    auto [list, read] = await_on_main<Listing>(
        *host,
        [host, visit](auto reply) {
            auto manager = extension_manager_of(*host);
            // Without a manager there is nothing to call back later, so the reply is given here;
            // the caller is waiting for it.
            if (!manager) return reply(visit());
            manager->when_ready([visit, reply] { reply(visit()); });
        },
        visit, Listing{{}, false});
    // The fallback carries false as well, so a refused post or an unanswered request is not
    // remembered as an empty list. On the main thread the visit cannot wait for the registry, and
    // a listing that comes too early is likewise returned without being kept. The next call then
    // tries again.
    if (!read) return list;
    // The cache takes its argument by value, so it gets a copy and the list itself is still there
    // to return.
    cache.seed(list);
    log::debug("[extensions] list_all: seeded cache with {} extensions", list.size());
    return list;
}

// No value stands for several cases alike: a malformed id, no manager, an id the manager does not
// know, or a request that went unanswered.
std::optional<types::ExtensionInfo> get_extension(const Extensions& extensions, std::string_view id) {
    if (!is_valid_extension_id(id)) {
        log::debug("[extensions] get_one: found=false");
        return std::nullopt;
    }
    auto host = extensions.host();
    // Asks the manager and not the list cache, so the answer does not depend on a listing having
    // been made. Building the record offers the icon to the asset scope again.
    auto look = [host, id = std::string(id)]() -> std::optional<types::ExtensionInfo> {
        auto manager = extension_manager_of(*host);
        if (!manager) return std::nullopt;
        auto extension = manager->extension(id);
        if (!extension) return std::nullopt;
        return extension_info_from_cef(*host, *extension);
    };
    auto found = await_on_main<std::optional<types::ExtensionInfo>>(
        *host,
        [host, look](auto reply) {
            auto manager = extension_manager_of(*host);
            if (!manager) return reply(look());
            // The lookup waits until the manager is ready; asked earlier, it could miss an
            // extension that is installed. On the main thread the same lookup runs at once
            // instead.
            manager->when_ready([look, reply] { reply(look()); });
        },
        look, std::optional<types::ExtensionInfo>{});
    log::debug("[extensions] get_one: found={}", found.has_value());
    return found;
}

types::ExtensionOpStatus set_extension_enabled(const Extensions& extensions, std::string_view id, bool enabled) {
    if (!is_valid_extension_id(id)) return ExtensionOpStatus::UnknownId;
    auto host = extensions.host();
    // The first task serves callers on other threads and replies from the engine's completion
    // callback; the second serves the main thread, which must not wait, and uses the status the
    // direct call returns. The list cache is left alone here: it changes only through its own
    // seed, upsert and remove.
    return await_on_main<ExtensionOpStatus>(
        *host,
        [host, id = std::string(id), enabled](auto reply) {
            auto manager = extension_manager_of(*host);
            if (!manager) {
                log::warn("[extensions] set_enabled: extension_manager_get_global returned None");
                // Each path has to reply, this one too, or the waiting caller would not get the
                // status that names the cause.
                return reply(ExtensionOpStatus::NoRegistry);
            }
            manager->set_enabled_then(id, enabled, [reply](int status) { reply(op_status(status)); });
        },
        [host, id = std::string(id), enabled] {
            auto manager = extension_manager_of(*host);
            if (!manager) {
                log::warn("[extensions] set_enabled: extension_manager_get_global returned None");
                return ExtensionOpStatus::NoRegistry;
            }
            return op_status(manager->set_enabled(id, enabled));
        },
        ExtensionOpStatus::InternalError);
}

// Works in the same two ways as set_extension_enabled, with the same statuses for a malformed id,
// a missing manager and an unanswered request. Removing the cached record is not part of it.
types::ExtensionOpStatus uninstall_extension(const Extensions& extensions, std::string_view id) {
    if (!is_valid_extension_id(id)) return ExtensionOpStatus::UnknownId;
    auto host = extensions.host();
    return await_on_main<ExtensionOpStatus>(
        *host,
        [host, id = std::string(id)](auto reply) {
            auto manager = extension_manager_of(*host);
            if (!manager) {
                log::warn("[extensions] uninstall: extension_manager_get_global returned None");
                return reply(ExtensionOpStatus::NoRegistry);
            }
            manager->uninstall_then(id, [reply](int status) { reply(op_status(status)); });
        },
        [host, id = std::string(id)] {
            auto manager = extension_manager_of(*host);
            if (!manager) {
                log::warn("[extensions] uninstall: extension_manager_get_global returned None");
                return ExtensionOpStatus::NoRegistry;
            }
            return op_status(manager->uninstall(id));
        },
        ExtensionOpStatus::InternalError);
}

std::string badge_color_text(std::uint32_t argb) {
    // The engine's alpha is the top byte, while CSS wants it last and as a fraction: 0x80FF0000
    // becomes "rgba(255, 0, 0, 0.502)", since 128 / 255 rounds to 0.502.
    return fmt::format("rgba({}, {}, {}, {:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                       static_cast<double>((argb >> 24) & 0xFF) / 255.0);
}

types::ExtensionActionBadge resolve_badge(const engine::ActionBadge& badge) {
    // A value below 0x1000000 has an alpha byte of zero, so it would be invisible; opaque grey
    // takes its place. This must come before the text colour, which is chosen against the final
    // background.
    std::uint32_t background = badge.background_color < 0x1000000u ? 0xFF666666u : badge.background_color;
    std::uint32_t text = badge.text_color;
    if (text <= 0xFFFFFFu) {
        // A transparent text colour is replaced by white or black, whichever contrasts with the
        // background's weighted brightness. The default grey has 102 in each channel, so 102 / 255
        // = 0.4 and the text is white; on yellow, 0xFFFFFF00, the value is 0.886 and the text is
        // black.
        const float luminance = (0.299f * static_cast<float>((background >> 16) & 0xFF) +
                                 0.587f * static_cast<float>((background >> 8) & 0xFF) +
                                 0.114f * static_cast<float>(background & 0xFF)) /
                                255.0f;
        text = luminance < 0.5f ? 0xFFFFFFFFu : 0xFF000000u;
    }
    return {badge.text, badge_color_text(text), badge_color_text(background)};
}

std::optional<std::string> get_extension_action_icon(const Extensions& extensions,
                                                     std::string_view browser_id, std::string_view ext_id) {
    if (!is_valid_extension_id(ext_id)) return std::nullopt;
    auto host = extensions.host();
    auto browser = lookup_browser(*host, browser_id);
    // An unknown browser does not end the call, unlike in the menu, click and popup functions: the
    // empty reference goes on to the manager, which is then asked for the icon without a tab.
    if (!browser)
        log::debug("[extensions] get_action_icon: browser '{}' not found, fall back to global icon (ext_id={})",
                   browser_id, ext_id);
    return call_on_main(
        *host,
        [host, browser, id = std::string(ext_id)]() mutable -> std::optional<std::string> {
            auto manager = extension_manager_of(*host);
            std::optional<std::string> out;
            if (!manager) {
                log::warn("[extensions] get_action_icon: extension_manager_get_global returned None (ext_id={})", id);
            } else if (!manager->has_action_icon(browser, id)) {
                log::debug("[extensions] get_action_icon: action_icon returned None (ext_id={})", id);
            } else {
                bool found = false;
                // The smallest scale with an image wins: with nothing at 1 and a PNG at 2, the one
                // at 2 is returned and 3 is not asked for. An empty PNG also ends the search, and
                // then there is no icon.
                for (float scale : {1.0f, 2.0f, 3.0f}) {
                    auto png = manager->action_icon_png(browser, id, scale);
                    if (!png) continue;
                    found = true;
                    if (png->empty()) {
                        log::debug("[extensions] get_action_icon: png size = 0 (ext_id={})", id);
                        break;
                    }
                    // As a data URL the image travels inside the answer, so the page needs no file
                    // access to show it.
                    out = "data:image/png;base64," + base64::encode(*png);
                    // The size serves the log line only; bytes that are not a PNG are logged as
                    // 0x0 and still returned.
                    const auto [width, height] = png_size(*png);
                    log::debug("[extensions] get_action_icon: ok (ext_id={}, scale={}, {}x{}, {} bytes png)", id,
                               scale, width, height, png->size());
                    break;
                }
                if (!found)
                    log::debug("[extensions] get_action_icon: as_png returned None at all scales (ext_id={})", id);
            }
            browser.reset();
            return out;
        },
        std::optional<std::string>{});
}

std::optional<types::ExtensionActionBadge> get_extension_action_badge(const Extensions& extensions,
        std::string_view browser_id, std::string_view ext_id) {
    if (!is_valid_extension_id(ext_id)) return std::nullopt;
    auto host = extensions.host();
    auto browser = lookup_browser(*host, browser_id);
    // As with the icon, the badge is still asked for without a browser.
    if (!browser)
        log::debug("[extensions] get_action_badge: browser '{}' not found, fall back to global badge (ext_id={})",
                   browser_id, ext_id);
    return call_on_main(
        *host,
        [host, browser, id = std::string(ext_id)]() mutable -> std::optional<types::ExtensionActionBadge> {
            auto manager = extension_manager_of(*host);
            std::optional<types::ExtensionActionBadge> out;
            if (!manager) {
                log::warn("[extensions] get_action_badge: extension_manager_get_global returned None (ext_id={})",
                          id);
            } else if (auto badge = manager->action_badge(browser, id); !badge) {
                log::debug("[extensions] get_action_badge: action_badge returned 0 (no badge) (ext_id={})", id);
            } else {
                // Colours leave here already resolved, so the page needs no defaults of its own.
                // The badge text goes out unchanged; the quoting below applies to the log line
                // alone.
                out = resolve_badge(*badge);
                log::debug("[extensions] get_action_badge: ok (ext_id={}, text={}, text_color={}, bg={})", id,
                           quote::with_controls(out->text), out->text_color, out->background_color);
            }
            browser.reset();
            return out;
        },
        std::optional<types::ExtensionActionBadge>{});
}

std::vector<types::ExtensionMenuItem> get_extension_action_context_menu(const Extensions& extensions,
        std::string_view browser_id, std::string_view ext_id) {
    auto host = extensions.host();
    if (!is_valid_extension_id(ext_id)) return {};
    auto browser = lookup_browser(*host, browser_id);
    // The menu is asked for only with a known browser; there is no fallback without a tab as there
    // is for icon and badge.
    if (!browser) {
        log::warn("[extensions] get_action_context_menu: browser '{}' not found", browser_id);
        return {};
    }
    return call_on_main(
        *host,
        [host, browser, id = std::string(ext_id)]() mutable {
            // Stays empty in each failing branch: no manager, empty text from the manager, or JSON
            // that does not parse as a list of menu items. Only the log tells these apart.
            std::vector<types::ExtensionMenuItem> out;
            auto manager = extension_manager_of(*host);
            if (!manager) {
                log::warn(
                    "[extensions] get_action_context_menu: extension_manager_get_global returned None (ext_id={})", id);
            } else if (auto text = manager->action_context_menu(browser, id); text.empty()) {
                log::warn("[extensions] get_action_context_menu: empty menu (ext_id={})", id);
            } else if (auto menu = wire::read_text<std::vector<types::ExtensionMenuItem>>(text); !menu) {
                log::error("[extensions] get_action_context_menu: JSON parse error: {} (ext_id={})",
                           menu.error().render(), id);
            } else {
                out = std::move(*menu);
                log::warn("[extensions] get_action_context_menu: ok (ext_id={}, top_level={})", id, out.size());
            }
            browser.reset();
            return out;
        },
        std::vector<types::ExtensionMenuItem>{});
}

types::ExtensionActionResult click_extension_action(const Extensions& extensions,
                                                    std::string_view browser_id, std::string_view ext_id,
                                                    engine::ActionRect rect) {
    auto host = extensions.host();
    if (!is_valid_extension_id(ext_id)) return types::ExtensionActionResult::None;
    auto browser = lookup_browser(*host, browser_id);
    if (!browser) {
        log::warn("[extensions] click_action: browser '{}' not found", browser_id);
        return types::ExtensionActionResult::None;
    }
    return call_on_main(
        *host,
        [host, browser, id = std::string(ext_id), rect]() mutable {
            auto result = types::ExtensionActionResult::None;
            if (auto manager = extension_manager_of(*host); !manager) {
                log::warn("[extensions] click_action: extension_manager_get_global returned None");
            } else {
                const int answer = manager->click_action(browser, id, rect);
                // The engine's 1 means a popup and 2 a plain click. Any other answer, 0 included,
                // becomes None, which is also the result for a malformed id or an unknown browser.
                result = answer == 1   ? types::ExtensionActionResult::Popup
                         : answer == 2 ? types::ExtensionActionResult::Clicked
                                       : types::ExtensionActionResult::None;
            }
            browser.reset();
            return result;
        },
        types::ExtensionActionResult::None);
}

bool execute_extension_action_context_menu(const Extensions& extensions,
                                           std::string_view browser_id, std::string_view ext_id,
                                           std::string_view item_id) {
    auto host = extensions.host();
    if (!is_valid_extension_id(ext_id)) return false;
    auto browser = lookup_browser(*host, browser_id);
    if (!browser) {
        log::warn("[extensions] execute_action_context_menu: browser '{}' not found", browser_id);
        return false;
    }
    const bool ok = call_on_main(
        *host,
        [host, browser, id = std::string(ext_id), item = std::string(item_id)]() mutable {
            bool done = false;
            if (auto manager = extension_manager_of(*host); !manager)
                log::warn("[extensions] execute_action_context_menu: extension_manager_get_global returned None");
            else
                done = manager->execute_action_context_menu(browser, id, item) != 0;
            browser.reset();
            return done;
        },
        false);
    // False covers a missing manager, a refused post and a 0 from the engine, so this warning
    // follows each of them. A malformed id has returned earlier without a log line.
    if (!ok)
        log::warn("[extensions] execute_action_context_menu: failed (ext_id={}, item_id={})", ext_id, item_id);
    return ok;
}

std::int32_t show_extension_popup(const Extensions& extensions,
                                  std::string_view browser_id, std::string_view ext_id, engine::ActionRect rect) {
    log::debug("[extensions] show_popup: browser_id={} ext_id={} screen_anchor_rect=({}, {}, {}x{})", browser_id,
               ext_id, rect.x, rect.y, rect.width, rect.height);
    auto host = extensions.host();
    auto browser = lookup_browser(*host, browser_id);
    if (!browser) {
        log::warn("[extensions] show_popup: browser '{}' not found", browser_id);
        return 0;
    }
    std::int32_t result = 0;
    // The browser is looked up before the id is checked, so an unknown tab is reported as such
    // even when the id is malformed too.
    if (is_valid_extension_id(ext_id)) {
        result = call_on_main(
            *host,
            [host, browser, id = std::string(ext_id), rect]() mutable {
                std::int32_t opened = 0;
                if (auto manager = extension_manager_of(*host); !manager)
                    log::warn("[extensions] show_popup: extension_manager_get_global returned None");
                else
                    opened = manager->open_action_popup(browser, id, rect);
                browser.reset();
                return opened;
            },
            std::int32_t{0});
    } else {
        // No task takes the browser over in this branch, so it is sent back to the main thread to
        // be released.
        release_on_main(*host, std::move(browser));
    }
    // Zero is the common answer for a malformed id, no manager, a refused post and an engine that
    // opened nothing, so the one warning here serves them all.
    if (result == 0)
        log::warn("[extensions] show_popup: open_action_popup = 0 (unknown/disabled ext, no default_popup or "
                  "detached tab) ext_id={}",
                  ext_id);
    return result;
}

void close_extension_popup(const Extensions& extensions, std::string_view browser_id, std::string_view ext_id) {
    auto host = extensions.host();
    auto browser = lookup_browser(*host, browser_id);
    if (!browser) {
        log::warn("[extensions] close_popup: browser '{}' not found", browser_id);
        return;
    }
    // A malformed id cannot have a popup, so it is logged with the same text as a popup that was
    // not found, and the browser still goes back to the main thread.
    if (!is_valid_extension_id(ext_id)) {
        log::warn("[extensions] close_popup: close_action_popup = 0 (no popup for ext_id={})", ext_id);
        release_on_main(*host, std::move(browser));
        return;
    }
    // Nothing waits for this task, so the popup may still be open when the call returns, and a
    // failure shows only in the log. The browser is moved into the task, which drops it after its
    // last use.
    host->run_on_main([host, browser = std::move(browser), id = std::string(ext_id)]() mutable {
        if (auto manager = extension_manager_of(*host); !manager)
            log::warn("[extensions] close_popup: extension_manager_get_global returned None");
        else if (manager->close_action_popup(browser, id) == 0)
            log::warn("[extensions] close_popup: close_action_popup = 0 (no popup for ext_id={})", id);
        browser.reset();
    });
}

void close_all_extension_popups(const Extensions& extensions, std::string_view browser_id) {
    auto host = extensions.host();
    auto browser = lookup_browser(*host, browser_id);
    if (!browser) {
        log::warn("[extensions] close_all_popups: browser '{}' not found", browser_id);
        return;
    }
    // Also posted without waiting; moving the browser along leaves no reference behind on the
    // calling thread.
    host->run_on_main([host, browser = std::move(browser)]() mutable { close_popups_for_tab(*host, std::move(browser)); });
}

// Takes the browser itself instead of a tab id and closes its popups in place, without a post. It
// must therefore be called on the main thread, while close_all_extension_popups may be called from
// another one.
void close_all_popups_for_tab(const Extensions& extensions, engine::Ref<engine::Browser> browser) {
    close_popups_for_tab(*extensions.host(), std::move(browser));
}

} // namespace merivane::browser::extensions
