#include "support/catalogue/render.hpp"

namespace merivane::catalogue {

namespace {

Json render_deprecation(const std::optional<Deprecation>& d) {
    if (!d) return nullptr;
    Json out = Json::object();
    out["note"] = d->note ? Json(*d->note) : Json(nullptr);
    out["since"] = d->since ? Json(*d->since) : Json(nullptr);
    return out;
}

Json render_attributes(const AttributeMap& attributes) {
    Json out = Json::object();
    for (const auto& [key, value] : attributes.items())
        std::visit([&](const auto& v) { out[key.str()] = v; }, value);
    return out;
}

std::string_view form_name(FieldsForm form) {
    switch (form) {
    case FieldsForm::Unit: return "unit";
    case FieldsForm::Unnamed: return "unnamed";
    case FieldsForm::Named: return "named";
    }
    return "unit";
}

Json render_fields(const Fields& fields) {
    Json out = Json::array();
    for (std::size_t i = 0; i < fields.fields.size(); ++i) {
        const FieldDescription& f = fields.fields[i];
        Json field = Json::object();
        if (fields.form == FieldsForm::Named) field["name"] = fields.names[i];
        field["type"] = render(f.described());
        field["doc"] = f.doc.str();
        field["optional"] = f.optional;
        field["deprecation"] = render_deprecation(f.deprecation);
        field["attributes"] = render_attributes(f.attributes);
        out.push_back(std::move(field));
    }
    return out;
}

std::string_view reference_form(ReferenceForm form) {
    switch (form) {
    case ReferenceForm::Plain: return "plain";
    case ReferenceForm::Inline: return "inline";
    case ReferenceForm::Recursive: return "recursive";
    }
    return "plain";
}

} // namespace

Json render(const TypeDescription& type) {
    Json out = Json::object();
    out["kind"] = kind_name(type.kind);
    switch (type.kind) {
    case Kind::Primitive: out["primitive"] = primitive_name(type.primitive); break;
    case Kind::List: out["element"] = render(type.children[0]); break;
    case Kind::Map:
        out["key"] = render(type.children[0]);
        out["value"] = render(type.children[1]);
        break;
    case Kind::Tuple: {
        Json elements = Json::array();
        for (const auto& e : type.children) elements.push_back(render(e));
        out["elements"] = std::move(elements);
        break;
    }
    case Kind::Nullable: out["inner"] = render(type.children[0]); break;
    case Kind::Generic: out["name"] = type.name; break;
    case Kind::Opaque: out["target"] = type.opaque == Opaque::Number ? "number" : "any"; break;
    case Kind::Record:
        out["form"] = form_name(type.fields.form);
        out["fields"] = render_fields(type.fields);
        out["attributes"] = render_attributes(type.attributes);
        break;
    case Kind::Enum: {
        Json variants = Json::array();
        for (const auto& v : type.variants) {
            Json variant = Json::object();
            variant["name"] = v.name;
            variant["form"] = form_name(v.fields.form);
            variant["fields"] = render_fields(v.fields);
            variant["doc"] = v.doc;
            variant["deprecation"] = render_deprecation(v.deprecation);
            variant["attributes"] = render_attributes(v.attributes);
            variants.push_back(std::move(variant));
        }
        out["variants"] = std::move(variants);
        out["attributes"] = render_attributes(type.attributes);
        break;
    }
    case Kind::Reference: {
        const TypeReference& ref = type.ref();
        out["form"] = reference_form(ref.form);
        out["identity"] = ref.identity.view();
        Json args = Json::array();
        for (const auto& a : ref.arguments) args.push_back(Json{{"name", a.name}, {"type", render(a.type)}});
        out["arguments"] = std::move(args);
        if (ref.form == ReferenceForm::Inline) out["structure"] = render(ref.structure.front());
        break;
    }
    }
    return out;
}

Json render(const CommandDescription& command) {
    Json out = Json::object();
    out["name"] = command.name.str();
    out["async"] = command.is_async;
    Json args = Json::array();
    for (const auto& [name, type] : command.arguments) args.push_back(Json{{"name", name}, {"type", render(type)}});
    out["args"] = std::move(args);
    out["result"] = command.result ? render(*command.result) : Json(nullptr);
    out["doc"] = command.doc;
    out["deprecation"] = render_deprecation(command.deprecation);
    return out;
}

Json render(const CatalogueEntry& entry) {
    const NamedTypeDescription& n = entry.named;
    Json out = Json::object();
    out["identity"] = entry.identity.str();
    out["name"] = n.name.str();
    out["module"] = n.module.str();
    out["doc"] = n.doc.str();
    out["generics"] = n.generics;
    out["deprecation"] = render_deprecation(n.deprecation);
    out["location"] = Json{{"file", n.location.file.str()}, {"line", n.location.line}, {"column", n.location.column}};
    out["structure"] = n.structure ? render(*n.structure) : Json(nullptr);
    return out;
}

Json render_catalogue(const std::vector<CommandDescription>& commands, const std::vector<EventDescription>& events,
                      const TypeCatalogue& catalogue) {
    Json out = Json::object();
    Json c = Json::array();
    for (const auto& command : commands) c.push_back(render(command));
    out["commands"] = std::move(c);
    Json e = Json::array();
    for (const auto& event : events) e.push_back(Json{{"name", event.name}, {"type", render(event.type)}});
    out["events"] = std::move(e);
    Json t = Json::array();
    for (const auto& entry : catalogue.entries()) t.push_back(render(entry));
    out["types"] = std::move(t);
    return out;
}

} // namespace merivane::catalogue
