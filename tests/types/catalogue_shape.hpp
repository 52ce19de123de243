/*
 * Walks a rendered type and a JSON value side by side and returns an empty string when they fit,
 * or the path and reason of the first misfit. mismatch() picks a check by the type's kind and
 * calls itself for nested types. Records and enums go through helpers that work out the written
 * keys from the catalogue's rename and skip attributes, then return to mismatch() for the field
 * values. The path in `at` grows on the way down, as in "$.apps[0].callCount".
 */
#pragma once

#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/json/descriptor.hpp"

// Checks a written JSON value against a type as the rendered catalogue gives it: keys, their
// order and every value's kind, following references through the catalogue's own entries. The
// pages' bindings read replies by the same rules, so a mismatch here is one they would hit.
namespace merivane::testing::catalogue_shape {

// The rendered "types" array, looked up by identity.
class Shapes {
public:
    explicit Shapes(const Json& types) : types_(types) {}

    // Empty when `value` fits `type`; else where and why it does not.
    std::string mismatch(const Json& type, const Json& value, const std::string& at = "$") const {
        const std::string kind = type.value("kind", "");
        if (kind == "reference") {
            // An inline reference brings its structure along; other forms are looked up by
            // identity. The path stays unchanged, since following a reference does not step into
            // the value.
            if (type["form"] == "inline") return mismatch(type["structure"], value, at);
            const Json* entry = find(type["identity"].get<std::string>());
            if (!entry) return at + ": no catalogue entry " + type["identity"].get<std::string>();
            if ((*entry)["structure"].is_null()) return {};  // a built-in without structure
            return mismatch((*entry)["structure"], value, at);
        }
        if (kind == "nullable") return value.is_null() ? std::string() : mismatch(type["inner"], value, at);
        if (kind == "primitive") return primitive(type["primitive"].get<std::string>(), value, at);
        // An opaque type has no structure to follow: the target "any" takes every value, and other
        // targets take just a number.
        if (kind == "opaque")
            return type["target"] == "any" || value.is_number() ? std::string() : at + ": not a number";
        if (kind == "tuple") {
            // An empty tuple is the unit type, which is written as null.
            if (type["elements"].empty()) return value.is_null() ? std::string() : at + ": not null";
            return at + ": tuples are not checked";
        }
        if (kind == "list") {
            if (!value.is_array()) return at + ": not an array";
            // The index goes into the path, so a bad third element of "$.apps" is reported at
            // "$.apps[2]". An empty array fits whatever the element type is.
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto m = mismatch(type["element"], value[i], at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
            return {};
        }
        if (kind == "map") {
            if (!value.is_object()) return at + ": not an object";
            // Map keys are data rather than field names, so they are not compared with anything;
            // they only extend the path.
            for (const auto& [k, v] : value.items())
                if (auto m = mismatch(type["value"], v, at + "." + k); !m.empty()) return m;
            return {};
        }
        if (kind == "record") return record(type, type["attributes"], value, at, {});
        if (kind == "enum") return enumeration(type, value, at);
        // An unknown or absent kind is a mismatch, so a kind added to the catalogue cannot pass
        // unnoticed.
        return at + ": kind " + kind + " is not checked";
    }

private:
    // Held by reference: the array must outlive this object, and find() returns pointers into it.
    const Json& types_;

    const Json* find(const std::string& identity) const {
        for (const auto& t : types_)
            if (t["identity"] == identity) return &t;
        return nullptr;
    }

    static wire::Rename rule(const Json& attributes, std::string_view key) {
        // No attributes, no such key and an unlisted rule name all give None, which means no
        // container rule applies.
        if (!attributes.is_object() || !attributes.contains(key)) return wire::Rename::None;
        const std::string r = attributes[std::string(key)];
        if (r == "camelCase") return wire::Rename::CamelCase;
        if (r == "snake_case") return wire::Rename::SnakeCase;
        if (r == "lowercase") return wire::Rename::LowerCase;
        if (r == "kebab-case") return wire::Rename::KebabCase;
        return wire::Rename::None;
    }

    static std::string wire_name(const Json& item, wire::Rename r, bool variant) {
        // A name set on the item itself beats the container's rule: `item_type` with
        // rename_on_write=type becomes "type", not "itemType".
        if (item["attributes"].is_object() && item["attributes"].contains("rename_on_write"))
            return item["attributes"]["rename_on_write"];
        return wire::apply_rename(item["name"].get<std::string>(), r, variant);
    }

    static std::string primitive(const std::string& p, const Json& value, const std::string& at) {
        // Past bool, str and char only the first letter is looked at, so "u32" asks for a
        // non-negative integer and "f64" accepts a whole number too. Bit width is not compared.
        bool ok = false;
        if (p == "bool") ok = value.is_boolean();
        else if (p == "str" || p == "char") ok = value.is_string();
        else if (p.starts_with("u")) ok = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        else if (p.starts_with("i")) ok = value.is_number_integer();
        else if (p.starts_with("f")) ok = value.is_number();
        return ok ? std::string() : at + ": " + value.dump() + " is not " + p;
    }

    // `fields_holder` is a record or a variant (both carry "form" and "fields"); `lead` holds keys
    // written before the fields (an internal tag).
    std::string record(const Json& fields_holder, const Json& rules, const Json& value, const std::string& at,
                       std::vector<std::string> lead) const {
        const std::string form = fields_holder.value("form", "");
        const Json& fields = fields_holder["fields"];
        if (form == "unit") return value.is_null() ? std::string() : at + ": not null";
        if (form == "unnamed") {
            // A single unnamed field is written bare, without an array around it, so its value is
            // checked at the same path.
            if (fields.size() == 1) return mismatch(fields[0]["type"], value, at);
            if (!value.is_array() || value.size() != fields.size()) return at + ": not an array of " + std::to_string(fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (auto m = mismatch(fields[i]["type"], value[i], at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
            return {};
        }
        if (!value.is_object()) return at + ": not an object";
        const wire::Rename r = rule(rules, "rename_all_on_write");
        // `expected` starts with the lead keys while `types` gets fields only, so the two differ
        // in length by the number of lead keys.
        std::vector<std::string> expected = std::move(lead);
        std::vector<const Json*> types;
        for (const auto& f : fields) {
            std::string key = wire_name(f, r, false);
            const bool skippable = f["attributes"].is_object() && f["attributes"].contains("skip_on_write_if");
            // A skippable field may be absent; when its key is present it must stand in its place
            // and fit like the others.
            if (skippable && !value.contains(key)) continue;
            expected.push_back(key);
            types.push_back(&f["type"]);
        }
        std::vector<std::string> written;
        for (const auto& [k, v] : value.items()) written.push_back(k);
        // Comparing whole vectors catches a missing, an extra and a misplaced key at once. It also
        // guarantees that the lookups below find their keys.
        if (written != expected) return at + ": keys " + Json(written).dump() + ", catalogue " + Json(expected).dump();
        // With lead {"kind"} and seven fields, `expected` has eight entries and skip is 1, so
        // types[0] pairs with expected[1].
        const std::size_t skip = expected.size() - types.size();
        for (std::size_t i = 0; i < types.size(); ++i)
            if (auto m = mismatch(*types[i], value[expected[skip + i]], at + "." + expected[skip + i]); !m.empty()) return m;
        return {};
    }

    std::string enumeration(const Json& type, const Json& value, const std::string& at) const {
        // The attributes choose among four layouts: untagged, the variant name as the outer key,
        // tag and content side by side, or the tag inside the variant's own object.
        const Json& attrs = type["attributes"];
        const wire::Rename r = rule(attrs, "rename_all_on_write");
        const wire::Rename fields_rule = rule(attrs, "rename_all_fields_on_write");
        if (attrs.is_object() && attrs.contains("untagged")) {
            // One fitting variant is enough; the reasons the others failed are dropped.
            for (const auto& v : type["variants"])
                if (record(v, v["attributes"], value, at, {}).empty()) return {};
            return at + ": no variant fits " + value.dump();
        }
        const std::string tag = attrs.is_object() ? attrs.value("tag", "") : "";
        const std::string content = attrs.is_object() ? attrs.value("content", "") : "";
        for (const auto& v : type["variants"]) {
            const std::string name = wire_name(v, r, true);
            const std::string form = v.value("form", "unit");
            // The variant's own rule for its fields first, then the enum's rule for all of them.
            Json variant_rules = v["attributes"];
            if (fields_rule != wire::Rename::None && rule(variant_rules, "rename_all_on_write") == wire::Rename::None)
                variant_rules = Json{{"rename_all_on_write", attrs["rename_all_fields_on_write"]}};
            if (tag.empty()) {
                // Without a tag, a unit variant is its bare name and other variants are an object
                // whose single key is the name.
                if (form == "unit" && value == name) return {};
                if (form != "unit" && value.is_object() && value.size() == 1 && value.contains(name))
                    return record(v, variant_rules, value[name], at + "." + name, {});
                continue;
            }
            // Once the tag names a variant, the result is that variant's: a misfit below is
            // returned and no later variant is tried.
            if (!value.is_object() || !value.contains(tag) || value[tag] != name) continue;
            if (!content.empty()) {
                if (form == "unit") return value.size() == 1 ? std::string() : at + ": unit variant with content";
                std::vector<std::string> keys;
                for (const auto& [k, x] : value.items()) keys.push_back(k);
                // The tag must come before the content, with no other key beside them.
                if (keys != std::vector<std::string>{tag, content}) return at + ": keys " + Json(keys).dump();
                return record(v, variant_rules, value[content], at + "." + content, {});
            }
            if (form == "unit") return value.size() == 1 ? std::string() : at + ": unit variant with fields";
            if (form == "unnamed") {
                // The payload's fields share the object with the tag. The tag is removed from a
                // copy, so {"kind":"a","x":1} is checked as {"x":1} and the payload's key
                // comparison does not trip over it.
                Json rest = value;
                rest.erase(tag);
                return mismatch(v["fields"][0]["type"], rest, at);
            }
            // Passing the tag as lead makes record() require it as the first key.
            return record(v, variant_rules, value, at, {tag});
        }
        return at + ": " + value.dump() + " names no variant";
    }
};

} // namespace merivane::testing::catalogue_shape
