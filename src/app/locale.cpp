/*
 * Derives the application's own language and the browser engine's language list from locale tags.
 * system_locale_tag reads the environment and app_locale reduces the result to Russian or English,
 * once. accept_languages_for_locale works on whatever tag it is given: it splits the tag, lets
 * map_language fold language, region and script into a table key, and looks that key up by binary
 * search. The table therefore has to stay sorted, and each key that map_language can produce finds
 * a list only if it has a row.
 */
#include "app/locale.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "support/env.hpp"
#include "support/ascii.hpp"

namespace merivane::app {
namespace {

// Sorted by tag in byte order: searched by halving.
constexpr std::array<std::pair<std::string_view, std::string_view>, 55> accept_language_table{{
    {"af", "en-US,en"},
    {"am", "am,en-GB,en"},
    {"ar", "ar,en-US,en"},
    {"bg", "bg-BG,bg"},
    {"bn", "bn-IN,bn,en-US,en"},
    {"ca", "ca-ES,ca"},
    {"cs", "cs-CZ,cs"},
    {"da", "da-DK,da,en-US,en"},
    {"de", "de-DE,de,en-US,en"},
    {"el", "el-GR,el"},
    {"en-GB", "en-GB,en-US,en"},
    {"en-US", "en-US,en"},
    {"es", "es-ES,es"},
    {"es-419", "es-419,es"},
    {"et", "et-EE,et,en-US,en"},
    {"fa", "fa,en-US,en"},
    {"fi", "fi-FI,fi,en-US,en"},
    {"fil", "fil,fil-PH,tl,en-US,en"},
    {"fr", "fr-FR,fr,en-US,en"},
    {"gu", "gu-IN,gu,hi-IN,hi,en-US,en"},
    {"he", "he-IL,he,en-US,en"},
    {"hi", "hi-IN,hi,en-US,en"},
    {"hr", "hr-HR,hr,en-US,en"},
    {"hu", "hu-HU,hu,en-US,en"},
    {"id", "id-ID,id,en-US,en"},
    {"it", "it-IT,it,en-US,en"},
    {"ja", "ja,en-US,en"},
    {"kn", "kn-IN,kn,en-US,en"},
    {"ko", "ko-KR,ko,en-US,en"},
    {"lt", "lt,en-US,en,ru,pl"},
    {"lv", "lv-LV,lv,en-US,en"},
    {"ml", "ml-IN,ml,en-US,en"},
    {"mr", "mr-IN,mr,hi-IN,hi,en-US,en"},
    {"ms", "en-US,en"},
    {"nb", "nb-NO,nb,no,nn,en-US,en"},
    {"nl", "nl-NL,nl,en-US,en"},
    {"pl", "pl-PL,pl,en-US,en"},
    {"pt-BR", "pt-BR,pt,en-US,en"},
    {"pt-PT", "pt-PT,pt,en-US,en"},
    {"ro", "ro-RO,ro,en-US,en"},
    {"ru", "ru-RU,ru,en-US,en"},
    {"sk", "sk-SK,sk,cs,en-US,en"},
    {"sl", "sl-SI,sl,en-GB,en"},
    {"sr", "sr-RS,sr,en-US,en"},
    {"sv", "sv-SE,sv,en-US,en"},
    {"sw", "sw,en-GB,en"},
    {"ta", "ta-IN,ta,en-US,en"},
    {"te", "te-IN,te,hi-IN,hi,en-US,en"},
    {"th", "th-TH,th"},
    {"tr", "tr-TR,tr,en-US,en"},
    {"uk", "uk-UA,uk,en-US,en"},
    {"ur", "en-US,en"},
    {"vi", "vi-VN,vi,fr-FR,fr,en-US,en"},
    {"zh-CN", "zh-CN,zh"},
    {"zh-TW", "zh-TW,zh,en-US,en"},
}};

// The cast matters: the cctype predicates are undefined for negative char values.
bool all_of(std::string_view s, int (*pred)(int)) {
    return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

std::string map_language(const std::string& language, std::optional<std::string_view> region, bool two_letter_region,
                         bool traditional) {
    // Longer codes such as "fil" pass through unchanged, whatever their region.
    if (language.size() != 2) return language;
    auto region_is = [&](std::string_view r) { return two_letter_region && region == r; };
    if (language == "zh") {
        // These regions choose the traditional form whatever the script part says; for the rest
        // the script decides, and "zh" alone gives "zh-CN".
        if (region_is("HK") || region_is("MO") || region_is("TW")) return "zh-TW";
        return traditional ? "zh-TW" : "zh-CN";
    }
    // Any region other than ES, numeric ones included, selects the Latin American row: "es-MX" and
    // "es-419" both give "es-419", plain "es" stays "es".
    if (language == "es") return !region || region_is("ES") ? "es" : "es-419";
    if (language == "pt") return region_is("PT") ? "pt-PT" : "pt-BR";
    if (language == "en") return region_is("GB") ? "en-GB" : "en-US";
    // The next four lines rename codes to the ones the table uses as keys.
    if (language == "iw") return "he";
    if (language == "in") return "id";
    if (language == "tl") return "fil";
    if (language == "no") return "nb";
    return language;
}

} // namespace

std::optional<std::string> system_locale_tag() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env::get(name);
        // An empty variable counts as unset and the next one is tried.
        if (!value || value->empty()) continue;
        // Cuts the encoding and modifier: "ru_RU.UTF-8" ends up as "ru-RU", and "C.UTF-8" becomes
        // "C".
        std::string tag = value->substr(0, value->find_first_of(".@"));
        // The first non-empty variable decides, so LC_ALL=C gives none even when LANG names a
        // language.
        if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
        std::replace(tag.begin(), tag.end(), '_', '-');
        return tag;
    }
    return std::nullopt;
}

AppLocale app_locale_for_tag(std::optional<std::string_view> tag) {
    if (!tag) return AppLocale::en;
    // Only "-" ends the language part here, so the tag should be in the hyphenated form that
    // system_locale_tag returns.
    return ascii::lower(tag->substr(0, tag->find('-'))) == "ru" ? AppLocale::ru : AppLocale::en;
}

AppLocale app_locale() {
    // Initialised on the first call, safely across threads. Later changes to the environment have
    // no effect, so a .env that sets LANG must be loaded before that call.
    static const AppLocale locale = [] {
        auto tag = system_locale_tag();
        return app_locale_for_tag(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    }();
    return locale;
}

std::optional<std::string_view> accept_languages_for_locale(std::string_view tag) {
    std::string normalized(tag);
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    // The parts are views into normalized, which must stay unchanged while they are in use.
    std::vector<std::string_view> parts;
    std::string_view rest = normalized;
    while (true) {
        auto dash = rest.find('-');
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    std::string language = ascii::lower(parts.front());
    std::optional<std::string_view> region;
    bool two_letter_region = false, traditional = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto part = parts[i];
        // The first part shaped like a region wins: two letters such as "MX" or three digits such
        // as "419". Later ones are ignored.
        if (!region && ((part.size() == 2 && all_of(part, std::isalpha)) ||
                        (part.size() == 3 && all_of(part, std::isdigit)))) {
            region = part;
            two_letter_region = part.size() == 2;
        }
        if (part == "HANT") traditional = true;
    }
    std::string mapped = map_language(language, region, two_letter_region, traditional);
    auto it = std::lower_bound(accept_language_table.begin(), accept_language_table.end(), mapped,
                               [](const auto& row, const std::string& key) { return row.first < key; });
    // lower_bound gives the first row not below the key, which need not match: "eo" lands on "es"
    // and yields none. An empty tag also ends here.
    if (it == accept_language_table.end() || it->first != mapped) return std::nullopt;
    // The view refers to a string literal in the table, so it stays valid after the call.
    return it->second;
}

} // namespace merivane::app
