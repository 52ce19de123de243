#include "platform/system/power.hpp"

namespace merivane::platform::system {

bool Power::record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return !refuse_;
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

void Power::reset() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    refuse_ = false;
}


} // namespace merivane::platform::system
