#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "types/error.hpp"

namespace merivane::agent {

// The agent's failures: the command error {code, message} that the pages receive.
template <class T = void>
using AgentResult = std::expected<T, types::Error>;

inline std::unexpected<types::Error> agent_fail(std::int32_t code, std::string message) {
    return std::unexpected(types::Error{code, std::move(message)});
}

} // namespace merivane::agent
