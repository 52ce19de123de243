#include "commands/command_table.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "commands/rows/all_rows.hpp"
#include "commands/unread_json.hpp"
#include "support/panic.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/agent/agent_records.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/args/script_inputs.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/shared_enums.hpp"
#include "types/system_records.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"

namespace merivane::commands {

namespace {

// The name the typed bindings give an argument type: a record's or enum's descriptor name, a
// primitive's bindings name, "T[]" for a list of T.
template <class T>
struct ArgumentTypeText {
    static std::string text() {
        if constexpr (read_by_body_area<T>) return std::string(type_name<T>);
        else if constexpr (requires { wire::Describe<T>::name; }) return std::string(wire::Describe<T>::name);
        else return std::string(type_name<T>);
    }
};
template <class T>
struct ArgumentTypeText<std::vector<T>> {
    static std::string text() { return ArgumentTypeText<T>::text() + "[]"; }
};

template <class P>
Param describe_param(const P& p) {
    Param out;
    out.key = p.key;
    if constexpr (std::is_same_v<P, AppParam>) {
        out.source = Param::Source::AppHandle;
    } else if constexpr (std::is_same_v<P, WebviewParam>) {
        out.source = Param::Source::Webview;
    } else if constexpr (std::is_same_v<P, WindowParam>) {
        out.source = Param::Source::Window;
    } else if constexpr (std::is_same_v<P, StateParam>) {
        out.source = Param::Source::State;
        out.state_type = p.type;
    } else {
        out.source = P::optional ? Param::Source::OptionalJson : Param::Source::Json;
        out.type = ArgumentTypeText<typename P::arg_type>::text();
    }
    return out;
}

std::vector<CommandEntry> build_table() {
    std::vector<CommandEntry> rows;
    rows::for_each_row([&](const auto& row) {
        CommandEntry entry{row.name, row.kind, row.thread, {}, row.result, row.failure, row.bindings == Bindings::Listed,
                           static_cast<std::uint32_t>(rows.size())};
        std::apply([&](const auto&... p) { (entry.params.push_back(describe_param(p)), ...); }, row.params);
        rows.push_back(std::move(entry));
    });
    return rows;
}

const std::vector<CommandEntry>& table() {
    static const std::vector<CommandEntry> rows = build_table();
    return rows;
}

const std::unordered_map<std::string_view, const CommandEntry*>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const CommandEntry*> m;
        for (const auto& row : table())
            if (!m.emplace(row.name, &row).second) panic(fmt::format("command {} is in the table twice", row.name));
        return m;
    }();
    return map;
}

} // namespace

std::span<const CommandEntry> command_table() { return table(); }

const CommandEntry* find_command(std::string_view name) {
    const auto& m = index();
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

} // namespace merivane::commands
