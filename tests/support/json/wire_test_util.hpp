#pragma once

#include <string>
#include <string_view>

#include "support/json/wire.hpp"

namespace merivane::wire::testing {

// "ok" when the text reads as T through a parsed JsonValue, else the failure text.
template <class T>
std::string value_outcome(std::string_view text) {
    auto value = parse_value(text);
    if (!value) return "unparsable: " + value.error().message();
    auto r = read<T>(*value);
    return r ? std::string("ok") : r.error().message();
}

// "ok" when the text reads as T directly, else the failure text (with its position).
template <class T>
std::string text_outcome(std::string_view text) {
    auto r = read_text<T>(text);
    return r ? std::string("ok") : r.error().message();
}

struct Case {
    std::string input;
    std::string expected;
};

} // namespace merivane::wire::testing
