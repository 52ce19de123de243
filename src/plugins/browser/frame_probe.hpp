#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/browser/store.hpp"

namespace merivane::browser {
class TabService;
}

// The frame probe: once a shown tab's browser has painted, the pages replace their preview
// picture. The probe asks the engine for a picture of the tab's frame and takes a successful
// answer as proof ("frame-presented-event"); a failed one is retried three times, 250 ms apart,
// before the preview is kept. All of it on the main thread.
namespace merivane::browser::frame_probe {

inline constexpr std::int64_t kRetryDelayMs = 250;

// Starts a probe for a tab that wants one and is shown with its browser and window. Main thread.
void start(TabService& service, const std::string& tab_id);
// Posts `start` to the main thread.
void request(TabService& service, const std::string& tab_id);

// Settles a probe's answer: presented (the event), retried, given up or ignored as stale. Main thread.
void publish_presented(TabService& service, const std::shared_ptr<SharedTabId>& tab_id, std::int32_t message_id,
                       bool success);

} // namespace merivane::browser::frame_probe
