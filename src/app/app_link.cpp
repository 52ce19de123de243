#include "app/app_link.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/texts.hpp"
#include "plugins/notifications/route.hpp"
#include "support/json/wire.hpp"
#include "platform/registry/registry.hpp"
#include "support/log.hpp"

namespace merivane::app {
namespace {

std::optional<LaunchLink> launch_link_of(std::optional<notifications::AppLink> link) {
    if (!link) return std::nullopt;
    if (auto* route = std::get_if<types::events::NotificationRoute>(&*link)) return NotificationRouteLink{std::move(*route)};
    if (auto* open = std::get_if<notifications::OpenAddress>(&*link)) {
        std::optional<LinkContext> context;
        if (open->context)
            context = open->context->automatic ? LinkContext{LinkContext::Kind::Auto, {}}
                                               : LinkContext{LinkContext::Kind::Id, std::move(open->context->context_id)};
        return OpenAddressLink{std::move(open->address), std::move(context)};
    }
    return ExitLink{};
}

} // namespace

bool NotificationRouteLink::operator==(const NotificationRouteLink& other) const {
    return wire::to_text(route) == wire::to_text(other.route);
}

Json link_context_json(const LinkContext& context) {
    if (context.kind == LinkContext::Kind::Auto) return Json{{"type", "auto"}};
    return Json{{"type", "id"}, {"contextId", context.context_id}};
}

std::optional<LaunchLink> parse_link(std::string_view arg) { return launch_link_of(notifications::parse_app_link(arg)); }

std::optional<LaunchLink> parse_link_args(const std::vector<std::string>& args) {
    return launch_link_of(notifications::parse_link_args(args));
}

bool is_exit_link(const std::optional<LaunchLink>& link) {
    return link && std::holds_alternative<ExitLink>(*link);
}

void register_url_scheme(platform::registry::Registry& hive, std::string_view scheme, const std::string& exe) {
    std::string key = "Software\\Classes\\" + std::string(scheme);
    std::string command_key = key + "\\shell\\open\\command";
    Result<> written = [&]() -> Result<> {
        TRY(hive.create_key("Software\\Classes"));
        TRY(hive.create_key(key));
        TRY(hive.set_string(key, "", "URL:" + std::string(scheme)));
        TRY(hive.set_string(key, "URL Protocol", ""));
        TRY(hive.create_key(command_key));
        TRY(hive.set_string(command_key, "", "\"" + exe + "\" \"%1\""));
        return {};
    }();
    if (!written) {
        log::warn("[register] failed to register the '{}' scheme: {}", scheme, written.error());
        return;
    }
    log::info("[register] '{}' now opens {}", scheme, exe);
}

std::optional<std::string> registrable_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        log::error("[register] failed to resolve the executable path");
        return std::nullopt;
    }
    if (!is_valid_utf8(exe.native())) {
        log::error("[register] executable path is not valid UTF-8");
        return std::nullopt;
    }
    return exe.string();
}

void register_url_scheme(platform::registry::Registry& hive, std::string_view scheme) {
    const auto exe = registrable_executable();
    if (!exe) return;
    register_url_scheme(hive, scheme, *exe);
}

} // namespace merivane::app
