#include "analytics/events.hpp"

#include "support/json/wire.hpp"
#include "support/json/codec_instances.hpp"

// The enums of the surface, file, search, notification, window and menu event records,
// instantiated once.
namespace merivane::wire {
using namespace analytics;
MERIVANE_WIRE_INSTANTIATE(Surface, SurfaceSource, FileOpenKind, FileBrowserFolder, SearchPlace, ContextSearchResultKind,
                          MainSearchTarget, MainSearchFocusKind, AnalyticsNotificationKind, NotificationShownSurface,
                          NotificationClickTarget, WindowMode, WindowModeSource, MainMenuItem, PasswordsMenuItem,
                          PasswordChangeKind)
} // namespace merivane::wire
