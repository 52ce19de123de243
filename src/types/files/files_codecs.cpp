#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "types/files/files_records.hpp"
#include "types/files/icon_cache_records.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the file area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::ReplaceMovePathStatus, types::TargetType, types::Icon,
                          types::TreeFolderMetadata, types::FileMetadata, types::FilesMetadata,
                          types::CopyJobUpdate, types::ReplaceMovePathResult, types::LinkTargetResult,
                          types::args::CopyJobRequest, types::args::ReplaceMovePathRequest,
                          types::events::Disk, types::events::DiskList)
MERIVANE_WIRE_INSTANTIATE(types::CopyJobStatus)
MERIVANE_WIRE_INSTANTIATE(types::IconEntryStatus, types::IconManifestError, types::IconManifestEntry,
                          types::IconManifest)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::FilesEventTypes)
