#include "support/json/describe.hpp"

namespace merivane::wire::detail {

std::string_view rename_rule_name(Rename rule) {
    switch (rule) {
    case Rename::CamelCase: return "camelCase";
    case Rename::SnakeCase: return "snake_case";
    case Rename::KebabCase: return "kebab-case";
    case Rename::LowerCase: return "lowercase";
    case Rename::None: break;
    }
    return {};
}

void set_rule(catalogue::AttributeMap& attributes, std::string_view write_key, std::string_view read_key, Rename rule) {
    if (rule != Rename::None) attributes.set_pair(write_key, read_key, rename_rule_name(rule));
}

std::string module_path(std::string_view module) {
    constexpr std::string_view root = "merivane_lib::";
    std::string out;
    out.reserve(root.size() + module.size());
    out.append(root).append(module);
    return out;
}

std::string identity_of(std::string_view module_path, std::string_view name) {
    std::string out;
    out.reserve(module_path.size() + 2 + name.size());
    out.append(module_path).append("::").append(name);
    return out;
}

catalogue::Location location_of(std::string_view module, int line) {
    std::string file = "src/";
    for (std::size_t i = 0; i < module.size(); ++i) {
        if (module.compare(i, 2, "::") == 0) {
            file += '/';
            ++i;
        } else {
            file += module[i];
        }
    }
    auto l = static_cast<std::uint32_t>(line);
    return {std::move(file), l, l > 0 ? 1u : 0u};
}

} // namespace merivane::wire::detail

namespace merivane::wire {

DescribeResult TypeOf<bool>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Bool); }
DescribeResult TypeOf<Usize>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Usize); }
DescribeResult TypeOf<std::string>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<std::string_view>::describe(TypeCatalogue&) { return TypeDescription::of(catalogue::Primitive::Str); }
DescribeResult TypeOf<std::filesystem::path>::describe(TypeCatalogue& c) { return catalogue::builtin::path(c); }
DescribeResult TypeOf<Uuid>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<DateTime>::describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
DescribeResult TypeOf<JsonValue>::describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
DescribeResult TypeOf<void>::describe(TypeCatalogue&) { return TypeDescription::tuple(); }
DescribeResult TypeOf<std::monostate>::describe(TypeCatalogue&) { return TypeDescription::tuple(); }

namespace detail {

DescribeResult nullable_of(DescribeResult inner) {
    DescribeResult out(std::in_place);
    if (inner) {
        out->kind = catalogue::Kind::Nullable;
        out->children.push_back(std::move(*inner));
    } else {
        out = std::unexpected(std::move(inner).error());
    }
    return out;
}

TypeDescription page_type_description(PageType t) {
    TypeDescription d = TypeDescription::opaque_of(t.target == PageType::Target::Number ? catalogue::Opaque::Number
                                                                                         : catalogue::Opaque::Any);
    return t.nullable ? TypeDescription::nullable(std::move(d)) : d;
}

Result<void> place(DescribeResult described, TypeDescription& slot) {
    if (!described) return std::unexpected(std::move(described).error());
    slot = std::move(*described);
    return {};
}

} // namespace detail

} // namespace merivane::wire
