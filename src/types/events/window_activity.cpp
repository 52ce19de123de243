/*
 * Keeps the last reported label behind a mutex that each method takes.
 */
#include "types/events/window_activity.hpp"

namespace merivane::types::events {

bool ActiveWindowLabelSlot::store(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    // Compare before the assignments below: on a first store of nullopt the labels are equal, and
    // only `!reported_` yields true.
    const bool changed = !reported_ || label_ != label;
    reported_ = true;
    label_ = std::move(label);
    return changed;
}

std::optional<std::string> ActiveWindowLabelSlot::current() const {
    std::lock_guard lock(mutex_);
    return label_;
}

bool ActiveWindowLabelSlot::reported() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

} // namespace merivane::types::events
