#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/wire.hpp"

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
    std::int32_t x = 0;
    std::int32_t y = 0;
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
    std::string source_path;
    std::string destination_path;
    bool replace_existing = false;
};

struct ReplaceMovePathRequest {
    std::string source_path;
    std::string destination_path;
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

template <>
struct Describe<types::args::Rect> {
    using T = types::args::Rect;
    static constexpr std::string_view name = "Rect";
    static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y),
                                              required("width", &T::width), required("height", &T::height)};
};

template <>
struct Describe<types::args::ScrollPoint> {
    using T = types::args::ScrollPoint;
    static constexpr std::string_view name = "ScrollPoint";
    static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y)};
};

template <>
struct Describe<types::args::BrowserPositionAnchor> {
    using T = types::args::BrowserPositionAnchor;
    static constexpr std::string_view name = "BrowserPositionAnchor";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields =
        std::tuple{required("window_label", &T::window_label), required("x", &T::x), required("y", &T::y)};
};

template <>
struct Describe<types::args::AttachedWindowBounds> {
    using T = types::args::AttachedWindowBounds;
    static constexpr std::string_view name = "AttachedWindowBounds";
    static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y),
                                              required("width", &T::width), required("height", &T::height)};
};

template <>
struct Describe<types::args::AuthCancelLoginInput> {
    using T = types::args::AuthCancelLoginInput;
    static constexpr std::string_view name = "AuthCancelLoginInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("login_id", &T::login_id)};
};

template <>
struct Describe<types::args::CopyJobRequest> {
    using T = types::args::CopyJobRequest;
    static constexpr std::string_view name = "CopyJobRequest";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields =
        std::tuple{required("source_path", &T::source_path), required("destination_path", &T::destination_path),
                   required("replace_existing", &T::replace_existing)};
};

template <>
struct Describe<types::args::ReplaceMovePathRequest> {
    using T = types::args::ReplaceMovePathRequest;
    static constexpr std::string_view name = "ReplaceMovePathRequest";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields =
        std::tuple{required("source_path", &T::source_path), required("destination_path", &T::destination_path)};
};

template <>
struct Describe<types::args::Tooltip> {
    using T = types::args::Tooltip;
    static constexpr std::string_view name = "Tooltip";
    static constexpr auto fields = std::tuple{required("id", &T::id)};
};

template <>
struct Describe<types::args::ClipboardPayload> {
    using T = types::args::ClipboardPayload;
    static constexpr std::string_view name = "ClipboardPayload";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{optional("text", &T::text), optional("custom_json", &T::custom_json)};
};

template <>
struct Describe<types::args::AgentChatHistoryMessage> {
    using T = types::args::AgentChatHistoryMessage;
    static constexpr std::string_view name = "AgentChatHistoryMessage";
    static constexpr auto fields = std::tuple{required("role", &T::role), required("content", &T::content)};
};

} // namespace merivane::wire
