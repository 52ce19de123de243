#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/wire_path.hpp"

// Small records that the pages pass as command arguments.
namespace merivane::types::args {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A tab's stored scroll position.
struct ScrollPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct BrowserPositionAnchor {
    std::string window_label;
    double x = 0;
    double y = 0;
};

// Logical pixels from the top-left corner of the parent's client area.
struct AttachedWindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct AuthCancelLoginInput {
    std::string login_id;
};

struct CopyJobRequest {
    std::filesystem::path source_path;
    std::filesystem::path destination_path;
    bool replace_existing = false;
};

struct ReplaceMovePathRequest {
    std::filesystem::path source_path;
    std::filesystem::path destination_path;
};

// A native tooltip window, by the number it was created under.
struct Tooltip {
    std::int32_t id = 0;
};

struct ClipboardPayload {
    std::optional<std::string> text;
    std::optional<std::string> custom_json;
};

struct AgentChatHistoryMessage {
    std::string role;
    std::string content;
};

} // namespace merivane::types::args

namespace merivane::wire {

MERIVANE_DESCRIBE(types::args::Rect) {
    static constexpr std::string_view module = "types::rect";
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};

MERIVANE_DESCRIBE(types::args::ScrollPoint) {
    static constexpr std::string_view module = "plugins::browser::scroll";
    static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
};

MERIVANE_DESCRIBE(types::args::BrowserPositionAnchor) {
    static constexpr std::string_view module = "plugins::browser::geometry";
    static constexpr std::string_view doc =
        " Логическое смещение от клиентской области. Разрешать в UI-потоке, уже после задержек IPC и очереди.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("window_label", &T::window_label),
        required("x", &T::x),
        required("y", &T::y));
};

MERIVANE_DESCRIBE(types::args::AttachedWindowBounds) {
    static constexpr std::string_view module = "plugins::window::attach_window";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};

MERIVANE_DESCRIBE(types::args::AuthCancelLoginInput) {
    static constexpr std::string_view module = "plugins::auth::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("login_id", &T::login_id));
};

MERIVANE_DESCRIBE(types::args::CopyJobRequest) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path),
        defaulted("replace_existing", &T::replace_existing));
};

MERIVANE_DESCRIBE(types::args::ReplaceMovePathRequest) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path));
};

MERIVANE_DESCRIBE(types::args::Tooltip) {
    static constexpr std::string_view module = "types::tooltip";
    static constexpr auto fields = wire::fields(required("id", &T::id));
};

MERIVANE_DESCRIBE(types::args::ClipboardPayload) {
    static constexpr std::string_view module = "plugins::clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(optional("text", &T::text), optional("custom_json", &T::custom_json));
};

MERIVANE_DESCRIBE(types::args::AgentChatHistoryMessage) {
    static constexpr std::string_view module = "plugins::agent::runtime";
    static constexpr std::string_view doc = " Роль/текст одного сообщения истории чата, переданной с фронта.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("role", &T::role), required("content", &T::content));
};

} // namespace merivane::wire
