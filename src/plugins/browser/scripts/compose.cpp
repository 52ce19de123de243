/*
 * Builds the JavaScript the program puts into pages by filling placeholders in built-in sources.
 * Templates and native code must agree on the placeholder text exactly, and a mismatch panics
 * instead of sending a half-filled script to a page.
 */
#include "plugins/browser/scripts/compose.hpp"

#include <nlohmann/json.hpp>

#include "plugins/browser/scripts/page_script_sources.hpp"
#include "support/panic.hpp"

namespace merivane::browser::scripts {

namespace {

// The quotes belong to the placeholder because the replacement brings its own; without them the id
// would end up quoted twice.
constexpr std::string_view kTabIdPlaceholder = "\"__MERIVANE_TAB_ID__\"";
constexpr std::string_view kScriptsPlaceholder = "/*__MERIVANE_PAGE_SCRIPTS__*/\n";
constexpr std::string_view kScrollTopPlaceholder = "__MERIVANE_SCROLL_TOP__";
constexpr std::string_view kScrollLeftPlaceholder = "__MERIVANE_SCROLL_LEFT__";

std::string_view built_in_script(std::string_view name) {
    const auto text = page_script_source(name);
    if (text.empty()) panic("page script " + std::string(name) + ".js is not built in");
    return text;
}

// Replaces the first occurrence and leaves later ones, so a template should hold each placeholder
// once.
void replace_once(std::string& text, std::string_view what, std::string_view with) {
    const auto at = text.find(what);
    if (at == std::string::npos) panic("page script placeholder " + std::string(what) + " is missing");
    text.replace(at, what.size(), with);
}

} // namespace

std::optional<std::string> js_string_literal(std::string_view text) {
    std::string json;
    try {
        // dump() throws on invalid UTF-8, which becomes the empty result. It leaves non-ASCII
        // characters as raw bytes, so the two separators still have to be escaped below.
        json = nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
            // Three bytes become six characters: the step of 2 here plus the loop's own ++i passes
            // the whole sequence. For a, U+2028, b the 7-byte JSON turns into 10 characters.
            out += "\\u2028";
            i += 2;
        } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string_view tab_script_source(types::args::TabScript script) {
    switch (script) {
    case types::args::TabScript::ScrollProbe: return built_in_script("scroll_probe");
    case types::args::TabScript::TelegramProbe: return built_in_script("messenger_bridge");
    }
    panic("unknown tab script");
}

std::string compose_page_script(std::string_view tab_id, const std::vector<types::args::TabScript>& scripts) {
    std::string out(built_in_script("prelude"));
    // The id goes in before the scripts, so this search sees the prelude alone. An encoded id
    // cannot imitate the scripts placeholder, which ends in a raw line feed that JSON would
    // escape.
    replace_once(out, kTabIdPlaceholder, js_string_literal(tab_id).value_or("\"\""));
    std::string body;
    for (const auto script : scripts) {
        body += "  if (__CEF_IS_MAIN_FRAME__) {\n";
        body += tab_script_source(script);
        // The leading newline keeps a script that ends in a line comment from swallowing the
        // closing brace.
        body += "\n  }\n";
    }
    replace_once(out, kScriptsPlaceholder, body);
    return out;
}

// The vertical value comes first here, while set_tab_scroll takes x first; swapping them would
// still compile.
std::string scroll_restore_script(std::int32_t top, std::int32_t left) {
    std::string out(built_in_script("scroll_restore"));
    replace_once(out, kScrollTopPlaceholder, std::to_string(top));
    replace_once(out, kScrollLeftPlaceholder, std::to_string(left));
    return out;
}

} // namespace merivane::browser::scripts
