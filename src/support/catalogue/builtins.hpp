#pragma once

#include "support/catalogue/type_catalogue.hpp"

// The built-in named types of the catalogue: text, path, list, map, the result wrapper and the
// page channel. Their identities lie outside the program's own module tree; text, path, list and
// map are only ever referred to inline and carry no structure of their own.
namespace merivane::catalogue::builtin {

inline constexpr std::string_view text_identity = "builtin::String";
inline constexpr std::string_view path_identity = "builtin::PathBuf";
inline constexpr std::string_view list_identity = "builtin::Vec";
inline constexpr std::string_view map_identity = "builtin::HashMap";
inline constexpr std::string_view result_identity = "builtin::Result";
inline constexpr std::string_view channel_identity = "framework::ipc::Channel";

// Inline reference to the text entry; its structure is the text primitive.
Result<TypeDescription> text(TypeCatalogue& catalogue);
// Inline reference to the path entry; its structure is the text primitive.
Result<TypeDescription> path(TypeCatalogue& catalogue);
// Inline reference to the list wrapper, T bound to `element`.
Result<TypeDescription> list_of(TypeCatalogue& catalogue, TypeDescription element);
// Inline reference to the map wrapper, K and V bound.
Result<TypeDescription> map_of(TypeCatalogue& catalogue, TypeDescription key, TypeDescription value);
// Plain reference to `Result` (inline only in inline mode), T and E bound; its structure is the
// record {ok: T, err: E}. One entry serves every pair.
Result<TypeDescription> result_of(TypeCatalogue& catalogue, TypeDescription ok, TypeDescription err);
// Plain reference to the page channel, TSend bound. Its structure is dropped on registration.
Result<TypeDescription> channel_of(TypeCatalogue& catalogue, TypeDescription message);

inline TypeDescription opaque_number() { return TypeDescription::opaque_of(Opaque::Number); }
inline TypeDescription opaque_any() { return TypeDescription::opaque_of(Opaque::Any); }

} // namespace merivane::catalogue::builtin
