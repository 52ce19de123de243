#include "support/catalogue/builtins.hpp"

namespace merivane::catalogue::builtin {

namespace {

// Distinct keys for the built-ins, so that no program type can take one of their identities.
struct TextKey {};
struct PathKey {};
struct ListKey {};
struct MapKey {};
struct ResultKey {};
struct ChannelKey {};

const Location* builtin_location() {
    static const Location location{"builtin", 0, 0};
    return &location;
}

// The structure of every text and path reference: made once, shared by all of them.
const SharedDescription& text_structure() {
    static const SharedDescription shared(std::make_shared<const TypeDescription>(TypeDescription::of(Primitive::Str)));
    return shared;
}

auto naming(std::string_view name, std::string_view module, std::vector<std::string> generics) {
    return [=](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = name;
        entry.module = module;
        entry.generics = generics;
        return {};
    };
}

Result<TypeDescription> text_like(TypeCatalogue& catalogue, std::string_view identity, TypeKey key,
                                  std::string_view name) {
    // Once registered (and complete), the reference is always the same: built here without the
    // registering call. Its structure registers nothing, so it is never recursive.
    if (const CatalogueEntry* entry = catalogue.registered(identity, key); entry && !entry->placeholder) {
        TypeReference ref;
        ref.form = ReferenceForm::Inline;
        ref.identity = entry->shared_identity;
        ref.structure = text_structure();
        return TypeDescription::referring(std::move(ref));
    }
    bool mode = catalogue.set_inline_mode(true);
    auto named = naming(name, "builtin", {});
    auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::of(Primitive::Str); };
    auto out = catalogue.register_and_reference({identity, key, {}, false, builtin_location()}, named, structure);
    catalogue.set_inline_mode(mode);
    return out;
}

// Bound generic arguments, each moved in: a braced list would copy every description once more.
std::vector<GenericArgument> builtin_arguments(std::string_view name, TypeDescription type) {
    std::vector<GenericArgument> out;
    out.reserve(1);
    out.push_back({std::string(name), std::move(type)});
    return out;
}

std::vector<GenericArgument> builtin_arguments(std::string_view first_name, TypeDescription first, std::string_view second_name,
                                   TypeDescription second) {
    std::vector<GenericArgument> out;
    out.reserve(2);
    out.push_back({std::string(first_name), std::move(first)});
    out.push_back({std::string(second_name), std::move(second)});
    return out;
}

FieldDescription plain_field(TypeDescription type) { return field_of(std::move(type)); }

TypeDescription ok_err_record(TypeDescription ok, TypeDescription err) {
    Fields fields{FieldsForm::Named, {"ok", "err"}, {}};
    fields.fields.push_back(plain_field(std::move(ok)));
    fields.fields.push_back(plain_field(std::move(err)));
    return TypeDescription::record(std::move(fields));
}

} // namespace

Result<TypeDescription> text(TypeCatalogue& catalogue) {
    return text_like(catalogue, text_identity, type_key<TextKey>(), "String");
}

Result<TypeDescription> path(TypeCatalogue& catalogue) {
    return text_like(catalogue, path_identity, type_key<PathKey>(), "PathBuf");
}

Result<TypeDescription> list_of(TypeCatalogue& catalogue, TypeDescription element) {
    std::vector<GenericArgument> args = builtin_arguments("T", element);
    // Called at most once.
    auto structure = [&](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::list(std::move(element)); };
    return catalogue.register_and_reference({list_identity, type_key<ListKey>(), std::move(args), true, builtin_location()},
                                            naming("Vec", "builtin", {"T"}), structure);
}

Result<TypeDescription> map_of(TypeCatalogue& catalogue, TypeDescription key, TypeDescription value) {
    std::vector<GenericArgument> args = builtin_arguments("K", key, "V", value);
    // Called at most once.
    auto structure = [&](TypeCatalogue&) -> Result<TypeDescription> {
        return TypeDescription::map(std::move(key), std::move(value));
    };
    return catalogue.register_and_reference({map_identity, type_key<MapKey>(), std::move(args), true, builtin_location()},
                                            naming("HashMap", "builtin", {"K", "V"}), structure);
}

Result<TypeDescription> result_of(TypeCatalogue& catalogue, TypeDescription ok, TypeDescription err) {
    // The pair's own structure is built only in inline mode; otherwise the arguments take them over.
    std::vector<GenericArgument> args;
    if (catalogue.inline_mode()) args = builtin_arguments("T", ok, "E", err);
    else args = builtin_arguments("T", std::move(ok), "E", std::move(err));
    auto named = [](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = "Result";
        entry.module = "builtin";
        entry.generics = {"T", "E"};
        entry.structure = ok_err_record(TypeDescription::generic("T"), TypeDescription::generic("E"));
        return {};
    };
    auto structure = [&](TypeCatalogue&) -> Result<TypeDescription> { return ok_err_record(ok, err); };
    return catalogue.register_and_reference(
        {result_identity, type_key<ResultKey>(), std::move(args), false, builtin_location()}, named, structure);
}

Result<TypeDescription> channel_of(TypeCatalogue& catalogue, TypeDescription message) {
    std::vector<GenericArgument> args = builtin_arguments("TSend", std::move(message));
    // A channel travels as its callback id; the bindings know it by name alone.
    auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::of(Primitive::Str); };
    return catalogue.register_and_reference(
        {channel_identity, type_key<ChannelKey>(), std::move(args), false, builtin_location()},
        naming("Channel", "framework::ipc", {"TSend"}), structure);
}

} // namespace merivane::catalogue::builtin
