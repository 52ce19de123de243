#include "plugins/browser/cef_settings.hpp"

namespace merivane::browser {

std::vector<platform::engine::CommandLineSwitch> cef_command_line_args(const CefSwitchInputs& in) {
    std::vector<platform::engine::CommandLineSwitch> out;
    if (in.log_file) out.push_back({"log-file", in.log_file->string()});
    out.push_back({"force-light-mode", std::nullopt});
    out.push_back({"disable-component-update", std::nullopt});
    out.push_back({"disable-background-timer-throttling", std::nullopt});
    out.push_back({"disable-renderer-backgrounding", std::nullopt});
    out.push_back({"disable-backgrounding-occluded-windows", std::nullopt});
    if (in.window_animations_off) out.push_back({"animation-duration-scale", "0"});
    out.push_back({"lang", in.locale});
    out.push_back({"accept-lang", in.accept_language});
    return out;
}

std::filesystem::path cef_root_cache_path(const std::filesystem::path& user_data_folder) {
    return user_data_folder / "merivane-cef";
}

} // namespace merivane::browser
