#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/db_records.hpp"
#include "types/events/event_payloads.hpp"
#include "types/shared_enums.hpp"

// Records that commands take whole as one argument. Open unless noted: unknown keys are skipped.
namespace merivane::types::args {

struct CanvasClipboardScope {
    std::uint64_t generation = 0;
    std::optional<std::string> owner_id;
};

// Part of the clipboard content format: unknown keys are refused.
struct CanvasGroupMemberRef {
    CanvasGroupMemberKind kind = CanvasGroupMemberKind::Note;
    std::string id;
};

// The clipboard content format (refuses unknown keys).
struct CanvasClipboardContent {
    std::string app;
    std::string operation_id;
    std::vector<CanvasGroupMemberRef> roots;
    std::vector<events::CanvasClipboardEntity> entities;
};

// Refuses unknown keys.
struct CanvasClipboardPlacement {
    std::string entity_id;
    std::string id;
    events::CanvasClipboardPoint position;
};

struct CanvasClipboardWriteArgs {
    std::vector<CanvasGroupMemberRef> members;
    bool cut = false;
};

struct CanvasClipboardPasteArgs {
    CanvasClipboardContent content;
    std::string context_id;
    std::vector<CanvasClipboardPlacement> placements;
    std::optional<std::string> operation_id;
    CanvasClipboardScope scope;
};

struct CanvasAppPreviewsByContextInput {
    std::string context_id;
    std::optional<std::int64_t> limit;
};

struct SubscribePoolSnapshotInput {
    std::string name;
};

struct SubscribePoolChangesInput {
    std::string name;
    std::optional<std::string> context_id;
};

struct DbSearchFilters {
    std::optional<std::vector<std::string>> context_ids;
    std::optional<std::vector<DbSearchKind>> kinds;
    bool include_archived = false;
};

// Every field but the query may be left out.
struct DbGlobalSearchInput {
    std::string query;
    std::optional<DbSearchFilters> filters;
    std::optional<DbSearchLimits> limits;
    std::optional<std::uint32_t> max_text_length;
};

} // namespace merivane::types::args

namespace merivane::wire {

template <>
struct Describe<types::args::CanvasClipboardScope> {
    using T = types::args::CanvasClipboardScope;
    static constexpr std::string_view name = "CanvasClipboardScope";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("generation", &T::generation), optional("owner_id", &T::owner_id)};
};
template <>
struct Describe<types::args::CanvasGroupMemberRef> {
    using T = types::args::CanvasGroupMemberRef;
    static constexpr std::string_view name = "CanvasGroupMemberRef";
    static constexpr bool closed = true;
    static constexpr auto fields = std::tuple{required("kind", &T::kind), required("id", &T::id)};
};
template <>
struct Describe<types::args::CanvasClipboardContent> {
    using T = types::args::CanvasClipboardContent;
    static constexpr std::string_view name = "CanvasClipboardContent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = std::tuple{required("app", &T::app), required("operation_id", &T::operation_id),
                                              required("roots", &T::roots), required("entities", &T::entities)};
};
template <>
struct Describe<types::args::CanvasClipboardPlacement> {
    using T = types::args::CanvasClipboardPlacement;
    static constexpr std::string_view name = "CanvasClipboardPlacement";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields =
        std::tuple{required("entity_id", &T::entity_id), required("id", &T::id), required("position", &T::position)};
};
template <>
struct Describe<types::args::CanvasClipboardWriteArgs> {
    using T = types::args::CanvasClipboardWriteArgs;
    static constexpr std::string_view name = "CanvasClipboardWriteArgs";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("members", &T::members), required("cut", &T::cut)};
};
template <>
struct Describe<types::args::CanvasClipboardPasteArgs> {
    using T = types::args::CanvasClipboardPasteArgs;
    static constexpr std::string_view name = "CanvasClipboardPasteArgs";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields =
        std::tuple{required("content", &T::content), required("context_id", &T::context_id),
                   required("placements", &T::placements), optional("operation_id", &T::operation_id),
                   required("scope", &T::scope)};
};
template <>
struct Describe<types::args::CanvasAppPreviewsByContextInput> {
    using T = types::args::CanvasAppPreviewsByContextInput;
    static constexpr std::string_view name = "CanvasAppPreviewsByContextInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("context_id", &T::context_id), optional("limit", &T::limit)};
};
template <>
struct Describe<types::args::SubscribePoolSnapshotInput> {
    using T = types::args::SubscribePoolSnapshotInput;
    static constexpr std::string_view name = "SubscribePoolSnapshotInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("name", &T::name)};
};
template <>
struct Describe<types::args::SubscribePoolChangesInput> {
    using T = types::args::SubscribePoolChangesInput;
    static constexpr std::string_view name = "SubscribePoolChangesInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("name", &T::name), optional("context_id", &T::context_id)};
};

template <>
struct Describe<types::args::DbSearchFilters> {
    using T = types::args::DbSearchFilters;
    static constexpr std::string_view name = "DbSearchFilters";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{optional("context_ids", &T::context_ids), optional("kinds", &T::kinds),
                                              defaulted("include_archived", &T::include_archived)};
};
template <>
struct Describe<types::args::DbGlobalSearchInput> {
    using T = types::args::DbGlobalSearchInput;
    static constexpr std::string_view name = "DbGlobalSearchInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("query", &T::query), optional("filters", &T::filters),
                                              optional("limits", &T::limits),
                                              optional("max_text_length", &T::max_text_length)};
};

} // namespace merivane::wire
