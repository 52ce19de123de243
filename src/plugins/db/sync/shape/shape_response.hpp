#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/sync/shape/membership.hpp"

namespace merivane::db {

// The headers of a shape response that sync reads.
struct ShapeResponseHeaders {
    std::optional<std::uint64_t> retry_after_ms;
    std::optional<std::string> handle;
    std::optional<std::string> offset;
    std::optional<std::string> cursor;
    std::optional<std::string> schema;
    bool up_to_date = false;
};

// A complete, decoded shape response.
struct ShapeStreamResponse {
    ShapeResponseHeaders headers;
    std::vector<ElectricShapeMessage> messages;
};

} // namespace merivane::db
