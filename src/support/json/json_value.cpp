#include "support/json/json_value.hpp"

#include "support/json/source.hpp"
#include "support/json/tape.hpp"

namespace merivane::wire {

Result<JsonValue> parse_value(std::string_view text) {
    Tape tape(text);
    if (tape.has_syntax_error()) return fail(tape.syntax_error());
    if (tape.has_trailing()) return fail(tape.trailing_error());
    return tape.to_value(0);
}

std::string describe_found(const JsonValue& value) { return describe(ValueSource(value)); }

} // namespace merivane::wire
