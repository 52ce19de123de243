/*
 * Keeps icon registrations and indirect strings in two tables under one mutex and expands %NAME%
 * references from the process environment. Expanded texts and indirect strings must both fit 260
 * UTF-16 units with the terminating NUL. The expansion is a free function that touches neither
 * table, so a caller applies it to a registered value itself.
 */
#include "platform/toasts/app_icons.hpp"

#include "support/env.hpp"

namespace merivane::platform::toasts {
namespace {

constexpr std::size_t kMaxPathUnits = 260;

// UTF-16 units of a UTF-8 text: one per character, two above U+FFFF.
std::size_t app_icons_utf16_units(std::string_view s) {
    std::size_t units = 0;
    // Continuation bytes are skipped and lead bytes from 0xF0 count double: "a", "é" and an emoji
    // take 1 + 1 + 2 = 4 units, though 7 bytes.
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

Result<std::optional<RegisteredString>> AppIcons::app_icon_uri(std::string_view app_user_model_id) const {
    std::lock_guard lock(mutex_);
    // A set failure hides every registration, while a missing one is a success holding none.
    if (failure_) return fail(*failure_);
    auto it = icon_uris_.find(app_user_model_id);
    if (it == icon_uris_.end()) return std::optional<RegisteredString>{};
    return std::optional<RegisteredString>{it->second};
}

Result<std::string> expand_environment_strings(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        // A percent sign without a partner, or directly followed by another, is copied as it is
        // and the scan moves one character. In "%%HOME%" the first sign is copied and the second
        // then opens HOME.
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
        // Continues after the closing sign, so that sign cannot open another name and an inserted
        // value is not expanded again.
        i = close + 1;
    }
    // 259 units pass, 260 do not.
    if (app_icons_utf16_units(out) + 1 > kMaxPathUnits) return fail("the expanded text does not fit");
    return out;
}

Result<std::string> AppIcons::load_indirect_string(std::string_view indirect) const {
    std::lock_guard lock(mutex_);
    auto it = indirect_.find(indirect);
    if (it == indirect_.end()) return fail("the resource was not found");
    if (app_icons_utf16_units(it->second) + 1 > kMaxPathUnits) return fail("the buffer is too small");
    return it->second;
}

void AppIcons::register_icon_uri(std::string app_user_model_id, std::optional<RegisteredString> value) {
    std::lock_guard lock(mutex_);
    if (value) icon_uris_[std::move(app_user_model_id)] = std::move(*value);
    else icon_uris_.erase(app_user_model_id);
}

void AppIcons::fail_icon_uri_reads(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    // The registrations themselves are kept and can be read again once the failure is cleared.
    failure_ = std::move(description);
}

void AppIcons::set_indirect_string(std::string indirect, std::optional<std::string> resolved) {
    std::lock_guard lock(mutex_);
    if (resolved) indirect_[std::move(indirect)] = std::move(*resolved);
    else indirect_.erase(indirect);
}

} // namespace merivane::platform::toasts
