#include "off_thread.hpp"

namespace merivane::browser::testing {

OffThreadCall::OffThreadCall(std::function<void()> work)
    : answer_(std::async(std::launch::async, std::move(work))) {}

// The future of std::async waits for its thread when it goes.
OffThreadCall::~OffThreadCall() = default;

bool OffThreadCall::ready_within(std::chrono::milliseconds wait) {
    return answer_.wait_for(wait) == std::future_status::ready;
}

void OffThreadCall::finish() { answer_.get(); }

} // namespace merivane::browser::testing
