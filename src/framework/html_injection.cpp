#include "framework/html_injection.hpp"
#include "support/ascii.hpp"

#include <algorithm>
#include <cctype>

namespace merivane::framework {

namespace {

// Position just after the opening tag `<name ...>`, or npos. The name must end at a blank or '>'.
std::size_t after_open_tag(const std::string& lowered, std::string_view name) {
    const std::string open = "<" + std::string(name);
    for (std::size_t at = lowered.find(open); at != std::string::npos; at = lowered.find(open, at + 1)) {
        std::size_t next = at + open.size();
        if (next >= lowered.size())
            return std::string::npos;
        char c = lowered[next];
        if (c == '>' || std::isspace(static_cast<unsigned char>(c)) || c == '/') {
            std::size_t close = lowered.find('>', next);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
    }
    return std::string::npos;
}

} // namespace

std::string escape_inline_script(std::string_view script) {
    std::string out;
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        out += script[i];
        if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/')
            out += '\\';
    }
    return out;
}

std::string inject_head_scripts(std::string_view html, const std::vector<std::string>& scripts,
                                std::string_view nonce) {
    std::string block;
    for (const auto& script : scripts) {
        block += "<script nonce=\"";
        block += nonce;
        block += "\">";
        block += script;
        block += "</script>";
    }
    const std::string lowered = ascii::lower(html);
    std::size_t at = after_open_tag(lowered, "head");
    if (at == std::string::npos)
        at = after_open_tag(lowered, "html");
    if (at == std::string::npos)
        at = 0;
    std::string out(html.substr(0, at));
    out += block;
    out += html.substr(at);
    return out;
}

} // namespace merivane::framework
