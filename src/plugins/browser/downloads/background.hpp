#pragma once

#include <memory>

#include "plugins/browser/downloads/registry.hpp"

namespace merivane::browser {
class TabService;
}

// The hidden download browsers: per (context, profile) one browser on "about:blank" that exists
// only to run the downloads the pages ask for without a tab. Made on the first download of its
// pair, it takes later ones while it lives, closes when nothing is left and is made again when
// downloads were queued while it closed. Its files go, without a dialog, into the context's
// Downloads folder under a safe name that replaces nothing. Its page may start no download itself.
namespace merivane::browser::downloads::background {

// The hidden browsers of `registry` over the tab service's engine, request contexts and
// environment. They hold the registry: it keeps them until its hidden browsers are set again.
HiddenDownloadBrowsers make_background_browsers(std::shared_ptr<DownloadRegistry> registry,
                                                std::weak_ptr<TabService> service);

} // namespace merivane::browser::downloads::background
