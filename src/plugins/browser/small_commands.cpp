#include "plugins/browser/small_commands.hpp"

#include "commands/command_registry.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/scripts/messenger_tab.hpp"
#include "plugins/browser/url_presentation.hpp"
#include "types/error.hpp"

namespace merivane::browser {

std::optional<UrlPresentations> format_browser_urls(const TabService* service, const BrowserEnvironment& env,
                                                    const std::vector<std::string>& urls) {
    if (env.shutting_down()) return std::nullopt;
    const auto present_all = [&urls] {
        UrlPresentations out;
        out.reserve(urls.size());
        for (const auto& url : urls) out.push_back(present_browser_url(url));
        return out;
    };
    if (!service) return present_all();
    return service->main_dispatch().call_on_main(present_all);
}

std::optional<bool> tab_is_muted(const TabService& service, std::string_view id) {
    auto browser = service.tab_browser(id);
    if (!browser) return std::nullopt;
    auto answer = service.main_dispatch().call_on_main([browser = std::move(browser)]() mutable -> std::optional<bool> {
        auto host = browser->host();
        browser.reset();
        if (!host) return std::nullopt;
        return host->is_audio_muted();
    });
    return answer ? *answer : std::nullopt;
}

void register_small_browser_commands(commands::CommandRegistry& registry, std::shared_ptr<const BrowserState> state,
                                     std::shared_ptr<const BrowserEnvironment> env) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    registry.add(rows::format_browser_urls,
                 [state, env](const CommandContext&, std::vector<std::string> urls) -> CommandResult<std::optional<UrlPresentations>> {
                     auto service = state->tab_service();
                     return format_browser_urls(service.get(), *env, urls);
                 });
    registry.add(rows::execute_browser_script,
                 [state](const CommandContext&, types::args::ScriptInputs input) -> CommandResult<void> {
                     auto service = state->tab_service();
                     if (auto ran = telegram::execute_messenger_request(service.get(), input); !ran)
                         return std::unexpected(std::move(ran).error());
                     return {};
                 });
    registry.add(rows::close_context_tabs,
                 [state](const CommandContext&, std::string context_id) -> CommandResult<std::vector<types::events::CloseBrowserTabResult>> {
                     auto service = state->tab_service();
                     if (!service) return std::vector<types::events::CloseBrowserTabResult>{};
                     return close_context_tabs(*service, context_id);
                 });
    registry.add(rows::switch_context_profile,
                 [state](const CommandContext&, std::string context_id,
                    std::string profile_id) -> CommandResult<std::vector<types::events::CloseBrowserTabResult>> {
                     auto service = state->tab_service();
                     if (!service) return std::vector<types::events::CloseBrowserTabResult>{};
                     return switch_context_profile(*service, context_id, profile_id);
                 });
    registry.add(rows::is_mute, [state](const CommandContext&, std::string id) -> CommandResult<bool> {
        auto service = state->tab_service();
        const auto muted = service ? tab_is_muted(*service, id) : std::nullopt;
        if (!muted) return std::unexpected(types::Error{500, std::string(kMuteStateFailure)});
        return *muted;
    });
}

} // namespace merivane::browser
