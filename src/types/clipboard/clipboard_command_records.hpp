#pragma once

#include <optional>
#include <string>

#include "support/json/wire.hpp"

// The clipboard area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

struct ClipboardPayload {
    std::optional<std::string> text;
    std::optional<std::string> custom_json;
};

} // namespace merivane::types::args

namespace merivane::wire {

MERIVANE_DESCRIBE(types::args::ClipboardPayload) {
    static constexpr int line = 138;
    static constexpr std::string_view module = "plugins::clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(optional("text", &T::text), optional("custom_json", &T::custom_json));
};

} // namespace merivane::wire
