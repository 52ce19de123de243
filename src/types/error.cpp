#include "types/error.hpp"

#include "support/json/messages.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::types {

Error internal_error(std::string_view) { return Error{kInternalErrorCode, std::string(kInternalErrorMessage)}; }

Error record_of(const merivane::Error& error) {
    return Error{error.code().value_or(kInternalErrorCode), error.render()};
}

bool operator==(const merivane::Error& error, const Error& record) {
    return error.code() == record.code && error.render() == record.message;
}

std::string debug_string(const Error& error) {
    return fmt::format("Error {{ code: {}, message: {} }}", error.code, wire::msg::quoted_debug(error.message));
}

} // namespace merivane::types

namespace merivane::wire {
// Each described type of error.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::Error)
} // namespace merivane::wire
