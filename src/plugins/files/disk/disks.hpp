#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "types/files/files_events.hpp"

namespace merivane::files {

// Where the disk listing reads the system: the mount table text and the folders that name
// labels and removable devices. Tests point these at fixtures.
struct DiskProbe {
    std::string mountinfo_text;
    std::string by_label_dir = "/dev/disk/by-label";
    std::string sys_block_dir = "/sys/class/block";
    // Resolves a device path to its real node (symlinks of /dev/disk/... and /dev/mapper).
    using Resolve = std::function<std::string(const std::string&)>;
    Resolve resolve_device;
};

// The probe of this machine: /proc/self/mountinfo read now.
DiskProbe system_disk_probe();

// The mounted block-device volumes: mount path, label ("" when none), removable. Sorted by
// mount path, then name, as UTF-8 bytes; texts that are not valid UTF-8 are skipped with a
// warning. One entry per mount path.
types::events::DiskList get_disks_internal(const DiskProbe& probe);
types::events::DiskList get_disks();

// Logged when a changed list has no application to go to.
inline constexpr std::string_view kDiskNoAppHandle = "[emit_disk_if_needed] APP_HANDLE not initialized";

// Remembers the list last sent and emits only a different one: state of the application,
// managed by the files area's install. Thread-safe.
class DiskChangeNotifier {
public:
    // The emitter of "disk-change-event"; none while the application handle is not set.
    using Emitter = std::function<Result<>(const types::events::DiskList&)>;

    // Stores the list when it differs from the stored one, then emits it. Returns whether it differed.
    bool emit_if_needed(const types::events::DiskList& disks, const Emitter& emit);

private:
    std::mutex mutex_;
    std::optional<types::events::DiskList> last_;
};

} // namespace merivane::files
