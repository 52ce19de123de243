#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/browser/store.hpp"
#include "types/args/command_enums.hpp"

namespace merivane::browser {
class TabService;
}

namespace merivane::browser::scripts {

inline constexpr std::int64_t kPrimeTimeoutMs = 4000;

// Registers the tab's document-start script before its real address loads, then loads it: when
// the engine answers (reason "ack"; a refusal is logged and the page loads without scripts) or
// after 4000 ms without an answer ("timeout"), whichever comes first. Main thread.
void prime_browser(TabService& service, engine::Ref<engine::Browser> browser, std::shared_ptr<SharedTabId> tab_id,
                   const std::vector<types::args::TabScript>& scripts);

} // namespace merivane::browser::scripts
