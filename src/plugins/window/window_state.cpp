#include "plugins/window/window_state.hpp"

#include "support/files.hpp"
#include "support/json.hpp"

namespace merivane::window {

std::optional<bool> read_saved_fullscreen(const std::filesystem::path& state_file) {
    auto text = files::read_text(state_file);
    if (!text) return std::nullopt;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto main = json->find("main");
    if (main == json->end() || !main->is_object()) return std::nullopt;
    auto fs = main->find("fullscreen");
    if (fs == main->end() || !fs->is_boolean()) return std::nullopt;
    return fs->get<bool>();
}

} // namespace merivane::window
