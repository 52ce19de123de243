#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace merivane::framework {
class AppHandle;
}

namespace merivane::analytics {

// True exactly when the stored statistics consent is granted.
std::atomic<bool>& statistics_consent_flag();

// The managed analytics state. This build has no analytics collector client: the client is
// disabled and drops every event.
class AnalyticsClient {
public:
    bool enabled() const { return false; }
    void set_messenger_status(std::string status);
    std::string messenger_status() const;

private:
    mutable std::mutex mutex_;
    std::string messenger_status_ = "unknown";
};

// Builds and manages the analytics client and captures the launch event.
void analytics_init(framework::AppHandle& app);

} // namespace merivane::analytics
