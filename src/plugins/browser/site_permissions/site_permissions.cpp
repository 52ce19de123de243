#include "plugins/browser/site_permissions/site_permissions.hpp"

#include "support/log.hpp"

#include <algorithm>
#include <vector>

#include "plugins/browser/plugin.hpp"
#include "plugins/browser/site_permissions.hpp"
#include "support/threads/post_and_wait.hpp"

namespace merivane::browser::site_permissions {

namespace engine = platform::engine;
using types::SitePermissionValue;


namespace {

struct UrlAndContext {
    std::string url;
    engine::Ref<engine::RequestContext> context;
};

std::optional<UrlAndContext> url_and_context(engine::Browser& browser) {
    auto url = main_frame_url(browser);
    auto host = browser.host();
    auto context = host ? host->request_context() : engine::Ref<engine::RequestContext>();
    if (!url || !context || !context->site_settings()) return std::nullopt;
    return UrlAndContext{std::move(*url), std::move(context)};
}

// Hands a task to the host's main thread; refuses without one.
auto main_poster(const SitePermissionHost& host) {
    return [&host](MainTask task) { return host.run_on_main(std::move(task)); };
}

} // namespace

std::optional<std::string> main_frame_url(engine::Browser& browser) {
    auto frame = browser.main_frame();
    if (!frame) return std::nullopt;
    auto url = frame->url();
    if (url.empty()) return std::nullopt;
    return url;
}

std::optional<types::SitePermission> site_permission_from_cef(const engine::ContentSettingRecord& record) {
    if (!record.type || !record.value) return std::nullopt;
    const auto key = permission_key(*record.type);
    const auto value = site_permission_value(*record.value);
    if (!key || !value) return std::nullopt;
    types::SitePermission out{.key = std::string(*key), .value = *value};
    out.values = offered_values(*key, *value);
    out.is_default = record.is_default.value_or(false);
    out.is_managed = record.is_managed.value_or(false);
    out.is_embargoed = record.is_embargoed.value_or(false);
    return out;
}

namespace {

std::vector<types::SitePermission> listed_permissions(
    const std::string& url, const std::optional<std::vector<std::optional<engine::ContentSettingRecord>>>& records) {
    std::vector<types::SitePermission> out;
    if (!records) {
        log::warn("site_permissions::list: get_site_permissions returned None for '{}'", url);
        return out;
    }
    for (const auto& record : *records)
        if (record)
            if (auto permission = site_permission_from_cef(*record)) out.push_back(std::move(*permission));
    return out;
}

} // namespace

std::vector<types::SitePermission> list_site_permissions(const SitePermissionHost& host, std::string_view tab_id) {
    auto browser = host.tab_browser(tab_id);
    if (!browser) return {};
    if (host.on_main()) {
        auto place = url_and_context(*browser);
        browser.reset();
        if (!place) {
            log::warn("site_permissions::list: no url or request context for browser");
            return {};
        }
        return listed_permissions(place->url, place->context->site_settings()->site_permissions(place->url));
    }
    // The engine may answer later, on the main thread: the command waits here.
    using Listed = std::vector<types::SitePermission>;
    return threads::post_and_await<Listed>(main_poster(host), [browser = std::move(browser)](threads::Reply<Listed> reply) mutable {
               auto place = url_and_context(*browser);
               browser.reset();
               if (!place) {
                   log::warn("site_permissions::list: no url or request context for browser");
                   return reply({});
               }
               place->context->site_settings()->read_site_permissions(
                   place->url, [reply, url = place->url](auto records) { reply(listed_permissions(url, records)); });
           }).value_or(Listed{});
}

namespace {

// Runs a change on the main thread with the tab's browser. From another thread the command waits
// until the engine has taken the change; on the main thread it answers once the change is handed
// over. `step` answers false at once, or hands the change over with the answer to give.
template <class Step>
bool change_with_browser(const SitePermissionHost& host, engine::Ref<engine::Browser> browser, Step step) {
    if (host.on_main()) {
        bool answer = false;
        step(std::move(browser), [&answer](bool handed) { answer = handed; }, false);
        return answer;
    }
    return threads::post_and_await<bool>(main_poster(host), [browser = std::move(browser), step = std::move(step)](
                                                                 threads::Reply<bool> reply) mutable {
               step(std::move(browser), [reply](bool handed) { reply(handed); }, true);
           }).value_or(false);
}

} // namespace

bool set_site_permission(const SitePermissionHost& host, std::string_view tab_id, std::string_view key,
                         SitePermissionValue value) {
    auto browser = host.tab_browser(tab_id);
    if (!browser) return false;
    const auto found = permission_engine_type(key);
    if (!found) {
        log::warn("site_permissions::set: unknown permission key '{}'", key);
        // The browser reference goes back on the main thread.
        if (host.on_main()) return false;
        host.run_on_main([browser = std::move(browser)]() mutable { browser.reset(); });
        return false;
    }
    const int type = *found;
    return change_with_browser(host, std::move(browser), [type, value, key = std::string(key)](
                                                             engine::Ref<engine::Browser> browser, auto answer, bool wait) {
        auto place = url_and_context(*browser);
        browser.reset();
        if (!place) {
            log::warn("site_permissions::set: no url or request context for browser");
            return answer(false);
        }
        auto* settings = place->context->site_settings();
        // A type the engine keeps no setting for is as unknown as a key outside the table.
        if (!settings->has_content_setting(type)) {
            log::warn("site_permissions::set: unknown permission key '{}'", key);
            return answer(false);
        }
        if (!wait) {
            settings->set_content_setting(place->url, place->url, type, engine_setting(value));
            return answer(true);
        }
        settings->set_content_setting_then(place->url, place->url, type, engine_setting(value), [answer] { answer(true); });
    });
}

bool reset_site_permissions(const SitePermissionHost& host, std::string_view tab_id) {
    auto browser = host.tab_browser(tab_id);
    if (!browser) return false;
    return change_with_browser(host, std::move(browser), [](engine::Ref<engine::Browser> browser, auto answer, bool wait) {
        auto place = url_and_context(*browser);
        browser.reset();
        if (!place) {
            log::warn("site_permissions::reset: no url or request context for browser");
            return answer(false);
        }
        if (!wait) {
            place->context->site_settings()->clear_site_permissions(place->url);
            return answer(true);
        }
        place->context->site_settings()->clear_site_permissions_then(place->url, [answer] { answer(true); });
    });
}

} // namespace merivane::browser::site_permissions
