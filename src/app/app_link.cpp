#include "app/app_link.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "app/texts.hpp"
#include "platform/registry/registry.hpp"

namespace merivane::app {
namespace {

bool iequals_prefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool is_web_address(std::string_view s) { return iequals_prefix(s, "http://") || iequals_prefix(s, "https://"); }

std::optional<LaunchLink> parse_own_scheme(std::string_view rest) {
    // rest follows "merivane:"; the authority may or may not be introduced by "//".
    if (rest.starts_with("//")) rest.remove_prefix(2);
    auto host_end = rest.find_first_of("/?#");
    std::string host = ascii_lower(rest.substr(0, host_end));
    std::string_view tail = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
    if (host == "exit") return ExitLink{};
    if (host.starts_with("notification")) return NotificationRouteLink{std::string(rest)};
    if (host != "open") return std::nullopt;

    auto query_start = tail.find('?');
    if (query_start == std::string_view::npos) return std::nullopt;
    std::string_view query = tail.substr(query_start + 1);
    query = query.substr(0, query.find('#'));
    std::optional<std::string> url;
    std::optional<LinkContext> context;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = pair.substr(0, eq);
        auto value = percent_decode(pair.substr(eq + 1));
        if (!value) return std::nullopt;
        if (key == "url") url = std::move(*value);
        else if (key == "context" && *value == "auto") context = LinkContext{LinkContext::Kind::Auto, {}};
        else if (key == "contextId" && !value->empty()) context = LinkContext{LinkContext::Kind::Id, std::move(*value)};
    }
    if (!url || !is_web_address(*url)) return std::nullopt;
    return OpenAddressLink{std::move(*url), std::move(context)};
}

} // namespace

Json link_context_json(const LinkContext& context) {
    if (context.kind == LinkContext::Kind::Auto) return Json{{"type", "auto"}};
    return Json{{"type", "id"}, {"contextId", context.context_id}};
}

std::optional<LaunchLink> parse_link(std::string_view arg) {
    if (is_web_address(arg)) return OpenAddressLink{std::string(arg), std::nullopt};
    std::string scheme = std::string(app_url_scheme) + ":";
    if (iequals_prefix(arg, scheme)) return parse_own_scheme(arg.substr(scheme.size()));
    return std::nullopt;
}

std::optional<LaunchLink> parse_link_args(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (auto link = parse_link(arg)) return link;
    }
    return std::nullopt;
}

bool is_exit_link(const std::optional<LaunchLink>& link) {
    return link && std::holds_alternative<ExitLink>(*link);
}

void register_url_scheme(std::string_view scheme, const std::string& exe) {
    auto& hive = platform::registry::current_user();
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
        spdlog::warn("[register] failed to register the '{}' scheme: {}", scheme, written.error());
        return;
    }
    spdlog::info("[register] '{}' now opens {}", scheme, exe);
}

void register_url_scheme(std::string_view scheme) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        spdlog::error("[register] failed to resolve the executable path");
        return;
    }
    if (!is_valid_utf8(exe.native())) {
        spdlog::error("[register] executable path is not valid UTF-8");
        return;
    }
    register_url_scheme(scheme, exe.string());
}

} // namespace merivane::app
