#pragma once

#include <cstdint>
#include <string>

#include "support/result.hpp"
#include "types/error.hpp"

namespace merivane::agent {

// The agent's failures: each carries the code of the command error {code, message} that the
// pages receive.
template <class T = void>
using AgentResult = Result<T>;

inline std::unexpected<Error> agent_fail(std::int32_t code, std::string message) {
    return fail(Error::coded(code, std::move(message)));
}

// The same over the failure underneath: rendered "message: cause".
inline std::unexpected<Error> agent_fail(std::int32_t code, std::string message, Error cause) {
    return fail(Error::coded(code, std::move(message), std::move(cause)));
}

} // namespace merivane::agent
