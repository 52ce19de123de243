#pragma once

#include <optional>
#include <string>
#include <variant>

#include "support/json/wire.hpp"
#include "types/args/mutation_fields.hpp"
#include "types/shared_enums.hpp"

// Arguments of the mutations that create, change, move and remove canvas apps, notes and file
// tiles, record an app's use and store a context's stage view. Every record refuses keys it does
// not know. Reading checks shape and kinds only; identifiers, texts and numbers are checked by the
// mutation handlers.
namespace merivane::types::args {

// A note's colour as the page gives it: a number or a text, both kept as given.
struct CanvasNoteColorInput : std::variant<double, std::string> {
    using variant::variant;
};

struct CanvasAppCreateArgs {
    std::string id;
    std::string context_id;
    std::string name;
    wire::Patch<std::string> icon;
    std::optional<bool> visible_on_canvas;
    std::optional<bool> is_attached;
    double position_x = 0;
    double position_y = 0;
    std::optional<double> scale;
    std::string url;
    std::optional<double> scroll_x;
    std::optional<double> scroll_y;
    wire::Patch<CanvasFileSource> file_source;
    wire::Patch<std::string> file_path;
    std::optional<std::string> last_activated_at;
    std::optional<CanvasAppType> app_type;
};

// Fields left unchanged stay as stored; a cleared icon or file reference is removed.
struct CanvasAppUpdateArgs {
    std::string id;
    std::optional<std::string> name;
    wire::Patch<std::string> icon;
    std::optional<bool> visible_on_canvas;
    std::optional<bool> is_attached;
    std::optional<double> position_x;
    std::optional<double> position_y;
    std::optional<double> scale;
    std::optional<std::string> url;
    std::optional<double> scroll_x;
    std::optional<double> scroll_y;
    wire::Patch<CanvasFileSource> file_source;
    wire::Patch<std::string> file_path;
};

struct CanvasAppUsageRecordArgs {
    std::string canvas_app_id;
};

struct CanvasNoteCreateArgs {
    std::string id;
    std::string context_id;
    double position_x = 0;
    double position_y = 0;
    std::optional<double> scale;
    wire::Patch<CanvasNoteColorInput> color;
    std::optional<std::string> content;
};

struct CanvasNoteUpdateArgs {
    std::string id;
    wire::Patch<CanvasNoteColorInput> color;
    std::optional<std::string> content;
};

struct CanvasFileCreateArgs {
    std::string id;
    std::string context_id;
    CanvasFileSource file_source = CanvasFileSource::Context;
    std::string file_path;
    std::string name;
    bool is_directory = false;
    double position_x = 0;
    double position_y = 0;
    double scale = 0;
};

struct CanvasFileUpdateReferenceArgs {
    std::string id;
    std::optional<CanvasFileSource> file_source;
    std::optional<std::string> file_path;
    std::optional<std::string> name;
    std::optional<bool> is_directory;
};

struct CanvasFileUpdatePositionArgs {
    std::string id;
    double position_x = 0;
    double position_y = 0;
};

// Moves or resizes an app, a note or a split, as the mutation's name says.
struct RectUpdateArgs {
    std::string id;
    std::optional<double> position_x;
    std::optional<double> position_y;
    std::optional<double> scale;
};

struct CanvasObjectRemoveArgs {
    std::string id;
};

// `id` is the context whose stage this is.
struct StageUpsertArgs {
    std::string id;
    double relative_x = 0;
    double relative_y = 0;
    double scale = 0;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::CanvasNoteColorInput) {
    static constexpr auto rename = Rename::None;
    static constexpr auto encoding = untagged();
    static constexpr auto variants = wire::variants(newtype_variant<0>("Number"), newtype_variant<1>("String"));
};

MERIVANE_DESCRIBE(types::args::CanvasAppCreateArgs) {
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("name", &T::name),
        three_state("icon", &T::icon),
        present("visible_on_canvas", &T::visible_on_canvas),
        present("is_attached", &T::is_attached),
        required("position_x", &T::position_x),
        required("position_y", &T::position_y),
        present("scale", &T::scale),
        required("url", &T::url),
        present("scroll_x", &T::scroll_x),
        present("scroll_y", &T::scroll_y),
        three_state("file_source", &T::file_source),
        three_state("file_path", &T::file_path),
        present("last_activated_at", &T::last_activated_at),
        present("app_type", &T::app_type));
};

MERIVANE_DESCRIBE(types::args::CanvasAppUpdateArgs) {
    static constexpr int line = 157;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        present("name", &T::name),
        three_state("icon", &T::icon),
        present("visible_on_canvas", &T::visible_on_canvas),
        present("is_attached", &T::is_attached),
        present("position_x", &T::position_x),
        present("position_y", &T::position_y),
        present("scale", &T::scale),
        present("url", &T::url),
        present("scroll_x", &T::scroll_x),
        present("scroll_y", &T::scroll_y),
        three_state("file_source", &T::file_source),
        three_state("file_path", &T::file_path));
};

MERIVANE_DESCRIBE(types::args::CanvasAppUsageRecordArgs) {
    static constexpr int line = 177;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("canvas_app_id", &T::canvas_app_id));
};

MERIVANE_DESCRIBE(types::args::CanvasNoteCreateArgs) {
    static constexpr int line = 184;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("position_x", &T::position_x),
        required("position_y", &T::position_y),
        present("scale", &T::scale),
        three_state("color", &T::color),
        present("content", &T::content));
};

MERIVANE_DESCRIBE(types::args::CanvasNoteUpdateArgs) {
    static constexpr int line = 198;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        three_state("color", &T::color),
        present("content", &T::content));
};

MERIVANE_DESCRIBE(types::args::CanvasFileCreateArgs) {
    static constexpr int line = 208;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("file_source", &T::file_source),
        required("file_path", &T::file_path),
        required("name", &T::name),
        required("is_directory", &T::is_directory),
        required("position_x", &T::position_x),
        required("position_y", &T::position_y),
        required("scale", &T::scale));
};

MERIVANE_DESCRIBE(types::args::CanvasFileUpdateReferenceArgs) {
    static constexpr int line = 224;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        present("file_source", &T::file_source),
        present("file_path", &T::file_path),
        present("name", &T::name),
        present("is_directory", &T::is_directory));
};

MERIVANE_DESCRIBE(types::args::CanvasFileUpdatePositionArgs) {
    static constexpr int line = 236;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("position_x", &T::position_x),
        required("position_y", &T::position_y));
};

MERIVANE_DESCRIBE(types::args::RectUpdateArgs) {
    static constexpr int line = 246;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        present("position_x", &T::position_x),
        present("position_y", &T::position_y),
        present("scale", &T::scale));
};

MERIVANE_DESCRIBE(types::args::CanvasObjectRemoveArgs) {
    static constexpr int line = 257;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id));
};

MERIVANE_DESCRIBE(types::args::StageUpsertArgs) {
    static constexpr int line = 264;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("relative_x", &T::relative_x),
        required("relative_y", &T::relative_y),
        required("scale", &T::scale));
};

} // namespace merivane::wire
