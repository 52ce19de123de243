#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <mutex>
#include <optional>
#include <vector>

namespace merivane::platform::system {

// The machine's power transitions. This build's stand-in only records what was asked and models
// the token calls of the shutdown privilege: it never suspends, restarts or shuts the machine down. Thread-safe; one per application, made by the
// shell's install and found as its state.
class Power {
public:
    enum class Request : std::uint8_t { Sleep, Hibernate, Reboot, Shutdown };

    // The calls that enable the shutdown privilege in the process's token, in their order.
    enum class PrivilegeStep : std::uint8_t { OpenToken, LookupPrivilege, AdjustPrivileges };
    // The step that failed, as the failure's mark; `kPrivilegeNotAllAssigned` when the adjusting
    // call succeeded but left the thread's last error set, which is the failure's code
    // (ERROR_NOT_ALL_ASSIGNED, 1300: the token does not hold the privilege).
    static constexpr ErrorMark kPrivilegeOpenToken{"open process token"};
    static constexpr ErrorMark kPrivilegeLookup{"look up privilege"};
    static constexpr ErrorMark kPrivilegeAdjust{"adjust token privileges"};
    static constexpr ErrorMark kPrivilegeNotAllAssigned{"privilege not assigned"};
    static constexpr std::uint32_t kErrorNotAllAssigned = 1300;

    // Opens the process's token, looks up the shutdown privilege and enables it, as restart and
    // switch-off need first. The stand-in's token holds the privilege unless a test says otherwise.
    Result<> enable_shutdown_privilege();

    // Each returns false when the operating system refuses, as the native calls do.
    bool suspend(bool hibernate);
    bool reboot();
    bool shutdown();

    // Test-facing: what was asked, in order; make the next calls refuse or succeed again.
    std::vector<Request> requests() const;
    void set_refuse(bool refuse);
    // The named privilege call returns FALSE from now on (none: every call succeeds).
    void fail_privilege_step(std::optional<PrivilegeStep> step);
    // Whether the token holds the shutdown privilege; true at first.
    void set_privilege_held(bool held);
    // Whether the privilege has been enabled.
    bool privilege_enabled() const;
    void reset();

private:
    bool record(Request request);

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    bool refuse_ = false;
    std::optional<PrivilegeStep> failing_step_;
    bool privilege_held_ = true;
    bool privilege_enabled_ = false;
};

} // namespace merivane::platform::system
