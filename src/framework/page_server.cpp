#include "framework/page_server.hpp"

#include <array>
#include <optional>
#include <utility>

#include "framework/csp.hpp"
#include "framework/html_injection.hpp"
#include "support/random.hpp"

namespace merivane::framework {

namespace {

constexpr std::string_view index_page = "index.html";

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

HttpAnswer plain(unsigned status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text), {}}; }

} // namespace

PageServer::PageServer(const AssetTable& assets, SecurityConfig security, std::vector<std::string> init_scripts)
    : assets_(assets), security_(std::move(security)), asset_hashes_(assets.csp_hashes()),
      page_hashes_(assets.page_csp_hashes()) {
    for (auto& script : init_scripts) {
        scripts_.push_back(escape_inline_script(script));
        script_hashes_.push_back(csp_script_hash(scripts_.back()));
    }
}

std::string PageServer::content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".avif", "image/avif"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
    }};
    for (auto& [ext, type] : types) {
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
            return std::string(type);
    }
    return "application/octet-stream";
}

HttpAnswer PageServer::serve(std::string_view target) const {
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    auto decoded = percent_decode(raw);
    if (!decoded || decoded->empty() || decoded->front() != '/')
        return plain(400, "bad request target");
    std::string path = decoded->substr(1);
    if (path.empty() || path.back() == '/')
        path += index_page;
    auto body = assets_.get(path);
    if (!body)
        return plain(404, "not found");

    HttpAnswer answer;
    answer.content_type = content_type_for(path);
    const std::string nonce = random::hex_token(16);
    std::vector<std::string> hashes;
    const bool html = answer.content_type.starts_with("text/html");
    if (html) {
        auto page = page_hashes_.find(path);
        hashes = page != page_hashes_.end() ? page->second : asset_hashes_;
        hashes.insert(hashes.end(), script_hashes_.begin(), script_hashes_.end());
        answer.body = inject_head_scripts(*body, scripts_, nonce);
    } else {
        hashes = asset_hashes_;
        answer.body = std::move(*body);
    }
    answer.csp = build_csp(security_.csp, security_.dangerous_disable_asset_csp_modification, hashes, nonce);
    return answer;
}

} // namespace merivane::framework
