#include "analytics/events.hpp"

#include "support/json/wire.hpp"
#include "support/json/codec_instances.hpp"

// The last tutorial, surface, file, search, notification, window and menu event records,
// instantiated once.
namespace merivane::wire {
using namespace analytics;
MERIVANE_WIRE_INSTANTIATE(TutorialLinkOpened, TutorialToggled, TutorialProgressSnapshot, SurfaceOpened,
                          MessengerSelected, FileBrowserOsOpened, FileAddedToContext,
                          FolderLinksAddedToContext, FileOpened, FileBrowserFolderOpened, FileDownloaded,
                          DownloadsToFileBrowser, SearchOpened, ContextSearchResultOpened,
                          MainSearchContextOpened, NotificationShown, NotificationClicked, WindowModeChanged,
                          MainMenuItemOpened, PasswordEntryChanged)
} // namespace merivane::wire
