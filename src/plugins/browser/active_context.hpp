#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "types/browser/browser_command_records.hpp"

namespace merivane::browser {

// The context the user works in, as the pages last reported it. Any thread; one lock held only to
// replace or copy the value.
class ActiveContextStore {
public:
    // Keeps the transition's next context id (absent clears it); the rest is not used.
    void store(const types::args::ActiveContextTransition& transition);
    std::optional<std::string> active_context_id() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
};

} // namespace merivane::browser
