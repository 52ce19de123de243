/*
 * Turns the typed rows into the untyped command table and a lookup by name. At compile time the
 * rows are visited twice, first to count them and their parameters, then to fill two flat constant
 * arrays of exactly those sizes. On first use build_table expands the arrays into CommandEntry
 * objects, and index maps each name to its entry. Both results are function-local statics that are
 * not modified after they are built, so the spans and pointers handed out stay valid.
 */
#include "commands/command_table.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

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
// primitive's bindings name, followed by "[]" once per list level ("T[]" for a list of T).
struct ArgumentTypeName {
    std::string_view name;
    // Kept as a count because the "[]" suffixes need a std::string, which is built only at run
    // time.
    std::uint8_t lists = 0;
};
template <class T>
struct ArgumentTypeText {
    static constexpr ArgumentTypeName name() {
        // A type that the rows only declare is named from its type_name, before any descriptor is
        // looked for. For the others the requires test sees only descriptors visible in this file,
        // which is why the type headers are included above; with no descriptor in sight the name
        // would come from type_name instead.
        if constexpr (read_by_body_area<T>) return {type_name<T>};
        else if constexpr (requires { wire::Describe<T>::name; }) return {wire::Describe<T>::name};
        else return {type_name<T>};
    }
};
// Recurses once per list level: a vector of vectors of T yields T's name with lists at 2, which
// build_table writes as "T[][]".
template <class T>
struct ArgumentTypeText<std::vector<T>> {
    static constexpr ArgumentTypeName name() {
        ArgumentTypeName out = ArgumentTypeText<T>::name();
        ++out.lists;
        return out;
    }
};

// One parameter of the table, all constants; `type` is set for the JSON sources.
struct ParamFacts {
    Param::Source source = Param::Source::Json;
    std::string_view key;
    std::string_view state_type;
    ArgumentTypeName type;
};

// Chooses the source from the parameter's static type. The four context and state types are
// matched exactly; anything else is taken for a JSON parameter and must offer `optional` and
// `arg_type`.
template <class P>
constexpr ParamFacts param_facts(const P& p) {
    ParamFacts out;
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
        // The name follows the type that is read, not shown_type, so a parameter declared with
        // view() or path() keeps the name of its arg_type here.
        out.type = ArgumentTypeText<typename P::arg_type>::name();
    }
    return out;
}

// One row of the table, all constants; its parameters are `count` facts from `first`.
struct RowFacts {
    std::string_view name;
    Kind kind = Kind::Sync;
    Thread thread = Thread::Transport;
    std::string_view result;
    Failure failure = Failure::None;
    bool in_bindings = true;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct RowCounts {
    std::uint32_t rows = 0;
    std::uint32_t params = 0;
};
// The visitor's argument is a different type for each row, so the parameter count comes from the
// type of its tuple and not from a value.
constexpr RowCounts row_counts() {
    RowCounts out;
    rows::for_each_row([&](const auto& row) {
        ++out.rows;
        out.params += std::tuple_size_v<std::remove_cvref_t<decltype(row.params)>>;
    });
    return out;
}
// Has to be a constant, since it sizes the arrays of TableFacts.
constexpr RowCounts kCounts = row_counts();

struct TableFacts {
    std::array<RowFacts, kCounts.rows> rows{};
    std::array<ParamFacts, kCounts.params> params{};
};
// Relies on for_each_row visiting the same rows as in row_counts. Rows with 2, 0 and 3 parameters
// get `first` 0, 2, 2 and `count` 2, 0, 3, and together fill 5 parameter slots.
constexpr TableFacts table_facts() {
    TableFacts out;
    std::uint32_t row_at = 0;
    std::uint32_t param_at = 0;
    rows::for_each_row([&](const auto& row) {
        RowFacts& facts = out.rows[row_at++];
        // Records param_at before this row's parameters are added, which makes it the start of
        // their range; the count stays 0 until they are in.
        facts = {row.name, row.kind, row.thread, row.result, row.failure, row.bindings == Bindings::Listed, param_at, 0};
        // The comma fold runs left to right, so parameters are stored in reading order; a row
        // without parameters adds nothing.
        std::apply([&](const auto&... p) { ((out.params[param_at++] = param_facts(p)), ...); }, row.params);
        facts.count = param_at - facts.first;
    });
    return out;
}
constexpr TableFacts kFacts = table_facts();

std::vector<CommandEntry> build_table() {
    std::vector<CommandEntry> rows;
    rows.reserve(kFacts.rows.size());
    for (const RowFacts& row : kFacts.rows) {
        // The number of rows already pushed is this entry's index, so `position` matches its place
        // in command_table().
        CommandEntry entry{row.name, row.kind, row.thread, {}, row.result, row.failure, row.in_bindings,
                           static_cast<std::uint32_t>(rows.size())};
        entry.params.reserve(row.count);
        for (std::uint32_t i = 0; i < row.count; ++i) {
            const ParamFacts& facts = kFacts.params[row.first + i];
            Param param;
            param.key = facts.key;
            param.source = facts.source;
            param.state_type = facts.state_type;
            // For the app handle, webview, window and state sources the type text stays empty.
            if (facts.source == Param::Source::Json || facts.source == Param::Source::OptionalJson) {
                param.type = std::string(facts.type.name);
                for (std::uint8_t level = 0; level < facts.type.lists; ++level) param.type += "[]";
            }
            entry.params.push_back(std::move(param));
        }
        rows.push_back(std::move(entry));
    }
    return rows;
}

const std::vector<CommandEntry>& table() {
    // Built by the first caller; initialisation of a local static is thread-safe, so concurrent
    // first calls still build one table.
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
