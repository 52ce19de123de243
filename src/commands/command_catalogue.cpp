#include "commands/command_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "commands/event_catalogue.hpp"
#include "commands/rows/all_rows.hpp"
#include "commands/unread_json.hpp"
#include "support/json/describe.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/agent/agent_provider_records.hpp"
#include "types/agent/agent_records.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/mutation_canvas.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/mutation_files.hpp"
#include "types/args/mutation_groups.hpp"
#include "types/args/mutation_messenger.hpp"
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
#include "types/canvas_geometry.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/error.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/files/files_records.hpp"
#include "types/files/icon_cache_records.hpp"
#include "types/json_result.hpp"
#include "types/locale.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/shared_enums.hpp"
#include "types/system_records.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"
#include "types/db/workspace_records.hpp"
#include "support/ascii.hpp"

namespace merivane::wire {

template <class X>
struct TypeOf<commands::Sends<X>> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::channel_of(c, TRY(wire::describe<X>(c))); }
};
template <>
struct TypeOf<commands::TextFailure> {
    static DescribeResult describe(TypeCatalogue& c) { return catalogue::builtin::text(c); }
};
// Not described yet: any value.
template <>
struct TypeOf<commands::UpdateFailure> {
    static DescribeResult describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
};
template <>
struct TypeOf<commands::CrashDumpsFailure> {
    static DescribeResult describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
};
template <commands::FixedName N>
struct TypeOf<commands::UnreadJson<N>> {
    static DescribeResult describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
};
template <>
struct TypeOf<Json> {
    static DescribeResult describe(TypeCatalogue&) { return catalogue::builtin::opaque_any(); }
};

} // namespace merivane::wire

namespace merivane::commands {

using catalogue::CommandDescription;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

std::string snake_case_of(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '_';
            out += ascii::to_lower(c);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

using AreaTypes = std::span<const AreaTypeDescriber>;
using DescribeType = Result<TypeDescription> (*)(TypeCatalogue&);
using DescribeDeclared = Result<std::optional<TypeDescription>> (*)(TypeCatalogue&);
using DescribeArgument = Result<TypeDescription> (*)(TypeCatalogue&, AreaTypes);

Result<std::optional<TypeDescription>> declared_of(Result<TypeDescription> described) {
    return TRY(std::move(described));
}

// T, or the error E: T's description, then E's, registered in that order.
Result<std::optional<TypeDescription>> outcome_of(DescribeType ok, DescribeType error, TypeCatalogue& c) {
    TypeDescription ok_type = TRY(ok(c));
    TypeDescription error_type = TRY(error(c));
    return TRY(catalogue::builtin::result_of(c, std::move(ok_type), std::move(error_type)));
}

template <class D>
struct Declared {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue& c) { return declared_of(wire::describe<D>(c)); }
};
template <>
struct Declared<NoResult> {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue&) { return std::nullopt; }
};
template <class T, class E>
struct Declared<Outcome<T, E>> {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue& c) {
        return outcome_of(&wire::describe<T>, &wire::describe<E>, c);
    }
};

// The error side of a result derived from the row's failure form.
constexpr DescribeType failure_type(Failure failure) {
    switch (failure) {
    case Failure::Error: return &wire::describe<types::Error>;
    case Failure::Text: return &wire::describe<TextFailure>;
    case Failure::UpdateError: return &wire::describe<UpdateFailure>;
    case Failure::CrashDumpsError: return &wire::describe<CrashDumpsFailure>;
    case Failure::None: break;
    }
    return nullptr;
}

// An argument read by the area that registers its command's body, which alone sees its descriptor.
Result<TypeDescription> describe_area_type(catalogue::TypeKey key, AreaTypes areas, TypeCatalogue& c) {
    for (const AreaTypeDescriber& area : areas)
        if (area.key == key) return area.describe(c);
    return catalogue::builtin::opaque_any();
}

template <class Shown>
Result<TypeDescription> describe_shown(TypeCatalogue& c, AreaTypes areas) {
    if constexpr (read_by_body_area<Shown>) return describe_area_type(catalogue::type_key<Shown>(), areas, c);
    else return wire::describe<Shown>(c);
}

// A parameter the catalogue lists: a JSON argument (the framework supplies the injected ones).
struct ArgumentEntry {
    std::string_view key;
    std::string_view declared;  // empty: the key's snake case
    bool optional = false;
    DescribeArgument describe = nullptr;
};

// A listed command as the catalogue describes it, all constants. Its result: `declared` when set
// (a declared result, or the body's result for a row that cannot fail); else, when `ok` and
// `error` are set, the body's result or the failure form's error; else none.
struct ListedCommand {
    std::string_view name;
    bool is_async = false;
    std::string_view doc;
    std::uint32_t first_argument = 0;
    std::uint32_t argument_count = 0;
    std::uint32_t param_count = 0;
    DescribeDeclared declared = nullptr;
    DescribeType ok = nullptr;
    DescribeType error = nullptr;
};

template <class P>
constexpr bool listed_param = requires { typename P::shown_type; };

// The rows that state their catalogue position (`.at(n)`): they hold positions 1 to their count,
// each once, and are all listed.
struct PositionedRows {
    std::uint32_t count = 0;
    bool valid = true;
    std::uint32_t listed = 0;     // every listed row
    std::uint32_t arguments = 0;  // their listed parameters
};
constexpr PositionedRows positioned_rows() {
    std::array<bool, 1024> taken{};
    PositionedRows out;
    std::uint32_t highest = 0;
    rows::for_each_row([&](const auto& row) {
        if (row.bindings == Bindings::Listed) {
            ++out.listed;
            std::apply([&](const auto&... p) { out.arguments += (0u + ... + (listed_param<std::remove_cvref_t<decltype(p)>> ? 1u : 0u)); },
                       row.params);
        }
        if (row.position == 0) return;
        if (row.bindings != Bindings::Listed || row.position >= taken.size() || taken[row.position]) out.valid = false;
        else taken[row.position] = true;
        ++out.count;
        highest = std::max<std::uint32_t>(highest, row.position);
    });
    out.valid = out.valid && out.count == highest;
    return out;
}
constexpr PositionedRows kRows = positioned_rows();
static_assert(kRows.valid, "two rows share a catalogue position, a position is skipped, or a row left out "
                           "of the bindings states one");

// Every listed command in catalogue order: positions first, so the named types register in
// catalogue order; a listed row without one follows the positioned rows, in table order.
struct CatalogueTable {
    std::array<ListedCommand, kRows.listed> commands{};
    std::array<ArgumentEntry, kRows.arguments> arguments{};
};
constexpr CatalogueTable catalogue_table() {
    CatalogueTable out;
    std::uint32_t next = kRows.count;
    std::uint32_t arguments = 0;
    rows::for_each_row([&](const auto& row) {
        using Row = std::remove_cvref_t<decltype(row)>;
        if (row.bindings != Bindings::Listed) return;
        ListedCommand& entry = out.commands[(row.position != 0 ? row.position : ++next) - 1];
        entry.name = row.name;
        entry.is_async = row.kind == Kind::Async;
        entry.doc = row.doc_text;
        entry.first_argument = arguments;
        entry.param_count = std::tuple_size_v<typename Row::params_type>;
        std::apply(
            [&](const auto&... p) {
                auto one = [&]<class P>(const P& param) {
                    if constexpr (listed_param<P>)
                        out.arguments[arguments++] = {param.key, param.declared, P::optional,
                                                      &describe_shown<typename P::shown_type>};
                };
                (one(p), ...);
                (void)one;  // rows without parameters
            },
            row.params);
        entry.argument_count = arguments - entry.first_argument;
        using D = typename Row::declared_result;
        using R = typename Row::result_type;
        if constexpr (!std::is_void_v<D>) {
            entry.declared = &Declared<D>::describe;
        } else if (row.failure == Failure::None) {
            if constexpr (!std::is_void_v<R>) entry.declared = &Declared<R>::describe;
        } else {
            entry.ok = &wire::describe<R>;
            entry.error = failure_type(row.failure);
        }
    });
    return out;
}
constexpr CatalogueTable kTable = catalogue_table();

Result<std::optional<TypeDescription>> describe_result(const ListedCommand& entry, TypeCatalogue& c) {
    if (entry.declared) return entry.declared(c);
    if (entry.ok && entry.error) return outcome_of(entry.ok, entry.error, c);
    return std::nullopt;
}

Result<CommandDescription> describe_command(const ListedCommand& entry, TypeCatalogue& c, AreaTypes areas) {
    CommandDescription out;
    out.name = catalogue::SharedText::fixed(entry.name);  // a constant of the command table
    out.is_async = entry.is_async;
    out.doc = entry.doc;
    out.arguments.reserve(entry.param_count);
    for (std::uint32_t i = 0; i < entry.argument_count; ++i) {
        const ArgumentEntry& argument = kTable.arguments[entry.first_argument + i];
        TypeDescription type = TRY(argument.describe(c, areas));
        if (argument.optional) type = TypeDescription::nullable(std::move(type));
        out.arguments.emplace_back(argument.declared.empty() ? snake_case_of(argument.key) : std::string(argument.declared),
                                   std::move(type));
    }
    out.result = TRY(describe_result(entry, c));
    return out;
}

} // namespace

Result<std::vector<CommandDescription>> command_type_list(TypeCatalogue& catalogue) {
    return command_type_list(catalogue, {});
}

Result<std::vector<CommandDescription>> command_type_list(TypeCatalogue& catalogue,
                                                          std::span<const AreaTypeDescriber> area_types) {
    std::vector<CommandDescription> out;
    out.reserve(kTable.commands.size());
    for (const ListedCommand& entry : kTable.commands) out.push_back(TRY(describe_command(entry, catalogue, area_types)));
    return out;
}

} // namespace merivane::commands
