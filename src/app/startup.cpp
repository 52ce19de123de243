#include "app/startup.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/assembly.hpp"
#include "app/command_bodies.hpp"
#include "app/console_ctrl.hpp"
#include "app/directories.hpp"
#include "app/dotenv.hpp"
#include "app/logging.hpp"
#include "app/performance_overlay.hpp"
#include "app/relaunch.hpp"
#include "app/single_instance.hpp"
#include "app/type_catalogue_print.hpp"
#include "commands/bindings.hpp"
#include "commands/command_catalogue.hpp"
#include "commands/dispatcher.hpp"
#include "commands/install.hpp"
#include "framework/app.hpp"
#include "framework/app_handle.hpp"
#include "generated/app_config.hpp"
#include "generated/embedded_asset_table.hpp"
#include "generated/generated_context.hpp"
#include "monitoring/monitor.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/panic_hook.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "platform/engine/subprocess.hpp"
#include "plugins/window/persisted_state.hpp"
#include "plugins/window/window_state.hpp"
#include "support/panic.hpp"
#include "updater/startup_gate.hpp"

namespace merivane::app {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextThreadData {
    std::function<framework::GeneratedContext()> body;
    std::optional<framework::GeneratedContext> context;
    bool panicked = false;
    std::string panic_message;
};

void* context_thread_main(void* arg) {
    auto* data = static_cast<ContextThreadData*>(arg);
    ::pthread_setname_np(::pthread_self(), "gen-context");
    try {
        data->context.emplace(data->body());
    } catch (const Panic& p) {
        data->panicked = true;
        data->panic_message = p.what();
    } catch (const std::exception& e) {
        data->panicked = true;
        data->panic_message = e.what();
    }
    return nullptr;
}

std::filesystem::path window_state_file() { return window::window_state_path(roaming_folder()); }

[[noreturn]] void end_process(int code) {
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

framework::GeneratedContext build_context_on_large_stack(std::function<framework::GeneratedContext()> body) {
    ContextThreadData data;
    data.body = std::move(body);
    // A stack of our own, below a guard page, unmapped once the thread has ended: the library
    // would keep a stack it made in its cache, and this one is written through once.
    const std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, kContextThreadStack + guard, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED || ::mprotect(mapped, guard, PROT_NONE) != 0) panic("unable to create thread with 8MiB stack");
    pthread_attr_t attr;
    pthread_t thread;
    if (::pthread_attr_init(&attr) != 0 ||
        ::pthread_attr_setstack(&attr, static_cast<char*>(mapped) + guard, kContextThreadStack) != 0 ||
        ::pthread_create(&thread, &attr, &context_thread_main, &data) != 0)
        panic("unable to create thread with 8MiB stack");
    ::pthread_attr_destroy(&attr);
    ::pthread_join(thread, nullptr);
    ::munmap(mapped, kContextThreadStack + guard);
    if (data.panicked) {
        std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                     data.panic_message.c_str());
        std::fflush(stderr);
        std::_Exit(kContextPanicExitCode);
    }
    return std::move(*data.context);
}

void apply_saved_fullscreen(framework::GeneratedContext& context, std::optional<bool> saved) {
    if (!saved) return;
    for (auto& w : context.config.app.windows)
        if (w.label == "main") w.fullscreen = *saved;
}

bool is_engine_subprocess(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.size() >= 7 && a.compare(0, 7, "--type=") == 0) return true;
    return false;
}

int process_entry(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (is_engine_subprocess(args)) {
        platform::engine::execute_process(argc, argv);
        return 0;
    }
    return run_application(args);
}

int run_application(const std::vector<std::string>& args) {
    // 1. A process that replaces an updated one waits for it first.
    if (auto waited = updater::wait_for_parent_exit(args); !waited) {
        std::fprintf(stderr, "[updater] could not wait for recovery parent: %s\n", waited.error().render().c_str());
        return kStartFailedExitCode;
    }

    // 2-4. Environment file, crash reporting, flags.
    load_dotenv();
    // The run's crash reporting, before the application: a panic while it is built is reported.
    auto monitor = std::make_shared<monitoring::Monitor>();
    auto crash_reporter = monitoring::init_crash_reporter(*monitor);
    monitoring::install_panic_hook(monitor);
    monitor->configure_dump_upload({.local_data_folder = local_data_folder});
    crash_dumps::arm_dumps_if_enabled({.local_data_folder = local_data_folder});

    // 5. Commands and events for the typed bindings: the whole catalogue only when it is printed;
    // a start needs the event names alone.
    auto bindings = std::make_shared<commands::TypedBindingsBuilder>();
    if (print_type_catalogue_requested(args)) {
        bindings->attach_command_set(&program_command_type_list);
        commands::register_events(*bindings);
        print_type_catalogue(*bindings);
        return 0;
    }
    commands::register_event_names(*bindings);

    // 6. Update gate and start-up mutex.
    updater::GateOptions gate_options;
    if (auto folder = local_data_folder()) gate_options.data_folder = *folder;
    auto gate = updater::windows_startup_gate(std::string(generated::app_identifier), gate_options);
    if (!gate) {
        std::fprintf(stderr, "[startup] %s\n", gate.error().render().c_str());
        return kStartFailedExitCode;
    }
    if (std::holds_alternative<updater::LaunchSkipped>(*gate)) return 0;
    auto startup_mutex = std::move(std::get<std::unique_ptr<updater::StartupMutex>>(*gate));

    // 7-8. Log levels; the generated context on its own large stack.
    auto levels = log_levels_from_env(args);
    auto context = build_context_on_large_stack(
        [] { return generated::generated_context_thread_body(std::make_unique<generated::EmbeddedAssetTable>()); });

    // 9. The main window opens as it was saved.
    const auto saved_fullscreen = window::read_saved_fullscreen(window_state_file());
    apply_saved_fullscreen(context, saved_fullscreen);

    // 10. One instance per user.
    auto claim = claim_or_forward(context.config.identifier, args);
    if (claim.outcome != ClaimOutcome::Claimed) {
        startup_mutex->release();
        return claim.outcome == ClaimOutcome::Failed ? kStartFailedExitCode : 0;
    }

    // 11-13. Assemble, build, release the start-up mutex.
    auto builder = assemble_application(levels, std::move(bindings), monitor);
    if (!builder) {
        std::fprintf(stderr, "[startup] %s\n", builder.error().render().c_str());
        startup_mutex->release();
        return kStartFailedExitCode;
    }
    // Lists forwarded while the application starts wait in the claim's queue, its state from now on.
    if (claim.relaunches) builder->manage(claim.relaunches);
    // The setup hook shows the main window as the start-up read it.
    builder->manage(std::make_shared<window::SavedMainFullscreen>(window::SavedMainFullscreen{saved_fullscreen}));
    auto app = builder->build(std::move(context));
    if (!app) panic(fmt::format("error while running the application: {}", app.error()));
    startup_mutex->release();
    startup_mutex.reset();

    // A termination signal from here on goes through the exit sequence, also one that arrives
    // while the first window is served and the setup hook has not run yet.
    install_termination_handler(app->handle());

    // 14. The event loop.
    int loop_code = app->run(&handle_run_event);

    // 15-18. The orderly stop: calls are refused and those in flight finish, the stop steps and
    // the areas' stop slots run (last installed first), the pools stop; then the areas' release
    // slots, the database's, which neither a call nor a pool task can reach now.
    app->stop();
    if (framework::app_handle()) {
        // Each step logs its own failure.
        if (auto installed = app->handle().state<commands::Installed>()) (void)installed->run(commands::Sequence::release, app->handle());
    }
    updater::install_prepared_update_on_exit(app->handle());
    monitoring::close_crash_reporter(std::move(crash_reporter));

    // 19.
    end_process(final_exit_code(app->handle(), loop_code));
}

} // namespace merivane::app
