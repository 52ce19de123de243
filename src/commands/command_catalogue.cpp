#include "commands/command_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>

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
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

template <class D>
struct Declared {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue& c) { return TRY(wire::describe<D>(c)); }
};
template <>
struct Declared<NoResult> {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue&) { return std::nullopt; }
};
template <class T, class E>
struct Declared<Outcome<T, E>> {
    static Result<std::optional<TypeDescription>> describe(TypeCatalogue& c) {
        TypeDescription ok = TRY(wire::describe<T>(c));
        TypeDescription err = TRY(wire::describe<E>(c));
        return TRY(catalogue::builtin::result_of(c, std::move(ok), std::move(err)));
    }
};

// The declared result of a row that states none: the body's result type with its failure form.
template <class R>
Result<std::optional<TypeDescription>> derived_result(Failure failure, TypeCatalogue& c) {
    switch (failure) {
    case Failure::None:
        if constexpr (std::is_void_v<R>) return std::nullopt;
        else return Declared<R>::describe(c);
    case Failure::Error: return Declared<Outcome<R, types::Error>>::describe(c);
    case Failure::Text: return Declared<Outcome<R, TextFailure>>::describe(c);
    case Failure::UpdateError: return Declared<Outcome<R, UpdateFailure>>::describe(c);
    case Failure::CrashDumpsError: return Declared<Outcome<R, CrashDumpsFailure>>::describe(c);
    }
    return std::nullopt;
}

// An argument read by the area that registers its command's body, which alone sees its descriptor.
Result<TypeDescription> describe_area_type(catalogue::TypeKey key, std::span<const AreaTypeDescriber> areas,
                                           TypeCatalogue& c) {
    for (const AreaTypeDescriber& area : areas)
        if (area.key == key) return area.describe(c);
    return catalogue::builtin::opaque_any();
}

template <class P>
Result<void> describe_argument(const P& p, TypeCatalogue& c, std::span<const AreaTypeDescriber> areas,
                               CommandDescription& out) {
    if constexpr (requires { typename P::shown_type; }) {
        using Shown = typename P::shown_type;
        TypeDescription type;
        if constexpr (read_by_body_area<Shown>) type = TRY(describe_area_type(catalogue::type_key<Shown>(), areas, c));
        else type = TRY(wire::describe<Shown>(c));
        if constexpr (P::optional) type = TypeDescription::nullable(std::move(type));
        out.arguments.emplace_back(p.declared.empty() ? snake_case_of(p.key) : std::string(p.declared), std::move(type));
    }
    return {};  // injected: the framework supplies it
}

template <class Row>
Result<CommandDescription> describe_row(const Row& row, TypeCatalogue& c, std::span<const AreaTypeDescriber> areas) {
    CommandDescription out;
    out.name = catalogue::SharedText::fixed(row.name);  // a constant of the command table
    out.is_async = row.kind == Kind::Async;
    out.doc = row.doc_text;
    out.arguments.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(row.params)>>);
    Result<void> status;
    std::apply([&](const auto&... p) { ((status = status ? describe_argument(p, c, areas, out) : status), ...); }, row.params);
    TRY(std::move(status));
    using D = typename Row::declared_result;
    if constexpr (std::is_void_v<D>) out.result = TRY(derived_result<typename Row::result_type>(row.failure, c));
    else out.result = TRY(Declared<D>::describe(c));
    return out;
}

// The rows that state their catalogue position (`.at(n)`): they hold positions 1 to their count,
// each once, and are all listed.
struct PositionedRows {
    std::uint32_t count = 0;
    bool valid = true;
};
constexpr PositionedRows positioned_rows() {
    std::array<bool, 1024> taken{};
    PositionedRows out;
    std::uint32_t highest = 0;
    rows::for_each_row([&](const auto& row) {
        if (row.position == 0) return;
        if (row.bindings != Bindings::Listed || row.position >= taken.size() || taken[row.position]) out.valid = false;
        else taken[row.position] = true;
        ++out.count;
        highest = std::max<std::uint32_t>(highest, row.position);
    });
    out.valid = out.valid && out.count == highest;
    return out;
}
static_assert(positioned_rows().valid, "two rows share a catalogue position, a position is skipped, or a row left out "
                                       "of the bindings states one");
constexpr std::uint32_t kPositionedRows = positioned_rows().count;

} // namespace

Result<std::vector<CommandDescription>> command_type_list(TypeCatalogue& catalogue) {
    return command_type_list(catalogue, {});
}

Result<std::vector<CommandDescription>> command_type_list(TypeCatalogue& catalogue,
                                                          std::span<const AreaTypeDescriber> area_types) {
    // Positions first, so the named types register in catalogue order; a listed row without one
    // follows the positioned rows, in table order.
    struct Slot {
        std::uint32_t position;
        Result<CommandDescription> (*describe)(const void* row, TypeCatalogue&, std::span<const AreaTypeDescriber>);
        const void* row;
    };
    std::vector<Slot> slots;
    std::uint32_t next = kPositionedRows;
    rows::for_each_row([&](const auto& row) {
        using Row = std::remove_cvref_t<decltype(row)>;
        if (row.bindings != Bindings::Listed) return;
        slots.push_back({row.position != 0 ? row.position : ++next,
                         [](const void* r, TypeCatalogue& c, std::span<const AreaTypeDescriber> areas) {
                             return describe_row(*static_cast<const Row*>(r), c, areas);
                         },
                         &row});
    });
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.position < b.position; });

    std::vector<CommandDescription> out;
    out.reserve(slots.size());
    for (const Slot& slot : slots) out.push_back(TRY(slot.describe(slot.row, catalogue, area_types)));
    return out;
}

} // namespace merivane::commands
