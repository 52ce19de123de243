#include "support/catalogue/builtins.hpp"

#include <span>
#include <utility>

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
    static const Location location{SharedText::fixed("builtin"), 0, 0};
    return &location;
}

// The structure of every text and path reference: made once, shared by all of them.
const SharedDescription& text_structure() {
    static const SharedDescription shared(std::make_shared<const TypeDescription>(TypeDescription::of(Primitive::Str)));
    return shared;
}

// Fills a built-in entry from constants of this file, which it refers to without copying.
struct Naming {
    std::string_view name;
    std::string_view module;
    std::span<const std::string_view> generics;

    Result<void> operator()(TypeCatalogue&, NamedTypeDescription& entry) const {
        entry.name = SharedText::fixed(name);
        entry.module = SharedText::fixed(module);
        entry.generics.assign(generics.begin(), generics.end());
        return {};
    }
};

constexpr std::string_view list_generics[] = {"T"};
constexpr std::string_view map_generics[] = {"K", "V"};
constexpr std::string_view channel_generics[] = {"TSend"};

Result<TypeDescription> text_like(TypeCatalogue& catalogue, std::string_view identity, TypeKey key,
                                  std::string_view name) {
    // Every path returns `out`, so that it is built in place, never moved.
    Result<TypeDescription> out(std::in_place);
    // Once registered (and complete), the reference is always the same: built here without the
    // registering call. Its structure registers nothing, so it is never recursive.
    if (const CatalogueEntry* entry = catalogue.registered(identity, key); entry && !entry->placeholder) {
        out->kind = Kind::Reference;
        out->reference.form = ReferenceForm::Inline;
        out->reference.identity = entry->identity;
        out->reference.structure = text_structure();
    } else {
        bool mode = catalogue.set_inline_mode(true);
        Naming named{name, "builtin", {}};
        auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::of(Primitive::Str); };
        out = catalogue.register_and_reference({identity, key, {}, false, builtin_location(), true}, named, structure);
        catalogue.set_inline_mode(mode);
    }
    return out;
}

// Bound generic arguments, each copied or moved straight into its place.
template <class A>
std::vector<GenericArgument> builtin_arguments(std::string_view name, A&& type) {
    std::vector<GenericArgument> out;
    out.reserve(1);
    out.emplace_back(std::string(name), std::forward<A>(type));
    return out;
}

template <class A, class B>
std::vector<GenericArgument> builtin_arguments(std::string_view first_name, A&& first, std::string_view second_name,
                                               B&& second) {
    std::vector<GenericArgument> out;
    out.reserve(2);
    out.emplace_back(std::string(first_name), std::forward<A>(first));
    out.emplace_back(std::string(second_name), std::forward<B>(second));
    return out;
}

// A structure of one or two children built in place, the children moved in.
Result<TypeDescription> with_children(Kind kind, TypeDescription& first, TypeDescription* second = nullptr) {
    Result<TypeDescription> out(std::in_place);
    out->kind = kind;
    out->children.reserve(second ? 2 : 1);
    out->children.push_back(std::move(first));
    if (second) out->children.push_back(std::move(*second));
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
    std::vector<GenericArgument> args = builtin_arguments("T", std::as_const(element));
    // Called at most once.
    auto structure = [&](TypeCatalogue&) { return with_children(Kind::List, element); };
    return catalogue.register_and_reference({list_identity, type_key<ListKey>(), std::move(args), true, builtin_location(), true},
                                            Naming{"Vec", "builtin", list_generics}, structure);
}

Result<TypeDescription> map_of(TypeCatalogue& catalogue, TypeDescription key, TypeDescription value) {
    std::vector<GenericArgument> args = builtin_arguments("K", std::as_const(key), "V", std::as_const(value));
    // Called at most once.
    auto structure = [&](TypeCatalogue&) { return with_children(Kind::Map, key, &value); };
    return catalogue.register_and_reference({map_identity, type_key<MapKey>(), std::move(args), true, builtin_location(), true},
                                            Naming{"HashMap", "builtin", map_generics}, structure);
}

Result<TypeDescription> result_of(TypeCatalogue& catalogue, TypeDescription ok, TypeDescription err) {
    // The pair's own structure is built only in inline mode; otherwise the arguments take them over.
    std::vector<GenericArgument> args;
    if (catalogue.inline_mode()) args = builtin_arguments("T", std::as_const(ok), "E", std::as_const(err));
    else args = builtin_arguments("T", std::move(ok), "E", std::move(err));
    auto named = [](TypeCatalogue&, NamedTypeDescription& entry) -> Result<void> {
        entry.name = SharedText::fixed("Result");
        entry.module = SharedText::fixed("builtin");
        entry.generics = {"T", "E"};
        entry.structure = ok_err_record(TypeDescription::generic("T"), TypeDescription::generic("E"));
        return {};
    };
    auto structure = [&](TypeCatalogue&) -> Result<TypeDescription> { return ok_err_record(ok, err); };
    return catalogue.register_and_reference(
        {result_identity, type_key<ResultKey>(), std::move(args), false, builtin_location(), true}, named, structure);
}

Result<TypeDescription> channel_of(TypeCatalogue& catalogue, TypeDescription message) {
    std::vector<GenericArgument> args = builtin_arguments("TSend", std::move(message));
    // A channel travels as its callback id; the bindings know it by name alone.
    auto structure = [](TypeCatalogue&) -> Result<TypeDescription> { return TypeDescription::of(Primitive::Str); };
    return catalogue.register_and_reference(
        {channel_identity, type_key<ChannelKey>(), std::move(args), false, builtin_location(), true},
        Naming{"Channel", "framework::ipc", channel_generics}, structure);
}

} // namespace merivane::catalogue::builtin
