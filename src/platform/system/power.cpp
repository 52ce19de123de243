#include "platform/system/power.hpp"

namespace merivane::platform::system {

bool Power::record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return !refuse_;
}

Result<> Power::enable_shutdown_privilege() {
    std::lock_guard lock(mutex_);
    if (failing_step_ == PrivilegeStep::OpenToken) return fail(Error::marked(kPrivilegeOpenToken, Error("OpenProcessToken failed")));
    if (failing_step_ == PrivilegeStep::LookupPrivilege)
        return fail(Error::marked(kPrivilegeLookup, Error("LookupPrivilegeValue failed")));
    if (failing_step_ == PrivilegeStep::AdjustPrivileges)
        return fail(Error::marked(kPrivilegeAdjust, Error("AdjustTokenPrivileges failed")));
    if (!privilege_held_)
        return fail(Error::marked(kPrivilegeNotAllAssigned,
                                  Error::coded(static_cast<std::int32_t>(kErrorNotAllAssigned), "the token does not hold the privilege")));
    privilege_enabled_ = true;
    return {};
}

bool Power::suspend(bool hibernate) { return record(hibernate ? Request::Hibernate : Request::Sleep); }
bool Power::reboot() { return record(Request::Reboot); }
bool Power::shutdown() { return record(Request::Shutdown); }

std::vector<Power::Request> Power::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Power::set_refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

void Power::fail_privilege_step(std::optional<PrivilegeStep> step) {
    std::lock_guard lock(mutex_);
    failing_step_ = step;
}

void Power::set_privilege_held(bool held) {
    std::lock_guard lock(mutex_);
    privilege_held_ = held;
}

bool Power::privilege_enabled() const {
    std::lock_guard lock(mutex_);
    return privilege_enabled_;
}

void Power::reset() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    refuse_ = false;
    failing_step_.reset();
    privilege_held_ = true;
    privilege_enabled_ = false;
}


} // namespace merivane::platform::system
