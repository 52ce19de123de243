#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace merivane::framework {

// A window of the user interface as the program observes it. Each window hosts one webview
// with the same label.
struct WindowInfo {
    std::string label;
    std::string title;
    std::string url; // page of the embedded assets, e.g. "index.html"
    double width = 0;
    double height = 0;
    bool fullscreen = false;
    bool visible = true;
    bool focused = false;

    bool operator==(const WindowInfo&) const = default;
};

// How the renderer process of a window ended.
struct RendererTermination {
    std::optional<std::string> error_text;
    std::optional<std::int32_t> error_code;
    std::uint8_t kind = 2; // 2 abnormal, 3 killed, 4 crashed, 5 out of memory, 6 launch failed, 7 integrity
};

} // namespace merivane::framework
