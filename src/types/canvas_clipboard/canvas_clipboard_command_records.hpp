#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/shared_enums.hpp"

// The canvas clipboard area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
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

} // namespace merivane::types::args

namespace merivane::types {

struct CanvasClipboardRead {
    args::ClipboardPayload payload;
    std::optional<args::CanvasClipboardContent> content;
    events::CanvasPendingCutChangedData pending;
    args::CanvasClipboardScope scope;
};
enum class CanvasClipboardApplyOutcome { Applied, NeedsCopyPlan, Stale };

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::canvas_clipboard::command", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::CanvasClipboardScope) {
    static constexpr int line = 129;
    static constexpr auto fields = wire::fields(
        required("generation", &T::generation),
        optional("owner_id", &T::owner_id));
};
MERIVANE_DESCRIBE(types::args::CanvasGroupMemberRef) {
    static constexpr int line = 136;
    static constexpr std::string_view module = "plugins::db::types::mutation";
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(required("kind", &T::kind), required("id", &T::id));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardContent) {
    static constexpr int line = 142;
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("app", &T::app),
        required("operation_id", &T::operation_id),
        required("roots", &T::roots),
        required("entities", &T::entities));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardPlacement) {
    static constexpr int line = 152;
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("entity_id", &T::entity_id),
        required("id", &T::id),
        required("position", &T::position));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardWriteArgs) {
    static constexpr int line = 161;
    static constexpr auto fields = wire::fields(required("members", &T::members), required("cut", &T::cut));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardPasteArgs) {
    static constexpr int line = 166;
    static constexpr auto fields = wire::fields(
        required("content", &T::content),
        required("context_id", &T::context_id),
        required("placements", &T::placements),
        optional("operation_id", &T::operation_id),
        required("scope", &T::scope));
};
MERIVANE_DESCRIBE(types::CanvasClipboardApplyOutcome) {
    static constexpr int line = 196;
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto variants = wire::variants(
        unit("Applied", E::Applied),
        unit("NeedsCopyPlan", E::NeedsCopyPlan),
        unit("Stale", E::Stale));
};
MERIVANE_DESCRIBE(types::CanvasClipboardRead) {
    static constexpr int line = 355;
    static constexpr auto fields = wire::fields(
        required("payload", &T::payload),
        optional("content", &T::content),
        required("pending", &T::pending),
        required("scope", &T::scope));
};

} // namespace merivane::wire
