/*
 * Derives the names used in written JSON from a description's attributes; the read-side rules play
 * no part. The exported functions pick the rule that applies, and wire_keys_of lets a field's own
 * rename override it.
 */
#include "support/catalogue/wire_names.hpp"

#include "support/json/descriptor.hpp"

namespace merivane::catalogue {

namespace {

// Null when the key is absent or holds a flag instead of text; the pointer leads into
// `attributes`.
const std::string* text_of(const AttributeMap& attributes, std::string_view key) {
    const AttributeMap::Value* v = attributes.find(key);
    return v ? std::get_if<std::string>(v) : nullptr;
}

wire::Rename rule_of(const std::string* name) {
    if (!name) return wire::Rename::None;
    if (*name == "camelCase") return wire::Rename::CamelCase;
    if (*name == "snake_case") return wire::Rename::SnakeCase;
    if (*name == "kebab-case") return wire::Rename::KebabCase;
    if (*name == "lowercase") return wire::Rename::LowerCase;
    // Text outside the four styles counts as no rule.
    return wire::Rename::None;
}

std::vector<std::string> wire_keys_of(const Fields& fields, const std::string* rule) {
    std::vector<std::string> out;
    // names is empty for unit and unnamed fields, so those give no keys.
    for (std::size_t i = 0; i < fields.names.size(); ++i) {
        if (const std::string* own = text_of(fields.fields[i].attributes, attr::rename_on_write)) out.push_back(*own);
        else out.push_back(wire::apply_rename(fields.names[i], rule_of(rule), false));
    }
    return out;
}

} // namespace

std::vector<std::string> record_wire_keys(const TypeDescription& record) {
    return wire_keys_of(record.fields, text_of(record.attributes, attr::rename_all_on_write));
}

std::string variant_wire_name(const TypeDescription& enumeration, std::size_t index) {
    // at() throws std::out_of_range for an index past the last variant.
    const VariantDescription& v = enumeration.variants.at(index);
    if (const std::string* own = text_of(v.attributes, attr::rename_on_write)) return *own;
    return wire::apply_rename(v.name, rule_of(text_of(enumeration.attributes, attr::rename_all_on_write)), true);
}

std::vector<std::string> variant_wire_keys(const TypeDescription& enumeration, std::size_t index) {
    const VariantDescription& v = enumeration.variants.at(index);
    const std::string* rule = text_of(v.attributes, attr::rename_all_on_write);
    // Only a missing variant rule falls back: one that rule_of does not recognise still hides the
    // enumeration's.
    if (!rule) rule = text_of(enumeration.attributes, attr::rename_all_fields_on_write);
    return wire_keys_of(v.fields, rule);
}

} // namespace merivane::catalogue
