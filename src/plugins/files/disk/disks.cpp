/*
 * Builds a sorted list of mounted block-device volumes from the mount table, the by-label links
 * and sysfs, and passes a list on only when it differs from the last one. All system input comes
 * through a DiskProbe, so the listing itself depends on nothing but the probe and the paths it
 * names.
 */
#include "plugins/files/disk/disks.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "plugins/files/disk/mountinfo.hpp"
#include "plugins/files/text_case.hpp"
#include "support/log.hpp"

namespace merivane::files {
namespace {

// A path that cannot be resolved is returned as it came. realpath allocates its result, which has
// to be released with free.
std::string real_device(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string read_small_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool removable(const DiskProbe& probe, const std::string& device_name) {
    auto base = probe.sys_block_dir + "/" + device_name;
    // A partition such as sdb1 has no removable file of its own. Its sysfs entry is a link into
    // the folder of the whole disk, so the parent step reaches the file of sdb. The first file
    // that exists decides.
    for (auto candidate : {base + "/removable", base + "/../removable"}) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        return read_small_file(candidate).starts_with('1');
    }
    return false;
}

std::string label_of(const DiskProbe& probe, const std::string& device, const DiskProbe::Resolve& resolve) {
    std::error_code ec;
    // Each entry is a link named after a label, so the label is found by resolving links until one
    // gives the device. A missing folder or no match gives an empty label.
    for (std::filesystem::directory_iterator it(probe.by_label_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (resolve(it->path().string()) == device) return unescape_mount_text(it->path().filename().string());
    }
    return {};
}

} // namespace

DiskProbe system_disk_probe() {
    DiskProbe probe;
    probe.mountinfo_text = read_small_file("/proc/self/mountinfo");
    return probe;
}

types::events::DiskList get_disks_internal(const DiskProbe& probe) {
    DiskProbe::Resolve resolve = probe.resolve_device ? probe.resolve_device : DiskProbe::Resolve(real_device);
    types::events::DiskList list;
    std::set<std::string> seen;
    for (const auto& mount : parse_mountinfo(probe.mountinfo_text)) {
        // Leaves out mounts with no device node as their source, such as proc and tmpfs.
        if (!mount.source.starts_with("/dev/")) continue;
        if (!valid_utf8(mount.mount_point)) {
            log::warn("[get_disks_internal] skipped disk with non-utf8 mount path: {}", lossy_utf8(mount.mount_point));
            continue;
        }
        // The first entry for a mount path claims it, even when that entry is skipped below for
        // its name.
        if (!seen.insert(mount.mount_point).second) continue;
        // Labels and sysfs are looked up by the real node: a /dev/mapper link may resolve to
        // /dev/dm-0, which gives the device name dm-0.
        auto device = resolve(mount.source);
        auto name = label_of(probe, device, resolve);
        if (!valid_utf8(name)) {
            log::warn("[get_disks_internal] skipped disk with non-utf8 name: {}", lossy_utf8(name));
            continue;
        }
        auto device_name = std::filesystem::path(device).filename().string();
        list.disks.push_back({mount.mount_point, std::move(name), removable(probe, device_name)});
    }
    // The notifier compares lists position by position, so without a fixed order a reshuffled
    // mount table would count as a change.
    std::stable_sort(list.disks.begin(), list.disks.end(), [](const auto& a, const auto& b) {
        if (a.mount_path != b.mount_path) return a.mount_path < b.mount_path;
        return a.name < b.name;
    });
    return list;
}

types::events::DiskList get_disks() { return get_disks_internal(system_disk_probe()); }

bool DiskChangeNotifier::emit_if_needed(const types::events::DiskList& disks, const Emitter& emit) {
    auto same = [](const types::events::DiskList& a, const types::events::DiskList& b) {
        if (a.disks.size() != b.disks.size()) return false;
        for (std::size_t i = 0; i < a.disks.size(); ++i) {
            const auto &x = a.disks[i], &y = b.disks[i];
            if (x.is_removable != y.is_removable || x.mount_path != y.mount_path || x.name != y.name) return false;
        }
        return true;
    };
    {
        std::lock_guard lock(mutex_);
        // Nothing is stored before the first call, so the first list counts as different even when
        // it is empty.
        if (last_ && same(*last_, disks)) return false;
        // Stored before it is emitted, so the return value tells of a change and not of a
        // delivery. The lock ends with this block, and the emitter runs without holding it.
        last_ = disks;
    }
    if (!emit) {
        log::error("{}", kDiskNoAppHandle);
        return true;
    }
    if (auto sent = emit(disks); !sent) log::error("[emit_disk_if_needed] emit failed: {}", sent.error());
    return true;
}

} // namespace merivane::files
