/*
 * Defines the record that ties a state directory to one user, library and context, and describes
 * its fields for JSON. The struct serves both as the decoded file and as the expected value, and
 * the two are compared as a whole.
 */
#pragma once

#include <cstdint>
#include <string>

#include "support/json/wire.hpp"

namespace merivane::rclone::sync {

// The identity record of a bootstrapped root, the content of "root.json".
struct PersistedSyncRoot {
    std::uint8_t schema_version = 1;
    std::string kind;
    std::string owner_user_id;
    std::string library_id;
    std::string library_name;
    std::string root_key;
    std::string remote_root;
    std::string compare;
    // False by default, while the expected record sets true, so a record left at its defaults does
    // not match.
    bool bootstrapped = false;

    // Covers each member, so a new field becomes part of the compatibility check for files already
    // on disk.
    bool operator==(const PersistedSyncRoot&) const = default;
};

} // namespace merivane::rclone::sync

namespace merivane::wire {
MERIVANE_DESCRIBE(rclone::sync::PersistedSyncRoot) {
    static constexpr std::string_view module = "plugins::rclone::sync::root::sync_root_record";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("schema_version", &T::schema_version), required("kind", &T::kind),
        required("owner_user_id", &T::owner_user_id), required("library_id", &T::library_id),
        required("library_name", &T::library_name), required("root_key", &T::root_key),
        required("remote_root", &T::remote_root), required("compare", &T::compare),
        required("bootstrapped", &T::bootstrapped));
};
} // namespace merivane::wire
