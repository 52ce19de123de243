#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "support/json/wire.hpp"
#include "types/error.hpp"

namespace merivane::types {

// The payload of an event whose producing operation can fail: {"status":"ok","data":T} or
// {"status":"err","data":E}, the tag always first.
template <class T, class E = Error>
struct JsonResult : std::variant<T, E> {
    using std::variant<T, E>::variant;
    JsonResult() = default;

    static JsonResult ok(T value) { return JsonResult(std::in_place_index<0>, std::move(value)); }
    static JsonResult err(E error) { return JsonResult(std::in_place_index<1>, std::move(error)); }

    bool is_ok() const { return this->index() == 0; }
    const T& value() const { return std::get<0>(*this); }
    const E& error() const { return std::get<1>(*this); }
};

} // namespace merivane::types

namespace merivane::wire {
template <class T, class E>
struct Describe<types::JsonResult<T, E>> : Named<"JsonResult", __LINE__> {
    static constexpr std::string_view module = "types::json_result";
    static constexpr std::array<std::string_view, 2> generics{"T", "E"};
    using generic_form = types::JsonResult<Generic<"T">, Generic<"E">>;
    using arguments = std::tuple<T, E>;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("status", "data");
    static constexpr auto variants = wire::variants(newtype_variant<0>("Ok"), newtype_variant<1>("Err"));
};
} // namespace merivane::wire
