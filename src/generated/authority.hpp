#pragma once

#include "framework/acl.hpp"

namespace merivane::generated {

// The command names of the framework's plugins that pages may reach, by plugin name, as the
// access list grants them. Permission names that are not commands (the file-system plugin's
// "scope-*" entries) are left out.
framework::PermissionManifests build_acl_manifests();

// The manifests, then the resolved access list, in one record for the framework's one-shot
// permission set-up.
framework::AuthorityInput build_authority_input();

} // namespace merivane::generated
