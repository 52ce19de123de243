#include "platform/system/power.hpp"

namespace merivane::platform::system {

bool Power::record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return !refuse_;
}

std::expected<void, Power::PrivilegeFailure> Power::enable_shutdown_privilege() {
    using Kind = PrivilegeFailure::Kind;
    std::lock_guard lock(mutex_);
    if (failing_step_ == PrivilegeStep::OpenToken) return std::unexpected(PrivilegeFailure{Kind::OpenToken});
    if (failing_step_ == PrivilegeStep::LookupPrivilege) return std::unexpected(PrivilegeFailure{Kind::LookupPrivilege});
    if (failing_step_ == PrivilegeStep::AdjustPrivileges) return std::unexpected(PrivilegeFailure{Kind::AdjustPrivileges});
    if (!privilege_held_) return std::unexpected(PrivilegeFailure{Kind::NotAllAssigned, kErrorNotAllAssigned});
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
