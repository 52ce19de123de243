#include "app/dotenv.hpp"

#include <cctype>
#include <fstream>

#include "support/env.hpp"

namespace merivane::app {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool valid_key(std::string_view key) {
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

} // namespace

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    auto dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

DotenvLine parse_dotenv_line(std::string_view raw) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') return {};
    if (line.starts_with("export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {std::nullopt, "expected KEY=VALUE"};
    auto key = trim(line.substr(0, eq));
    if (!valid_key(key)) return {std::nullopt, "invalid variable name"};
    auto value = trim(line.substr(eq + 1));
    std::string out;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        char quote = value.front();
        auto close = value.find(quote, 1);
        if (close == std::string_view::npos) return {std::nullopt, "unterminated quote"};
        auto inner = value.substr(1, close - 1);
        if (quote == '"') {
            for (std::size_t i = 0; i < inner.size(); ++i) {
                if (inner[i] == '\\' && i + 1 < inner.size()) {
                    char n = inner[++i];
                    out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
                } else {
                    out += inner[i];
                }
            }
        } else {
            out = std::string(inner);
        }
        auto rest = trim(value.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') return {std::nullopt, "unexpected text after the value"};
    } else {
        auto hash = value.find(" #");
        if (hash != std::string_view::npos) value = trim(value.substr(0, hash));
        out = std::string(value);
    }
    return {std::make_pair(std::string(key), std::move(out)), std::nullopt};
}

void load_dotenv_from(const std::filesystem::path& start) {
    auto path = find_dotenv(start);
    if (!path) return;
    std::ifstream in(*path);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = parse_dotenv_line(line);
        if (parsed.error) return;
        if (parsed.variable) env::set(parsed.variable->first.c_str(), parsed.variable->second, false);
    }
}

void load_dotenv() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    load_dotenv_from(cwd);
}

} // namespace merivane::app
