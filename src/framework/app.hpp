#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "framework/app_handle.hpp"
#include "framework/run_event.hpp"

namespace merivane::framework {

using RunEventCallback = std::function<void(AppHandle&, RunEvent&)>;

// The built application. run() turns the calling thread into the main thread: it creates the
// windows the configuration declares, runs the setup hook, delivers Ready and then runs the
// main-thread task queue until the loop ends; it returns the exit code. Destruction stops the
// application (stop()) if nothing did before. Move-only.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;
    // Callable once. A setup hook that fails stops the program.
    int run(RunEventCallback on_event);

    // The orderly stop, once (later calls return at once): calls arriving from now on are refused
    // with shutting_down_message; the calls in flight get up to `in_flight_limit` to reply; the
    // stop steps run in reverse order of adding; then the main-thread queue closes and the
    // transport and the runtime (its pools) stop.
    static constexpr std::chrono::milliseconds default_in_flight_limit{2000};
    void stop(std::chrono::milliseconds in_flight_limit = default_in_flight_limit);

private:
    std::shared_ptr<AppCore> core_;
};

} // namespace merivane::framework
