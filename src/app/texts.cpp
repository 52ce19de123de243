#include "app/texts.hpp"

#include "app/locale.hpp"
#include "support/json.hpp"
#include "support/json/utf8.hpp"

namespace merivane::app {
namespace {

// The native side's own texts, one object per locale.
constexpr std::string_view embedded_texts = R"json({
  "en": {
    "app.name": "Merivane",
    "contextMenu.askAi": "Ask AI",
    "cefProfile.defaultName": "Default"
  },
  "ru": {
    "app.name": "Меривейн",
    "contextMenu.askAi": "Спросить у ИИ",
    "cefProfile.defaultName": "По умолчанию"
  }
})json";

const Json& text_table() {
    static const Json table = [] {
        auto parsed = parse_json(embedded_texts);
        return parsed && parsed->is_object() ? *parsed : Json::object();
    }();
    return table;
}

const Json* lookup(std::string_view locale, std::string_view key) {
    const Json& table = text_table();
    auto lang = table.find(std::string(locale));
    if (lang == table.end() || !lang->is_object()) return nullptr;
    auto value = lang->find(std::string(key));
    if (value == lang->end() || !value->is_string()) return nullptr;
    return &*value;
}

} // namespace

std::string_view app_locale_name(AppLocale locale) { return locale == AppLocale::ru ? "ru" : "en"; }

std::string localized_text(std::string_view key, AppLocale locale) {
    if (const Json* v = lookup(app_locale_name(locale), key)) return v->get<std::string>();
    if (const Json* v = lookup("en", key)) return v->get<std::string>();
    return std::string(key);
}

std::string localized_text(std::string_view key) { return localized_text(key, app_locale()); }

bool is_valid_utf8(std::string_view s) { return wire::utf8::valid(s); }

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        char32_t c = 0;
        pos += wire::utf8::decode_lossy(text.substr(pos), c);
        ++count;
    }
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "\u2026";
}

} // namespace merivane::app
