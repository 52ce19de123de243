#pragma once

#include <functional>
#include <memory>

#include "framework/app_handle.hpp"
#include "framework/run_event.hpp"

namespace merivane::framework {

using RunEventCallback = std::function<void(AppHandle&, RunEvent&)>;

// The built application. run() turns the calling thread into the main thread: it creates the
// windows the configuration declares, runs the setup hook, delivers Ready and then runs the
// main-thread task queue until the loop ends; it returns the exit code. Destruction stops the
// transport and the runtime. Move-only.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;
    // Callable once. A setup hook that fails stops the program.
    int run(RunEventCallback on_event);

private:
    std::shared_ptr<AppCore> core_;
};

} // namespace merivane::framework
