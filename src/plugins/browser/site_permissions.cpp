#include "plugins/browser/site_permissions.hpp"

#include <algorithm>

namespace merivane::browser {

namespace {

using types::SitePermissionValue;

constexpr SitePermissionValue kOfferOrder[] = {SitePermissionValue::Allow, SitePermissionValue::Block,
                                               SitePermissionValue::Ask};

bool engine_flag(const Json& dict, const char* name) {
    auto it = dict.find(name);
    return it != dict.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::optional<std::int32_t> permission_engine_type(std::string_view key) {
    for (const auto& row : PERMISSION_KEYS)
        if (row.key == key) return row.engine_type;
    return std::nullopt;
}

std::optional<std::string_view> permission_key(std::int32_t engine_type) {
    for (const auto& row : PERMISSION_KEYS)
        if (row.engine_type == engine_type) return row.key;
    return std::nullopt;
}

std::int32_t engine_setting(SitePermissionValue value) {
    switch (value) {
    case SitePermissionValue::Allow: return 1;
    case SitePermissionValue::Block: return 2;
    case SitePermissionValue::Ask: return 3;
    }
    return 3;
}

std::optional<SitePermissionValue> site_permission_value(std::int64_t setting) {
    switch (setting) {
    case 1: return SitePermissionValue::Allow;
    case 2: return SitePermissionValue::Block;
    case 3: return SitePermissionValue::Ask;
    default: return std::nullopt;
    }
}

std::vector<SitePermissionValue> offered_values(std::string_view key, SitePermissionValue current) {
    const RestrictedValues* row = nullptr;
    for (const auto& r : RESTRICTED_VALUES)
        if (r.key == key) row = &r;
    std::vector<SitePermissionValue> out;
    for (auto v : kOfferOrder) {
        const bool in_row = !row || std::find(row->values.begin(), row->values.end(), v) != row->values.end();
        if (in_row || v == current) out.push_back(v);
    }
    return out;
}

std::vector<types::SitePermission> site_permissions_from_engine(const Json& list) {
    std::vector<types::SitePermission> out;
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        const auto type_it = element.find("type");
        const std::int64_t type = type_it != element.end() && type_it->is_number_integer() ? type_it->get<std::int64_t>() : 0;
        if (type < INT32_MIN || type > INT32_MAX) continue;
        const auto key = permission_key(static_cast<std::int32_t>(type));
        if (!key) continue;
        const auto value_it = element.find("value");
        if (value_it == element.end() || !value_it->is_number_integer()) continue;
        const auto value = site_permission_value(value_it->get<std::int64_t>());
        if (!value) continue;
        out.push_back(types::SitePermission{.key = std::string(*key),
                                            .value = *value,
                                            .values = offered_values(*key, *value),
                                            .is_default = engine_flag(element, "is_default"),
                                            .is_managed = engine_flag(element, "is_managed"),
                                            .is_embargoed = engine_flag(element, "is_embargoed")});
    }
    return out;
}

} // namespace merivane::browser
