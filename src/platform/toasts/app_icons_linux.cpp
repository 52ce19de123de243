#include "platform/toasts/app_icons.hpp"

#include <map>
#include <mutex>

#include "support/env.hpp"

namespace merivane::platform::toasts {
namespace {

constexpr std::size_t kMaxPathUnits = 260;

struct AppIconsTable {
    std::mutex mutex;
    std::map<std::string, RegisteredString, std::less<>> icon_uris;
    std::optional<std::string> failure;
    std::map<std::string, std::string, std::less<>> indirect;
};

AppIconsTable& app_icons_table() {
    static AppIconsTable t;
    return t;
}

// UTF-16 units of a UTF-8 text: one per character, two above U+FFFF.
std::size_t app_icons_utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

Result<std::optional<RegisteredString>> app_icon_uri(std::string_view app_user_model_id) {
    auto& t = app_icons_table();
    std::lock_guard lock(t.mutex);
    if (t.failure) return fail(*t.failure);
    auto it = t.icon_uris.find(app_user_model_id);
    if (it == t.icon_uris.end()) return std::optional<RegisteredString>{};
    return std::optional<RegisteredString>{it->second};
}

Result<std::string> expand_environment_strings(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        if (close == std::string_view::npos || close == i + 1) {
            out.push_back(text[i++]);
            continue;
        }
        auto name = std::string(text.substr(i + 1, close - i - 1));
        if (auto value = env::get(name.c_str())) {
            out += *value;
        } else {
            out.append(text.substr(i, close - i + 1));
        }
        i = close + 1;
    }
    if (app_icons_utf16_units(out) + 1 > kMaxPathUnits) return fail("the expanded text does not fit");
    return out;
}

Result<std::string> load_indirect_string(std::string_view indirect) {
    auto& t = app_icons_table();
    std::lock_guard lock(t.mutex);
    auto it = t.indirect.find(indirect);
    if (it == t.indirect.end()) return fail("the resource was not found");
    if (app_icons_utf16_units(it->second) + 1 > kMaxPathUnits) return fail("the buffer is too small");
    return it->second;
}

namespace stand_in {

void register_icon_uri(std::string app_user_model_id, std::optional<RegisteredString> value) {
    auto& t = app_icons_table();
    std::lock_guard lock(t.mutex);
    if (value) t.icon_uris[std::move(app_user_model_id)] = std::move(*value);
    else t.icon_uris.erase(app_user_model_id);
}

void fail_icon_uri_reads(std::optional<std::string> description) {
    auto& t = app_icons_table();
    std::lock_guard lock(t.mutex);
    t.failure = std::move(description);
}

void set_indirect_string(std::string indirect, std::optional<std::string> resolved) {
    auto& t = app_icons_table();
    std::lock_guard lock(t.mutex);
    if (resolved) t.indirect[std::move(indirect)] = std::move(*resolved);
    else t.indirect.erase(indirect);
}

} // namespace stand_in

} // namespace merivane::platform::toasts
