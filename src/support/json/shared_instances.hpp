#pragma once

// Heavy library templates that nearly every file uses, instantiated once: the JSON classes and
// their parser and serializer in shared_instances.cpp, spdlog's formatting entry in libfmt. Every
// file gets these declarations through the shared precompiled header, so it emits none of that
// code again (a file that logs or parses JSON compiled 2 to 3 s of it before).

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<buffer_context<type_identity_t<char>>>, locale_ref);
} // namespace detail
} // namespace v9
} // namespace fmt

#define MERIVANE_JSON_INSTANCES(EXTERN, J)                                                                       \
    EXTERN template class nlohmann::basic_json<J>;                                                                   \
    EXTERN template class nlohmann::detail::serializer<nlohmann::basic_json<J>>;                                    \
    EXTERN template class nlohmann::detail::json_sax_dom_parser<nlohmann::basic_json<J>>;                           \
    EXTERN template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::basic_json<J>>;                  \
    EXTERN template class nlohmann::detail::lexer<nlohmann::basic_json<J>,                                          \
                                                 nlohmann::detail::iterator_input_adapter<const char*>>;             \
    EXTERN template class nlohmann::detail::parser<nlohmann::basic_json<J>,                                         \
                                                  nlohmann::detail::iterator_input_adapter<const char*>>;            \
    EXTERN template class nlohmann::detail::lexer<nlohmann::basic_json<J>,                                          \
                                                 nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
    EXTERN template class nlohmann::detail::parser<nlohmann::basic_json<J>,                                         \
                                                  nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

MERIVANE_JSON_INSTANCES(extern, nlohmann::ordered_map)
MERIVANE_JSON_INSTANCES(extern, std::map)
