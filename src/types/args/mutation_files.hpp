#pragma once

#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/args/mutation_fields.hpp"
#include "types/shared_enums.hpp"

// Arguments of the file browser's mutations: navigation position, folder links, trash entries and
// sort preferences. Every record refuses keys it does not know; every field but
// `context_link_id` is required in both forms.
namespace merivane::types::args {

struct FileBrowserNavigationUpsertArgs {
    std::string context_id;
    FileBrowserOsRootKind os_root_kind = FileBrowserOsRootKind::Home;
    std::string os_path;
    FileBrowserContextRootKind context_root_kind = FileBrowserContextRootKind::Context;
    std::string context_path;
    std::optional<std::string> context_link_id;
};

struct FileBrowserLinkCreateArgs {
    std::string id;
    std::string context_id;
    FileBrowserOsRootKind target_root_kind = FileBrowserOsRootKind::Home;
    std::string target_path;
    std::string display_name;
};

struct FileBrowserRenameLinkArgs {
    std::string id;
    std::string context_id;
    std::string display_name;
};

struct FileBrowserUpdateLinkTargetArgs {
    std::string id;
    std::string context_id;
    FileBrowserOsRootKind target_root_kind = FileBrowserOsRootKind::Home;
    std::string target_path;
};

// A folder link or a trash entry, as the mutation's name says.
struct FileBrowserEntityMutationArgs {
    std::string id;
    std::string context_id;
};

struct FileBrowserTrashBeginMoveArgs {
    std::string id;
    std::string context_id;
    std::string trash_name;
    std::string original_relative_path;
};

struct FileBrowserTrashRenameArgs {
    std::string id;
    std::string context_id;
    std::string expected_trash_name;
    std::string trash_name;
};

struct FileBrowserTrashRemoveArgs {
    std::string id;
    std::string context_id;
    FileBrowserTrashState expected_state = FileBrowserTrashState::Moving;
};

struct FileBrowserSortPreferenceUpsertArgs {
    std::string folder_key;
    FileBrowserSortColumn column = FileBrowserSortColumn::Name;
    FileBrowserSortDirection direction = FileBrowserSortDirection::Asc;
};

struct FileBrowserSortPreferenceRemoveArgs {
    std::string folder_key;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::FileBrowserNavigationUpsertArgs) {
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("context_id", &T::context_id),
        required("os_root_kind", &T::os_root_kind),
        required("os_path", &T::os_path),
        required("context_root_kind", &T::context_root_kind),
        required("context_path", &T::context_path),
        optional("context_link_id", &T::context_link_id));
};

MERIVANE_DESCRIBE(types::args::FileBrowserLinkCreateArgs) {
    static constexpr int line = 98;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("target_root_kind", &T::target_root_kind),
        required("target_path", &T::target_path),
        required("display_name", &T::display_name));
};

MERIVANE_DESCRIBE(types::args::FileBrowserRenameLinkArgs) {
    static constexpr int line = 110;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("display_name", &T::display_name));
};

MERIVANE_DESCRIBE(types::args::FileBrowserUpdateLinkTargetArgs) {
    static constexpr int line = 120;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("target_root_kind", &T::target_root_kind),
        required("target_path", &T::target_path));
};

MERIVANE_DESCRIBE(types::args::FileBrowserEntityMutationArgs) {
    static constexpr int line = 131;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), required("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::args::FileBrowserTrashBeginMoveArgs) {
    static constexpr int line = 138;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("trash_name", &T::trash_name),
        required("original_relative_path", &T::original_relative_path));
};

MERIVANE_DESCRIBE(types::args::FileBrowserTrashRenameArgs) {
    static constexpr int line = 149;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("expected_trash_name", &T::expected_trash_name),
        required("trash_name", &T::trash_name));
};

MERIVANE_DESCRIBE(types::args::FileBrowserTrashRemoveArgs) {
    static constexpr int line = 160;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("expected_state", &T::expected_state));
};

MERIVANE_DESCRIBE(types::args::FileBrowserSortPreferenceUpsertArgs) {
    static constexpr int line = 170;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("folder_key", &T::folder_key),
        required("column", &T::column),
        required("direction", &T::direction));
};

MERIVANE_DESCRIBE(types::args::FileBrowserSortPreferenceRemoveArgs) {
    static constexpr int line = 180;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("folder_key", &T::folder_key));
};

} // namespace merivane::wire
