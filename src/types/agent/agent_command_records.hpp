#pragma once

#include <string>

#include "support/json/wire.hpp"

// The agent area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

struct AgentChatHistoryMessage {
    std::string role;
    std::string content;
};

} // namespace merivane::types::args

namespace merivane::types {

struct AgentAttachmentPick {
    std::string id;
    std::string name;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::agent::runtime");
MERIVANE_DESCRIBE(types::args::AgentChatHistoryMessage) {
    static constexpr int line = 144;
    static constexpr std::string_view doc = " Роль/текст одного сообщения истории чата, переданной с фронта.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("role", &T::role), required("content", &T::content));
};
MERIVANE_DESCRIBE(types::AgentAttachmentPick) {
    static constexpr int line = 226;
    static constexpr std::string_view module = "plugins::agent::attachments";
    static constexpr auto fields = wire::fields(required("id", &T::id), required("name", &T::name));
};

} // namespace merivane::wire
