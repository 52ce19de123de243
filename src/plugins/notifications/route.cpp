#include "plugins/notifications/route.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::notifications {
namespace ev = types::events;

namespace {

std::optional<std::string> route_web_address(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = url::parse(*text);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    return parsed->serialize();
}

constexpr std::string_view kUnusableRoute = "[from_link] our scheme carries an unusable route";

} // namespace

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto sequence = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (sequence.empty()) continue;
        auto eq = sequence.find('=');
        std::string name(sequence.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1));
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        out.emplace_back(url::percent_decode(name), url::percent_decode(value));
    }
    return out;
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto encode = [](std::string_view s) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
            else if (c == ' ') out.push_back('+');
            else {
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode(k);
        out.push_back('=');
        out += encode(v);
    }
    return out;
}

std::string notification_launch_link(const ev::NotificationRoute& route) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (route.context_id) pairs.emplace_back("context", *route.context_id);
    const auto& t = route.target;
    switch (t.index()) {
    case ev::RouteTarget::Chat:
        pairs.emplace_back("target", "chat");
        pairs.emplace_back("chat", std::get<ev::RouteTarget::Chat>(t).chat_key);
        break;
    case ev::RouteTarget::Site:
        pairs.emplace_back("target", "site");
        pairs.emplace_back("tab", std::get<ev::RouteTarget::Site>(t).tab_id);
        pairs.emplace_back("url", std::get<ev::RouteTarget::Site>(t).url);
        break;
    case ev::RouteTarget::AgentChat:
        pairs.emplace_back("target", "agentChat");
        pairs.emplace_back("chat", std::get<ev::RouteTarget::AgentChat>(t).chat_id);
        break;
    case ev::RouteTarget::AppUpdate: pairs.emplace_back("target", "appUpdate"); break;
    default: pairs.emplace_back("target", "passwordsList"); break;
    }
    return std::string(kLinkScheme) + "://notification?" + form_urlencoded_serialize(pairs);
}

std::optional<std::string> query_param(const url::Url& u, std::string_view key) {
    if (!u.query) return std::nullopt;
    for (auto& [k, v] : form_urlencoded_parse(*u.query))
        if (k == key && !v.empty()) return std::move(v);
    return std::nullopt;
}

std::optional<AppLink> open_from(const url::Url& u) {
    auto address = route_web_address(query_param(u, "url"));
    if (!address) {
        log::warn("[open_from] our open link carries no web address");
        return std::nullopt;
    }
    std::optional<ContextChoice> choice;
    if (auto context = query_param(u, "context")) {
        if (*context == "auto") choice = ContextChoice{true, {}};
        else choice = ContextChoice{false, std::move(*context)};
    }
    return OpenAddress{std::move(*address), std::move(choice)};
}

std::optional<ev::NotificationRoute> from_link(const url::Url& u) {
    auto unusable = []() -> std::optional<ev::NotificationRoute> {
        log::warn("{}", kUnusableRoute);
        return std::nullopt;
    };
    auto target = query_param(u, "target");
    if (!target) return unusable();
    std::optional<ev::RouteTarget> chosen;
    bool needs_context = true;
    if (*target == "chat") {
        if (auto chat = query_param(u, "chat")) chosen = ev::RouteTarget{ev::RouteChat{*chat}};
    } else if (*target == "site") {
        auto tab = query_param(u, "tab");
        auto address = route_web_address(query_param(u, "url"));
        if (tab && address) chosen = ev::RouteTarget{ev::RouteSite{*tab, *address}};
    } else if (*target == "agentChat") {
        if (auto chat = query_param(u, "chat")) chosen = ev::RouteTarget{ev::RouteAgentChat{*chat}};
    } else if (*target == "appUpdate") {
        chosen = ev::RouteTarget{std::in_place_index<ev::RouteTarget::AppUpdate>};
        needs_context = false;
    } else if (*target == "passwordsList") {
        chosen = ev::RouteTarget{std::in_place_index<ev::RouteTarget::PasswordsList>};
        needs_context = false;
    }
    if (!chosen) return unusable();
    auto context = query_param(u, "context");
    if (needs_context && !context) return unusable();
    return ev::NotificationRoute{std::move(context), std::move(*chosen)};
}

std::optional<AppLink> parse_app_link(std::string_view argument) {
    auto parsed = url::parse(argument);
    if (!parsed) return std::nullopt;
    if (parsed->scheme == "http" || parsed->scheme == "https") return OpenAddress{std::string(argument), std::nullopt};
    if (parsed->scheme != kLinkScheme) return std::nullopt;
    std::string_view host = parsed->host ? std::string_view(*parsed->host) : std::string_view{};
    if (ascii::iequals(host, "exit")) return ExitRequest{};
    if (ascii::iequals(host, "open")) return open_from(*parsed);
    if (ascii::iequals(host, "notification")) {
        if (auto route = from_link(*parsed)) return AppLink{std::move(*route)};
    }
    return std::nullopt;
}

std::optional<AppLink> parse_link_args(const std::vector<std::string>& arguments) {
    std::optional<AppLink> chosen;
    for (const auto& argument : arguments) {
        auto link = parse_app_link(argument);
        if (!link) continue;
        if (!chosen) chosen = std::move(link);
        else if (chosen->index() != 0 && link->index() == 0) chosen = std::move(link);
    }
    return chosen;
}

} // namespace merivane::notifications
