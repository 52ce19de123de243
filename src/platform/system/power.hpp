#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace merivane::platform::system {

// The machine's power transitions. This build's stand-in only records what was asked: it never
// suspends, restarts or shuts the machine down. Thread-safe; one per application, made by the
// shell's install and found as its state.
class Power {
public:
    enum class Request : std::uint8_t { Sleep, Hibernate, Reboot, Shutdown };

    // Each returns false when the operating system refuses, as the native calls do.
    bool suspend(bool hibernate);
    bool reboot();
    bool shutdown();

    // Test-facing: what was asked, in order; make the next calls refuse or succeed again.
    std::vector<Request> requests() const;
    void set_refuse(bool refuse);
    void reset();

private:
    bool record(Request request);

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    bool refuse_ = false;
};

} // namespace merivane::platform::system
