/*
 * Turns text into a JsonValue through a Tape, reporting a syntax error before trailing input and
 * building from index 0 only when there is neither.
 */
#include "support/json/json_value.hpp"

#include "support/json/source.hpp"
#include "support/json/tape.hpp"

#include <cstdlib>

namespace merivane::wire {

Result<JsonValue> parse_value(std::string_view text) {
    Tape tape(text);
    if (tape.has_syntax_error()) return fail(tape.syntax_error());
    if (tape.has_trailing()) return fail(tape.trailing_error());
    return tape.to_value(0);
}

std::string describe_found(const JsonValue& value) { return describe(ValueSource(value)); }

namespace detail {

template <class M>
void wrong_json_kind(const JsonValue& v) {
    (void)v.get_ref<const M&>();  // throws: the value holds no M
    // Keeps the function from returning if get_ref does find an M.
    std::abort();
}
MERIVANE_WIRE_JSON_MEMBERS()

} // namespace detail

} // namespace merivane::wire
