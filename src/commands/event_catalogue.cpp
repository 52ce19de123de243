#include "commands/event_catalogue.hpp"

#include <tuple>

#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"

namespace merivane::commands {

namespace {

using catalogue::TypeDescription;

template <class... Es>
Result<std::vector<TypeDescription>> describe_all(catalogue::TypeCatalogue& c, std::tuple<Es...>*) {
    std::vector<TypeDescription> out;
    out.reserve(sizeof...(Es));
    Result<void> status;
    auto one = [&](auto* tag) {
        if (!status) return;
        using E = std::remove_pointer_t<decltype(tag)>;
        auto d = wire::describe<E>(c);
        if (!d) status = std::unexpected(std::move(d).error());
        else out.push_back(std::move(*d));
    };
    (one(static_cast<Es*>(nullptr)), ...);
    TRY(std::move(status));
    return out;
}

} // namespace

Result<std::vector<TypeDescription>> event_type_list(catalogue::TypeCatalogue& catalogue) {
    return describe_all(catalogue, static_cast<types::events::AllEventTypes*>(nullptr));
}

} // namespace merivane::commands
