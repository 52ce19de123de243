#include "plugins/facilities/install.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/event_emitter.hpp"
#include "commands/install.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "framework/app_handle.hpp"
#include "framework/runtime.hpp"
#include "plugins/facilities/audio.hpp"
#include "platform/system/battery.hpp"
#include "plugins/facilities/battery.hpp"
#include "plugins/facilities/facilities_rows.hpp"
#include "plugins/facilities/keyboard_layout.hpp"
#include "plugins/facilities/native_apps.hpp"
#include "plugins/facilities/native_runtime.hpp"
#include "plugins/facilities/process_watch.hpp"
#include "plugins/facilities/screenshot.hpp"
#include "plugins/facilities/tooltip.hpp"
#include "plugins/facilities/wifi.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/system_records.hpp"

namespace merivane::facilities {

namespace {

using commands::CommandContext;
using commands::CommandResult;
namespace rows = commands::rows;

template <class T>
CommandResult<T> facility_result(Result<T>&& r) {
    if (r) return CommandResult<T>(std::in_place, std::move(r).value());
    return CommandResult<T>(std::unexpect, Error(std::move(r).error()));
}

template <class T>
CommandResult<Json> facility_json(Result<T>&& r) {
    if (!r) return CommandResult<Json>(std::unexpect, Error(std::move(r).error()));
    return Json::parse(wire::to_text(*r));
}

void register_wifi(commands::CommandRegistry& r, std::shared_ptr<Wifi> wifi) {
    r.add(rows::enable_wifi, [wifi](const CommandContext&) -> CommandResult<types::WifiStatusResult> {
        return facility_result(wifi->set_radio_state(true));
    });
    r.add(rows::disable_wifi, [wifi](const CommandContext&) -> CommandResult<types::WifiStatusResult> {
        return facility_result(wifi->set_radio_state(false));
    });
    r.add(rows::list_wifi, [wifi](const CommandContext&) -> CommandResult<std::vector<types::ScannedWifiNetwork>> {
        return facility_result(wifi->list_wifi());
    });
    r.add(rows::get_wifi_signal, [wifi](const CommandContext&) -> CommandResult<types::events::Network> {
        return facility_result(wifi->get_wifi_signal());
    });
    r.add(rows::connect_wifi,
          [wifi](const CommandContext&, std::string ssid, std::optional<std::string> password) -> CommandResult<Json> {
              return facility_json(wifi->connect_wifi(ssid, password));
          });
    r.add(rows::disconnect_wifi, [wifi](const CommandContext&, std::string ssid) -> CommandResult<Json> {
        return facility_json(wifi->disconnect_wifi(ssid));
    });
}

void register_audio(commands::CommandRegistry& r, std::shared_ptr<platform::audio::AudioSystem> audio) {
    r.add(rows::get_audio_state_command, [audio](const CommandContext&) -> CommandResult<types::AudioState> {
        return facility_result(get_audio_state(audio));
    });
    r.add(rows::set_volume_command, [audio](const CommandContext&, std::uint32_t percent) -> CommandResult<void> {
        if (auto set = set_audio_volume(audio, percent); !set) return std::unexpected(set.error());
        return {};
    });
    r.add(rows::set_mute_command, [audio](const CommandContext&, bool mute) -> CommandResult<void> {
        if (auto set = set_audio_mute(audio, mute); !set) return std::unexpected(set.error());
        return {};
    });
}

// The program's resource folder: the executable's.
std::filesystem::path tooltip_font_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path() : exe.parent_path()) / kTooltipFontFile;
}

TooltipMainThread tooltip_main_thread(const framework::AppHandle& app) {
    return commands::whole_host(TooltipMainThread{
        .on_main = [app] { return app.on_main_thread(); },
        .post = [app](std::move_only_function<void()> task) { return app.post(std::move(task)); }});
}

void register_tooltips(commands::CommandRegistry& r, commands::PortRef<commands::ports::NativeWindows> windows,
                       std::shared_ptr<Tooltips> tooltips) {
    // The windows live on the main thread: the bodies hand their work there and wait for it.
    r.add(rows::create_tooltip,
          [windows, tooltips](const CommandContext& ctx, std::int32_t x, std::int32_t y, std::string text,
                    std::optional<types::args::TooltipPosition> position) -> CommandResult<types::args::Tooltip> {
              static const auto font = tooltip_font_path();
              auto id = tooltips->run_on_main(tooltip_main_thread(ctx.app()), [=, text = std::move(text)] {
                  auto env = commands::whole_host(
                      TooltipEnvironment{.main_window = [windows] { return windows->hwnd("main"); }, .font_file = font});
                  return tooltips->create_tooltip_inner(x, y, text, position.value_or(types::args::TooltipPosition::Cursor), env);
              });
              if (!id) return std::unexpected(std::move(id).error());
              return types::args::Tooltip{*id};
          });
    r.add(rows::delete_tooltip,
          [tooltips](const CommandContext& ctx, types::args::Tooltip tooltip) -> CommandResult<void> {
              auto done = tooltips->run_on_main(tooltip_main_thread(ctx.app()), [tooltips, id = tooltip.id]() -> Result<std::int32_t> {
                  tooltips->delete_tooltip_window(id);
                  return id;
              });
              if (!done) return std::unexpected(std::move(done).error());
              return {};
          });
}

struct ScreenshotPorts {
    commands::PortRef<commands::ports::ShellFolders> folders;
    commands::PortRef<commands::ports::ReadonlyDatabase> database;
    commands::PortRef<commands::ports::NativeWindows> windows;
    commands::PortRef<commands::ports::ViewFrames> frames;
    std::shared_ptr<ScreenshotState> shots;
};

void register_screenshot(commands::CommandRegistry& r, ScreenshotPorts ports) {
    r.add(rows::make_screenshot,
          [ports](const CommandContext& ctx, std::string app_id, std::string capture_id, std::int32_t x, std::int32_t y,
                  std::int32_t width, std::int32_t height) -> CommandResult<std::vector<std::uint8_t>> {
              const auto app = ctx.app();
              ScreenshotEnvironment env{
                  .shots = ports.shots,
                  .local_data = [ports] { return ports.folders->app_local_data(); },
                  .query = [ports, app](std::string sql, std::vector<Json> params) {
                      return ports.database->query(app, std::move(sql), std::move(params));
                  },
                  .app_window = [ports](const std::string& id) { return ports.windows->app_view(id); },
                  .awaits_first_frame = [ports](const std::string& id) { return ports.frames->awaits_first_frame(id); },
                  .spawn_blocking = [app](std::function<void()> job) { app.runtime().spawn_blocking(std::move(job)); },
                  .emit = [app](const types::events::ScreenshotEventData& event) {
                      (void)commands::emit<types::events::ScreenshotEvent>(app, event);
                  }};
              return make_screenshot(commands::whole_host(std::move(env)), app_id, capture_id, x, y, width, height);
          });
}

} // namespace

void install(commands::Install& in) {
    auto& r = in.commands();
    // The machine's power supplies, which the battery command and the hidden window's power
    // broadcasts read.
    auto supplies = std::make_shared<platform::system::PowerSupplies>();
    in.manage(supplies);
    r.add(rows::get_battery_status, [supplies](const CommandContext&) -> CommandResult<types::events::EnergySource> {
        return facility_result(energy_source(*supplies));
    });
    // The machine's keyboard layouts, which the command and the layout watcher read.
    auto layouts = std::make_shared<platform::win::KeyboardLayouts>();
    in.manage(layouts);
    r.add(rows::get_keyboard_layout, [layouts](const CommandContext&) -> CommandResult<types::events::KeyboardLayout> {
        return facility_result(keyboard_layout(*layouts));
    });
    // No permission of this system is one the program can list or ask for.
    r.add(rows::list_privacy_permissions, [](const CommandContext&) -> CommandResult<std::vector<types::PrivacyPermission>> {
        return std::vector<types::PrivacyPermission>{};
    });
    // The machine's WLAN service and wired links, which the Wi-Fi bodies and the network monitor reach.
    auto links = std::make_shared<platform::system::NetLinks>();
    in.manage(links);
    auto wifi = std::make_shared<Wifi>(std::make_shared<platform::system::wlan::Wlan>(), links);
    in.manage(wifi);
    register_wifi(r, wifi);
    // The machine's audio devices, which the audio bodies and the audio worker reach.
    auto audio = std::make_shared<platform::audio::AudioSystem>();
    in.manage(audio);
    register_audio(r, audio);
    auto windows = in.use<commands::ports::NativeWindows>();
    // The tooltips and what they are drawn through.
    auto tooltips = std::make_shared<Tooltips>();
    in.manage(tooltips);
    register_tooltips(r, windows, tooltips);
    // What the program's windows show, which the screenshots print, and their kept buffers.
    auto shots = std::make_shared<ScreenshotState>();
    in.manage(shots);
    register_screenshot(r, {in.use<commands::ports::ShellFolders>(), in.use<commands::ports::ReadonlyDatabase>(), windows,
                            in.use<commands::ports::ViewFrames>(), shots});
    auto icons = in.use<commands::ports::AppIcons>();
    // The first call walks the application folders and the icons may be made: not on the transport.
    r.add(rows::get_os_application_list.on(commands::Thread::Pool), [icons](const CommandContext&) -> CommandResult<Json> {
        return os_application_list(app_index(), icons->icon_path);
    });
    // The native window runtime's exit step, on the main thread once the event loop has ended.
    // The machine's dump writer and the watch over hosted applications' processes, which uses it.
    in.manage(std::make_shared<platform::crash::ProcessDumps>());
    in.manage(std::make_shared<platform::win::HungWindows>());
    auto watch = std::make_shared<ProcessWatchSlot>();
    in.manage(watch);
    auto managed = in.use<commands::ports::ManagedNativeWindows>();
    // The machine's thread message queues and the native window runtime, which posts through them.
    auto messages = std::make_shared<platform::win::ThreadMessages>();
    in.manage(messages);
    auto runtime = std::make_shared<NativeRuntime>(messages);
    in.manage(runtime);
    in.on(commands::Sequence::stop, [managed, watch, runtime](framework::AppHandle&) -> Result<> {
        runtime->shutdown(commands::whole_host(NativeRuntimeExit{.forget_managed_windows = [managed] { managed->forget_all(); },
                                                                 .stop_process_watch = [watch] { watch->stop_all(); }}));
        return {};
    });
}

} // namespace merivane::facilities
