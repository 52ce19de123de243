// The framework's own window commands: "plugin:window|…" on the model windows and
// "plugin:webview|create_webview_window". Arguments are read from the call's JSON object; a bad
// argument is refused with a text naming it and the command, and nothing runs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "framework/native_windows.hpp"

namespace merivane::framework {

namespace {

constexpr std::string_view kWindowPlugin = "window";
constexpr std::string_view kWebviewPlugin = "webview";
constexpr std::string_view kCreateWebviewWindow = "create_webview_window";

using WindowReply = Result<Json>;

std::string bad_argument(std::string_view command, std::string_view key, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
           std::string(expected);
}

std::optional<std::string> text_member(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> integer_member(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < low || v > high) return std::nullopt;
    return v;
}

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

template <class T>
WindowReply as_reply(Result<T> value) {
    if (!value) return std::unexpected(value.error());
    return Json(*value);
}

WindowReply window_reply_of(Result<> outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return Json(nullptr);
}

// One window command on the label's window; nothing when the command is not one of ours.
std::optional<WindowReply> run_window_command(const AppHandle& app, const std::string& command, const std::string& label,
                                              const Json& args) {
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
    if (command == "minimize") return window_reply_of(minimize_window(app, label));
    if (command == "maximize") return window_reply_of(maximize_window(app, label));
    if (command == "unmaximize") return window_reply_of(unmaximize_window(app, label));
    if (command == "show") return window_reply_of(app.set_visible(label, true));
    if (command == "hide") return window_reply_of(app.set_visible(label, false));
    if (command == "set_focus") return window_reply_of(app.set_focus(label));
    if (command == "is_minimized") return as_reply(window_minimized(app, label));
    if (command == "is_maximized") return as_reply(window_maximized(app, label));
    if (command == "is_visible") return as_reply(window_visible(app, label));
    if (command == "is_fullscreen") {
        auto info = app.window(label);
        if (!info) return std::unexpected(Error("no window with label " + label));
        return Json(info->fullscreen);
    }
    if (command == "scale_factor") return as_reply(window_scale_factor(app, label));
    if (command == "inner_position" || command == "outer_position") {
        auto p = window_inner_position(app, label);
        if (!p) return std::unexpected(p.error());
        return position_json(*p);
    }
    if (command == "inner_size" || command == "outer_size") {
        auto s = window_inner_size(app, label);
        if (!s) return std::unexpected(s.error());
        return size_json(*s);
    }
    if (command == "set_position") {
        const auto value = args.find("value");
        std::optional<std::int64_t> x, y;
        if (value != args.end() && value->is_object()) {
            x = integer_member(*value, "x", i32_min, i32_max);
            y = integer_member(*value, "y", i32_min, i32_max);
        }
        if (!x || !y) return std::unexpected(Error(bad_argument(command, "value", "{x, y}: physical pixels, i32")));
        return window_reply_of(set_window_position(app, label, {static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)}));
    }
    if (command == "set_size") {
        const auto value = args.find("value");
        std::optional<std::int64_t> w, h;
        if (value != args.end() && value->is_object()) {
            w = integer_member(*value, "width", 1, i32_max);
            h = integer_member(*value, "height", 1, i32_max);
        }
        if (!w || !h)
            return std::unexpected(Error(bad_argument(command, "value", "{width, height}: physical pixels, 1 to 2147483647")));
        return window_reply_of(set_window_physical_size(app, label, {static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)}));
    }
    return std::nullopt;
}

Result<WindowConfig> webview_window_config(const Json& args) {
    WindowConfig config;
    auto label = text_member(args, "label");
    if (!label) return fail(bad_argument(kCreateWebviewWindow, "label", "a string"));
    auto url = text_member(args, "url");
    if (!url) return fail(bad_argument(kCreateWebviewWindow, "url", "a string naming a page of the application"));
    config.label = std::move(*label);
    config.url = std::move(*url);
    config.title = config.label;
    for (const char* key : {"width", "height"}) {
        auto it = args.find(key);
        if (it == args.end() || it->is_null()) continue;
        if (!it->is_number() || !(it->get<double>() > 0) || !std::isfinite(it->get<double>()))
            return fail(bad_argument(kCreateWebviewWindow, key, "a positive number"));
        (std::string_view(key) == "width" ? config.width : config.height) = it->get<double>();
    }
    if (auto it = args.find("visible"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return fail(bad_argument(kCreateWebviewWindow, "visible", "a boolean"));
        config.visible = it->get<bool>();
    }
    config.focus = false;
    return config;
}

} // namespace

bool serve_window_plugin_command(CommandInvocation& invocation) {
    const std::string& plugin = invocation.plugin_name();
    const std::string& command = invocation.plugin_command();
    const bool webview = plugin == kWebviewPlugin && command == kCreateWebviewWindow;
    if (plugin != kWindowPlugin && !webview) return false;
    // Known commands only; the others stay unavailable in this build.
    static constexpr std::string_view kServed[] = {
        "minimize",     "maximize",     "unmaximize",     "show",           "hide",       "set_focus",
        "is_minimized", "is_maximized", "is_visible",     "is_fullscreen",  "scale_factor",
        "inner_position", "outer_position", "inner_size", "outer_size",    "set_position", "set_size"};
    if (!webview && std::find(std::begin(kServed), std::end(kServed), command) == std::end(kServed)) return false;
    const auto* payload = invocation.args();
    Json args = payload ? payload->to_json() : Json();
    if (!args.is_object()) {
        invocation.reject(Json("invalid args for command `" + command + "`: expected an object"));
        return true;
    }
    if (webview) {
        auto config = webview_window_config(args);
        if (!config) {
            invocation.reject(Json(config.error().render()));
            return true;
        }
        auto app = invocation.app();
        auto responder = invocation.take_responder();
        app.post([app, config = std::move(*config), responder = std::move(responder)]() mutable {
            auto created = app.create_window(config);
            if (!created) responder.reject(Json(created.error().render()));
            else responder.resolve(Json(nullptr));
        });
        return true;
    }
    auto label = text_member(args, "label");
    if (!label) {
        invocation.reject(Json(bad_argument(command, "label", "a string")));
        return true;
    }
    auto app = invocation.app();
    auto responder = invocation.take_responder();
    // Window changes run on the main thread, as every change of a native window does.
    app.post([app, command, label = std::move(*label), args = std::move(args), responder = std::move(responder)]() mutable {
        auto reply = run_window_command(app, command, label, args);
        if (!reply) responder.reject(Json("plugin command plugin:window|" + command + " is not available in this build"));
        else if (!*reply) responder.reject(Json(reply->error().render()));
        else responder.resolve(**reply);
    });
    return true;
}

} // namespace merivane::framework
