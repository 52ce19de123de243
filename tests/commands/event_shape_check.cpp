/*
 * Walks a JSON value and a catalogue type description side by side and returns the first mismatch
 * as text, or an empty string when the value fits. The walk is recursive: check picks a rule by
 * kind, and the rules for references, records and enums call back into it for their parts. Two
 * things travel down with the value: the bindings of generic parameters, replaced at each
 * reference, and a path that says where a mismatch lies. The catalogue is only read, to resolve
 * references by identity.
 */
#include "event_shape_check.hpp"

#include <map>
#include <variant>
#include <vector>

#include "support/catalogue/wire_names.hpp"

namespace merivane::commands::shape_check {

namespace {

using catalogue::FieldsForm;
using catalogue::Kind;
using catalogue::Primitive;
using catalogue::TypeDescription;
using GenericBindings = std::map<std::string, TypeDescription>;

// Keeps a reference to the catalogue, which must outlive the checker. Its checking methods share
// one convention: empty text means a fit, so callers test with empty() and pass the first message
// up unchanged.
class ShapeChecker {
public:
    explicit ShapeChecker(const catalogue::TypeCatalogue& catalogue) : catalogue_(catalogue) {}

    // Here env holds what each generic parameter stands for at this depth, and at is the path so
    // far, such as $.tabs[2].title.
    std::string check(const Json& v, const TypeDescription& d, const GenericBindings& env, const std::string& at) {
        switch (d.kind) {
        case Kind::Primitive: return primitive(v, d.primitive, at);
        // Null ends the check here; any other value must fit the inner type under the same path.
        case Kind::Nullable: return v.is_null() ? "" : check(v, d.children.at(0), env, at);
        case Kind::List: {
            if (!v.is_array()) return at + ": expected an array, got " + v.dump();
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = check(v[i], d.children.at(0), env, at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
            return "";
        }
        // Child 1 describes the values. Keys are not compared with a type, they only extend the
        // path.
        case Kind::Map: {
            if (!v.is_object()) return at + ": expected an object (map), got " + v.dump();
            for (const auto& [k, item] : v.items())
                if (auto m = check(item, d.children.at(1), env, at + "." + k); !m.empty()) return m;
            return "";
        }
        case Kind::Tuple: {
            // An empty tuple is written as null, so an empty array is a mismatch. A tuple of one
            // is still an array of one, unlike a record with a single unnamed field.
            if (d.children.empty()) return v.is_null() ? "" : at + ": expected null, got " + v.dump();
            if (!v.is_array() || v.size() != d.children.size())
                return at + ": expected an array of " + std::to_string(d.children.size()) + ", got " + v.dump();
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = check(v[i], d.children[i], env, at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
            return "";
        }
        case Kind::Generic: {
            auto it = env.find(d.name);
            if (it == env.end()) return at + ": unbound generic parameter " + d.name;
            return check(v, it->second, env, at);
        }
        // An opaque number may also be null; other opaque types accept whatever value arrives.
        case Kind::Opaque:
            if (d.opaque == catalogue::Opaque::Number && !v.is_number() && !v.is_null())
                return at + ": expected a number, got " + v.dump();
            return "";
        case Kind::Reference: return reference(v, d.ref(), env, at);
        case Kind::Record: return record(v, d, env, at);
        case Kind::Enum: return enumeration(v, d, env, at);
        }
        return at + ": unknown kind";
    }

private:
    const catalogue::TypeCatalogue& catalogue_;

    static std::string primitive(const Json& v, Primitive p, const std::string& at) {
        auto bad = [&](std::string_view want) { return at + ": expected " + std::string(want) + ", got " + v.dump(); };
        switch (p) {
        case Primitive::Bool: return v.is_boolean() ? "" : bad("a boolean");
        case Primitive::Str:
        case Primitive::Char: return v.is_string() ? "" : bad("a string");
        case Primitive::F16:
        case Primitive::F32:
        case Primitive::F64:
        case Primitive::F128:
            // The writer turns a non-finite float into null: JSON has no such number.
            return v.is_number() || v.is_null() ? "" : bad("a number");
        // Only the sign and integer form are checked, not the width: 300 passes as U8, while -1
        // and 1.5 fail.
        case Primitive::U8:
        case Primitive::U16:
        case Primitive::U32:
        case Primitive::U64:
        case Primitive::U128:
        case Primitive::Usize: return v.is_number_unsigned() ? "" : bad("an unsigned integer");
        // The remaining primitives are held to be integers of either sign, so 5 and -5 both pass
        // and 1.5 does not.
        default: return v.is_number_integer() ? "" : bad("an integer");
        }
    }

    std::string reference(const Json& v, const catalogue::TypeReference& ref, const GenericBindings& env, const std::string& at) {
        // Starts empty so that the target sees only this reference's own arguments, not the
        // caller's parameters. Arguments are resolved against env first: where T is a string,
        // passing T as U binds U to string.
        GenericBindings bound;
        for (const auto& arg : ref.arguments) bound[arg.name] = substitute(arg.type, env);
        // An inline reference carries its structure with it and needs no catalogue entry.
        if (ref.form == catalogue::ReferenceForm::Inline) return check(v, ref.structure.at(0), bound, at);
        const catalogue::NamedTypeDescription* entry = catalogue_.find(ref.identity);
        // An entry that has no structure is reported like an absent one, since there is nothing to
        // check against.
        if (!entry || !entry->structure) return at + ": no catalogue entry for " + ref.identity.str();
        // The type's name joins the path, so a mismatch deep inside shows which types led there,
        // as in $<Outer>.item<Inner>.
        return check(v, *entry->structure, bound, at + "<" + entry->name + ">");
    }

    // Generic parameters inside a reference's arguments stand for the enclosing bindings.
    static TypeDescription substitute(const TypeDescription& d, const GenericBindings& env) {
        if (d.kind == Kind::Generic) {
            auto it = env.find(d.name);
            return it == env.end() ? d : it->second;
        }
        return d;
    }

    // Compares keys as a sequence, so a missing, extra or misplaced key fails alike. With
    // skip_front at 1 the leading tag is left out: {"kind":"a","x":1} is compared as x alone.
    std::string keys_in_order(const Json& v, const std::vector<std::string>& keys, const std::string& at,
                              std::size_t skip_front = 0) {
        if (!v.is_object()) return at + ": expected an object, got " + v.dump();
        std::vector<std::string> seen;
        std::size_t i = 0;
        for (const auto& [k, item] : v.items())
            if (i++ >= skip_front) seen.push_back(k);
        if (seen != keys) {
            std::string want, got;
            for (const auto& k : keys) want += k + " ";
            for (const auto& k : seen) got += k + " ";
            return at + ": keys [" + got + "] instead of [" + want + "]";
        }
        return "";
    }

    // Entry i of keys must belong to field i, as the two lists are walked by one index. Keys are
    // checked first, which guarantees that the lookups below find their key.
    std::string named_fields(const Json& v, const catalogue::Fields& fields, const std::vector<std::string>& keys,
                             const GenericBindings& env, const std::string& at, std::size_t skip_front = 0) {
        if (auto m = keys_in_order(v, keys, at, skip_front); !m.empty()) return m;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (auto m = check(v.at(keys[i]), fields.fields[i].described(), env, at + "." + keys[i]); !m.empty())
                return m;
        return "";
    }

    std::string record(const Json& v, const TypeDescription& d, const GenericBindings& env, const std::string& at) {
        const auto& f = d.fields;
        switch (f.form) {
        case FieldsForm::Unit: return v.is_null() ? "" : at + ": a unit record is null, got " + v.dump();
        case FieldsForm::Unnamed:
            // A single unnamed field is written as the bare value, with no array around it, so the
            // path stays the same too.
            if (f.fields.size() == 1) return check(v, f.fields[0].described(), env, at);
            if (!v.is_array() || v.size() != f.fields.size())
                return at + ": expected an array of " + std::to_string(f.fields.size()) + ", got " + v.dump();
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = check(v[i], f.fields[i].described(), env, at); !m.empty()) return m;
            return "";
        case FieldsForm::Named: return named_fields(v, f, catalogue::record_wire_keys(d), env, at);
        }
        return at + ": unknown record form";
    }

    // Gives null both when the attribute is absent and when it holds something other than text, so
    // callers need one test only.
    static const std::string* text_attribute(const TypeDescription& d, std::string_view key) {
        const auto* value = d.attributes.find(key);
        return value ? std::get_if<std::string>(value) : nullptr;
    }

    // The object of an internally tagged variant past its tag: its own fields, or the fields of the
    // record that a newtype variant holds.
    std::string rest_of_tagged(const Json& v, const TypeDescription& d, std::size_t index, const GenericBindings& env,
                               const std::string& at) {
        const auto& fields = d.variants[index].fields;
        // A unit variant leaves nothing after its tag, so any further key is a mismatch.
        if (fields.form == FieldsForm::Unit) return keys_in_order(v, {}, at, 1);
        if (fields.form == FieldsForm::Named)
            return named_fields(v, fields, catalogue::variant_wire_keys(d, index), env, at, 1);
        // The held type knows nothing of the tag and would reject it as an extra key, so it is
        // given a copy without the first entry: {"kind":"a","x":1} becomes {"x":1}.
        Json rest = Json::object();
        std::size_t i = 0;
        for (const auto& [k, item] : v.items())
            if (i++ > 0) rest[k] = item;
        return check(rest, fields.fields.at(0).described(), env, at);
    }

    // The content of an adjacently or externally tagged variant: nothing, the one value of a newtype
    // variant, or the object of a record variant.
    std::string content_of(const Json& v, const TypeDescription& d, std::size_t index, const GenericBindings& env,
                           const std::string& at) {
        const auto& fields = d.variants[index].fields;
        if (fields.form == FieldsForm::Unit) return "";
        if (fields.form == FieldsForm::Unnamed && fields.fields.size() == 1)
            return check(v, fields.fields[0].described(), env, at);
        if (fields.form == FieldsForm::Named) return named_fields(v, fields, catalogue::variant_wire_keys(d, index), env, at);
        // A variant with several unnamed fields is reported instead of passing unchecked; for an
        // untagged enum this counts as not fitting.
        return at + ": variant form not checked here";
    }

    // The attributes decide the form, tested in this order: untagged, tag with content, tag alone,
    // and otherwise the variant's name as a string or as the single key of an object.
    std::string enumeration(const Json& v, const TypeDescription& d, const GenericBindings& env, const std::string& at) {
        std::vector<std::string> names;
        // Names stand at the same positions as the variants, so an index found here also selects
        // the variant.
        for (std::size_t i = 0; i < d.variants.size(); ++i) names.push_back(catalogue::variant_wire_name(d, i));
        // Returns -1 for an unknown name and for a tag that is not a string; callers must test for
        // it before indexing.
        auto index_of = [&](const Json& name) -> int {
            if (!name.is_string()) return -1;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == name.get<std::string>()) return static_cast<int>(i);
            return -1;
        };
        // The attribute must be a boolean and true; if it is false, the tagged forms below still
        // apply.
        if (const auto* untagged = d.attributes.find(catalogue::attr::untagged);
            untagged && std::holds_alternative<bool>(*untagged) && std::get<bool>(*untagged)) {
            // The first variant whose content fits, in declaration order, as a reader takes it; a unit
            // variant is written as null.
            for (std::size_t i = 0; i < d.variants.size(); ++i) {
                const bool unit = d.variants[i].fields.form == FieldsForm::Unit;
                // The mismatch text serves only as a yes or no here, because a failed variant just
                // means trying the next one.
                if (unit ? v.is_null() : content_of(v, d, i, env, at + "." + names[i]).empty()) return "";
            }
            return at + ": no variant of the untagged enum fits " + v.dump();
        }
        const std::string* tag = text_attribute(d, catalogue::attr::tag);
        const std::string* content = text_attribute(d, catalogue::attr::content);
        if (tag && content) {
            // The tag must be the first key, not merely present. Testing for a non-empty object
            // first keeps begin() valid, and the match means the tag lookup below finds its key.
            if (!v.is_object() || v.empty() || v.begin().key() != *tag) return at + ": expected {" + *tag + ", ...}, got " + v.dump();
            int i = index_of(v[*tag]);
            if (i < 0) return at + ": unknown variant " + v[*tag].dump();
            const auto& fields = d.variants[i].fields;
            // A unit variant has no content key at all, not even one holding null.
            if (fields.form == FieldsForm::Unit) return keys_in_order(v, {}, at, 1);
            // Exactly one key may follow the tag: with tag t and content c, {"t":"a","c":5} passes
            // this step and {"t":"a","c":5,"d":1} does not.
            if (auto m = keys_in_order(v, {*content}, at, 1); !m.empty()) return m;
            return content_of(v[*content], d, static_cast<std::size_t>(i), env, at + "." + *content);
        }
        if (tag) {
            if (!v.is_object() || v.empty() || v.begin().key() != *tag) return at + ": expected {" + *tag + ", ...}, got " + v.dump();
            int i = index_of(v[*tag]);
            if (i < 0) return at + ": unknown variant " + v[*tag].dump();
            return rest_of_tagged(v, d, static_cast<std::size_t>(i), env, at + "." + names[i]);
        }
        // A bare string can only name a unit variant; a variant with fields must come as an object
        // keyed by its name.
        if (v.is_string()) {
            int i = index_of(v);
            if (i < 0) return at + ": unknown variant " + v.dump();
            return d.variants[i].fields.form == FieldsForm::Unit ? "" : at + ": variant " + names[i] + " carries content";
        }
        // The size test comes first so that begin() below refers to the one entry there is.
        if (!v.is_object() || v.size() != 1) return at + ": expected a variant, got " + v.dump();
        int i = index_of(Json(v.begin().key()));
        if (i < 0) return at + ": unknown variant " + v.begin().key();
        return content_of(v.begin().value(), d, static_cast<std::size_t>(i), env, at + "." + names[i]);
    }
};

} // namespace

// Starts at the root path $ with no bindings, so a generic parameter outside any reference is
// reported as unbound.
std::string shape_mismatch(const Json& value, const catalogue::TypeDescription& type,
                           const catalogue::TypeCatalogue& catalogue) {
    return ShapeChecker(catalogue).check(value, type, {}, "$");
}

} // namespace merivane::commands::shape_check
