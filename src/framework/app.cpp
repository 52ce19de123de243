/*
 * Passes the program's run and stop requests to the shared core and shuts that core down on
 * destruction or replacement; a moved-from App holds no core, so the destructor, move assignment
 * and stop() test for one.
 */
#include "framework/app.hpp"

#include "framework/app_core.hpp"

namespace merivane::framework {

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

App::App(App&&) noexcept = default;

App& App::operator=(App&& other) noexcept {
    if (this != &other) {
        if (core_)
            core_->shutdown();
        core_ = std::move(other.core_);
    }
    return *this;
}

App::~App() {
    if (core_)
        core_->shutdown();
}

AppHandle App::handle() const { return AppHandle(core_); }

int App::run(RunEventCallback on_event) { return core_->run(std::move(on_event)); }

void App::stop(std::chrono::milliseconds in_flight_limit) {
    if (core_)
        core_->stop(in_flight_limit);
}

} // namespace merivane::framework
