#pragma once

#include <filesystem>
#include <memory>

#include "support/result.hpp"

namespace merivane::platform::relaunch {

// The named mutex of the single-instance claim: an exclusive flock on a file in the per-user
// runtime folder. The lock lives as long as this object (or the process) does.
class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock when this process took it; nullptr when another process holds it.
    static Result<std::unique_ptr<InstanceLock>> try_create(const std::filesystem::path& path);

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace merivane::platform::relaunch
