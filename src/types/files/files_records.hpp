#pragma once

#include <array>

#include "support/json/wire.hpp"

namespace merivane::types {

enum class CopyJobStatus { Queued, Copying, Cancelling, Finalizing, Completed, Cancelled, Failed };

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE(types::CopyJobStatus) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Queued", E::Queued),
        unit("Copying", E::Copying),
        unit("Cancelling", E::Cancelling),
        unit("Finalizing", E::Finalizing),
        unit("Completed", E::Completed),
        unit("Cancelled", E::Cancelled),
        unit("Failed", E::Failed));
};
} // namespace merivane::wire
