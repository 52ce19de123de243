#pragma once

#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/agent/agent_records.hpp"
#include "types/events/event.hpp"

// The agent area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

enum class AgentToolProgressStatus { Started, Finished };
struct AgentToolProgressData {
    std::optional<std::string> chat_id;
    std::string tool_name;
    AgentToolProgressStatus status = AgentToolProgressStatus::Started;
};

struct AgentOperationTimeoutData {
    std::string request_id;
};

MERIVANE_EVENT_HEAD(AgentOperationRequestEvent, AgentBridgeRequest)
    static constexpr std::string_view module = "plugins::agent::bridge::types";
    static constexpr std::string_view doc =
        " Бэкенд просит фронтенд показать запрос на подтверждение файловой операции\n"
        " или выбор чата Telegram.\n"
        " Событие типизировано через каталог типов, а не эмитится вручную по строке имени:\n"
        " фронтенд берёт и имя события, и форму его payload из сгенерированных биндингов.";
};
MERIVANE_EVENT(AgentOperationTimeoutEvent, AgentOperationTimeoutData);
MERIVANE_EVENT(AgentToolProgressEvent, AgentToolProgressData);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::agent::tools::progress", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::AgentToolProgressStatus) {
    static constexpr int line = 542;
    static constexpr auto variants = wire::variants(unit("Started", E::Started), unit("Finished", E::Finished));
};
MERIVANE_DESCRIBE_AS(types::events::AgentToolProgressData, "AgentToolProgressEvent") {
    static constexpr int line = 948;
    static constexpr auto fields = wire::fields(
        optional("chat_id", &T::chat_id)
            .doc(" `None` для разовых запросов без персистентной истории (например,\n"
                 " quick-test) — тот же случай, что и у `AgentBridgeRequest::chat_id`."),
        required("tool_name", &T::tool_name),
        required("status", &T::status));
};

MERIVANE_DESCRIBE_AS(types::events::AgentOperationTimeoutData, "AgentOperationTimeoutEvent") {
    static constexpr int line = 260;
    static constexpr std::string_view module = "plugins::agent::bridge::types";
    static constexpr std::string_view doc =
        " Бэкенд перестал ждать ответ на запрос с данным id (см.\n"
        " `HUMAN_RESPONSE_TIMEOUT` в `bridge/mod`) — очередь на фронтенде должна\n"
        " убрать его сама, иначе он остаётся в списке ожидающих, хотя ответ на него\n"
        " уже никто не примет.";
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(AgentEventTypes, AgentOperationRequestEvent,
                     AgentOperationTimeoutEvent,
                     AgentToolProgressEvent);
} // namespace merivane::types::events
