#pragma once

#include <cstdint>
#include <memory>

#include "platform/engine/engine.hpp"
#include "plugins/browser/store.hpp"

namespace merivane::browser {

class TabService;
namespace downloads {
class DownloadRegistry;
}

// A page may set its title as often as it likes: a tab's titles, and its popups', reach the pages
// at most once in this time each, the first at once and the last set when the time is up.
inline constexpr std::int64_t kTitleEventIntervalMs = 250;

// A tab browser's client and its window's delegate: they attribute each engine report to the tab
// through the shared id and hand it to the store. Life-span, address and load reports only; the
// title, favicon, error and request handlers come later. Main thread: the reports check the tab
// service's main-thread checker. The tab's downloads go to `downloads`, the service's registry.
engine::Ref<engine::Client> make_tab_client(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id,
                                            std::shared_ptr<downloads::DownloadRegistry> downloads);
engine::Ref<engine::WindowDelegate> make_tab_window_delegate(std::weak_ptr<TabService> service,
                                                             std::shared_ptr<SharedTabId> id);

} // namespace merivane::browser
