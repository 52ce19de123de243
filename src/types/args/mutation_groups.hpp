#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/mutation_fields.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/shared_enums.hpp"

// Arguments of the mutations that change canvas groups, canvas splits, a context's split screen
// and its runtime view, with the records nested in them. Every record refuses keys it does not
// know. Reading checks shape and kinds only.
namespace merivane::types::args {

struct CanvasGroupPositionArgs {
    double position_x = 0;
    double position_y = 0;
};

// One item's membership change. None in `expected_group_id` / `group_id` means "in no group";
// none in `position` / `scale` leaves them as they are.
struct CanvasGroupMemberPatchArgs {
    CanvasGroupMemberRef member;
    std::optional<std::string> expected_group_id;
    std::optional<std::string> group_id;
    std::optional<CanvasGroupPositionArgs> position;
    std::optional<double> scale;
};

struct CanvasGroupCreateArgs {
    std::string id;
    std::string color;
};

struct CanvasGroupUpdateArgs {
    std::string context_id;
    std::vector<CanvasGroupCreateArgs> create_groups;
    std::vector<std::string> delete_group_ids;
    std::vector<CanvasGroupMemberPatchArgs> members;
};

struct CanvasGroupDissolveArgs {
    std::string group_id;
};

struct CanvasSplitCreateArgs {
    std::string id;
    std::string context_id;
    double position_x = 0;
    double position_y = 0;
    std::optional<double> scale;
    std::string left_app_id;
    std::string right_app_id;
};

struct SplitPlacementArgs {
    double x = 0;
    double y = 0;
    double scale = 0;
};

struct SplitscreenCreateAndActivateArgs {
    std::string context_id;
    std::string split_id;
    std::string source_app_id;
    std::string left_app_id;
    std::string right_app_id;
    SplitPlacementArgs placement;
};

struct SplitscreenReplaceActiveMemberArgs {
    std::string context_id;
    std::string split_id;
    std::string expected_left_app_id;
    std::string expected_right_app_id;
    std::string outgoing_app_id;
    std::string incoming_app_id;
};

struct SplitscreenCloseMemberArgs {
    std::string context_id;
    std::string split_id;
    std::string closing_app_id;
    std::string remaining_app_id;
};

struct SplitscreenDestroyRelationArgs {
    std::string context_id;
    std::string split_id;
};

struct ContextRuntimeActivateSplitArgs {
    std::string context_id;
    std::string split_id;
    std::string left_app_id;
    std::string right_app_id;
};

struct ContextRuntimeActivateSoloArgs {
    std::string context_id;
    std::string app_id;
    SoloSide side = SoloSide::Fullscreen;
};

struct ContextRuntimeSetNotificationsMutedArgs {
    std::string context_id;
    bool muted = false;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::CanvasGroupPositionArgs) {
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("position_x", &T::position_x),
        required("position_y", &T::position_y));
};

MERIVANE_DESCRIBE(types::args::CanvasGroupMemberPatchArgs) {
    static constexpr int line = 125;
    static constexpr bool closed = true;
    // `position` and `scale` may be left off the end of the array form; the two group ids may not.
    static constexpr auto fields = types::args::argument_fields(
        required("member", &T::member),
        optional("expected_group_id", &T::expected_group_id),
        optional("group_id", &T::group_id),
        defaulted("position", &T::position),
        defaulted("scale", &T::scale));
};

MERIVANE_DESCRIBE(types::args::CanvasGroupCreateArgs) {
    static constexpr int line = 138;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), required("color", &T::color));
};

MERIVANE_DESCRIBE(types::args::CanvasGroupUpdateArgs) {
    static constexpr int line = 145;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("create_groups", &T::create_groups),
        required("delete_group_ids", &T::delete_group_ids),
        required("members", &T::members));
};

MERIVANE_DESCRIBE(types::args::CanvasGroupDissolveArgs) {
    static constexpr int line = 156;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("group_id", &T::group_id));
};

MERIVANE_DESCRIBE(types::args::CanvasSplitCreateArgs) {
    static constexpr int line = 163;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("position_x", &T::position_x),
        required("position_y", &T::position_y),
        present("scale", &T::scale),
        required("left_app_id", &T::left_app_id),
        required("right_app_id", &T::right_app_id));
};

MERIVANE_DESCRIBE(types::args::SplitPlacementArgs) {
    static constexpr int line = 177;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("x", &T::x),
        required("y", &T::y),
        required("scale", &T::scale));
};

MERIVANE_DESCRIBE(types::args::SplitscreenCreateAndActivateArgs) {
    static constexpr int line = 187;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("split_id", &T::split_id),
        required("source_app_id", &T::source_app_id),
        required("left_app_id", &T::left_app_id),
        required("right_app_id", &T::right_app_id),
        required("placement", &T::placement));
};

MERIVANE_DESCRIBE(types::args::SplitscreenReplaceActiveMemberArgs) {
    static constexpr int line = 200;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("split_id", &T::split_id),
        required("expected_left_app_id", &T::expected_left_app_id),
        required("expected_right_app_id", &T::expected_right_app_id),
        required("outgoing_app_id", &T::outgoing_app_id),
        required("incoming_app_id", &T::incoming_app_id));
};

MERIVANE_DESCRIBE(types::args::SplitscreenCloseMemberArgs) {
    static constexpr int line = 213;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("split_id", &T::split_id),
        required("closing_app_id", &T::closing_app_id),
        required("remaining_app_id", &T::remaining_app_id));
};

MERIVANE_DESCRIBE(types::args::SplitscreenDestroyRelationArgs) {
    static constexpr int line = 224;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("split_id", &T::split_id));
};

MERIVANE_DESCRIBE(types::args::ContextRuntimeActivateSplitArgs) {
    static constexpr int line = 233;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("split_id", &T::split_id),
        required("left_app_id", &T::left_app_id),
        required("right_app_id", &T::right_app_id));
};

MERIVANE_DESCRIBE(types::args::ContextRuntimeActivateSoloArgs) {
    static constexpr int line = 244;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("app_id", &T::app_id),
        required("side", &T::side));
};

MERIVANE_DESCRIBE(types::args::ContextRuntimeSetNotificationsMutedArgs) {
    static constexpr int line = 254;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("muted", &T::muted));
};

} // namespace merivane::wire
