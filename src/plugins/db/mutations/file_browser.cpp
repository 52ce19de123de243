/*
 * Stores a context's file browser state: links to device folders, the navigation position, trash
 * entries and sort preferences. Handlers validate their arguments and look up the context in the
 * owner's scope before they write, and statements on links and trash entries also match the
 * context id, so an id from another context finds nothing. Trash entries move from 'moving' to
 * 'trashed' and are then deleted. Those later steps put the expected state or name into the
 * statement itself and tell from its returned row whether it took effect.
 */
#include "plugins/db/mutations/file_browser.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/path_row_checks.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

using types::FileBrowserOsRootKind;

constexpr std::size_t kDisplayNameMaxChars = 255;
// Shared by the three refusals in parse_folder_key that cannot recognise the kind of key.
constexpr std::string_view kFolderKeyUnnamed = "folderKey must identify an OS or context folder";

// The empty test comes first so that a blank id is reported by its field name and does not reach
// the uuid lookup.
Result<> browser_require_context(DbSqlExecutor& tx, const std::string& context_id) {
    TRY(require_non_empty(context_id, "contextId"));
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

// Matches both ids, so a link that belongs to another context counts as absent.
Result<bool> file_browser_link_exists(DbSqlExecutor& tx, const std::string& link_id, const std::string& context_id) {
    return db_query_flag(
        tx, "SELECT EXISTS (SELECT 1 FROM file_browser_link WHERE id = $1::uuid AND context_id = $2::uuid) AS exists",
        {link_id, context_id});
}

// For operations that need the link to be there. file_browser_link_remove uses the plain lookup
// instead, because a link already gone is success for it.
Result<> require_link(DbSqlExecutor& tx, const std::string& link_id, const std::string& context_id) {
    if (!TRY(file_browser_link_exists(tx, link_id, context_id)))
        return fail(fmt::format("fileBrowser link {} is missing in context {}", link_id, context_id));
    return {};
}

// The root kind decides how the path is read: Absolute needs a full device path, and the other
// kinds take a path relative to their root.
Result<> check_device_path(FileBrowserOsRootKind kind, std::string_view path, std::string_view field) {
    if (kind == FileBrowserOsRootKind::Absolute) return check_absolute_device_path(path, field);
    return validate_portable_relative_path(path, field, true);
}

Result<> check_single_component(std::string_view text, std::string_view field) {
    TRY(validate_portable_relative_path(text, field, false));
    // Refuses a slash even where the text is a valid relative path: "docs/notes.txt" fails, while
    // "notes.txt" passes this test.
    if (text.find('/') != std::string_view::npos)
        return fail(fmt::format("{} must contain exactly one path component", field));
    return {};
}

Result<> check_display_name(std::string_view name) {
    // Trimming serves only the blank test; the name is stored with its surrounding whitespace.
    if (trim_unicode_whitespace(name).empty()) return fail("displayName must not be blank");
    // A name of exactly 255 characters is accepted and one of 256 is refused.
    if (char_count(name) > kDisplayNameMaxChars)
        return fail(fmt::format("displayName must not exceed {} characters", kDisplayNameMaxChars));
    return {};
}

// Gives none when the context has no such entry. Callers use it after a conditional statement hit
// no row, to find out why.
Result<std::optional<std::string>> trash_state(DbSqlExecutor& tx, const std::string& id, const std::string& context_id) {
    return db_query_string_value(
        tx, "SELECT state::text AS state FROM file_browser_trash_entry WHERE id = $1::uuid AND context_id = $2::uuid",
        {id, context_id});
}

// Runs a changing statement that ends in RETURNING. A value means a row was changed, none means
// the WHERE clause matched nothing; db_execute_mutation_sql would not hand back that difference.
Result<std::optional<std::string>> returned_text(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params) {
    return db_query_string_value(tx, sql, params);
}

} // namespace

Result<> check_absolute_device_path(std::string_view text, std::string_view field) {
    // The empty test must stay first, since front() on an empty view is undefined. A NUL character
    // is refused because C file functions would take it as the end of the path.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos)
        return fail(fmt::format("{} must be an absolute path", field));
    return {};
}

// Extracts the context id a folder key refers to, or none for an "os:" key. In "context:<id>/docs"
// the id is the part between the prefix and the first separator; the rest of the key is not
// examined.
Result<FolderKey> parse_folder_key(std::string_view key) {
    TRY(require_non_empty(key, "folderKey"));
    // Three characters is the length of "os:", the shortest key accepted.
    if (key.size() < 3) return fail(std::string(kFolderKeyUnnamed));
    if (key.starts_with("os:")) return FolderKey{};
    constexpr std::string_view kContextPrefix = "context:";
    if (!key.starts_with(kContextPrefix)) return fail(std::string(kFolderKeyUnnamed));
    const std::string_view rest = key.substr(kContextPrefix.size());
    // Without a separator find_first_of gives npos and substr takes the whole rest, so a key for
    // the context's root folder works as well. "context:/docs" leaves an empty id and is refused
    // next.
    const std::string_view id = rest.substr(0, rest.find_first_of("/\\"));
    if (id.empty()) return fail(std::string(kFolderKeyUnnamed));
    const auto parsed = wire::Uuid::parse(id);
    if (!parsed) return fail("folderKey must contain a valid context id");
    // Comparing with the rewritten id admits a single spelling per context. The key text is the
    // conflict key of the preference table, so a second spelling, say in upper case, would create
    // a second row for the same folder.
    if (parsed->to_string() != id) return fail("folderKey must contain a canonical context id");
    // Copies the id out of the view, so the result does not depend on the caller's key text
    // staying alive.
    return FolderKey{std::string(id)};
}

Result<> file_browser_link_create(DbSqlExecutor& tx, const types::args::FileBrowserLinkCreateArgs& args) {
    TRY(browser_require_context(tx, args.context_id));
    TRY(require_non_empty(args.id, "id"));
    TRY(check_device_path(args.target_root_kind, args.target_path, "targetPath"));
    TRY(check_display_name(args.display_name));
    // enum_text supplies the wire text, which the cast turns into the database enum; the two sets
    // of names have to stay the same.
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO file_browser_link (id, context_id, target_root_kind, target_path, display_name) "
                                   "VALUES ($1::uuid, $2::uuid, $3::file_browser_os_root_kind, $4, $5)",
                                   {args.id, args.context_id, enum_text(args.target_root_kind), args.target_path,
                                    args.display_name});
}

Result<> file_browser_link_rename(DbSqlExecutor& tx, const types::args::FileBrowserRenameLinkArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    // Makes renaming an absent link an error, where the UPDATE alone would simply match no row.
    TRY(require_link(tx, args.id, args.context_id));
    TRY(check_display_name(args.display_name));
    return db_execute_mutation_sql(
        tx, "UPDATE file_browser_link SET display_name = $3 WHERE id = $1::uuid AND context_id = $2::uuid",
        {args.id, args.context_id, args.display_name});
}

Result<> file_browser_link_update_target(DbSqlExecutor& tx, const types::args::FileBrowserUpdateLinkTargetArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    TRY(require_link(tx, args.id, args.context_id));
    TRY(check_device_path(args.target_root_kind, args.target_path, "targetPath"));
    // Kind and path are written together because the kind determines how the path is read;
    // changing one alone could leave a pair that check_device_path refuses.
    return db_execute_mutation_sql(tx,
                                   "UPDATE file_browser_link SET target_root_kind = $3::file_browser_os_root_kind, "
                                   "target_path = $4 WHERE id = $1::uuid AND context_id = $2::uuid",
                                   {args.id, args.context_id, enum_text(args.target_root_kind), args.target_path});
}

Result<> file_browser_link_remove(DbSqlExecutor& tx, const types::args::FileBrowserEntityMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    // A link that is already gone is success, so a removal can be repeated.
    if (!TRY(file_browser_link_exists(tx, args.id, args.context_id))) return {};
    // The navigation's reference is ON DELETE RESTRICT: send a browser standing in the link home first.
    TRY(db_execute_mutation_sql(tx,
                                "UPDATE file_browser_navigation SET context_root_kind = 'context', context_path = '', "
                                "context_link_id = NULL WHERE id = $1::uuid AND context_link_id = $2::uuid",
                                {args.context_id, args.id}));
    return db_execute_mutation_sql(tx, "DELETE FROM file_browser_link WHERE id = $1::uuid AND context_id = $2::uuid",
                                   {args.id, args.context_id});
}

// The navigation row's id is the context id itself, which gives each context at most one stored
// position.
Result<> file_browser_navigation_upsert(DbSqlExecutor& tx, const types::args::FileBrowserNavigationUpsertArgs& args) {
    TRY(browser_require_context(tx, args.context_id));
    TRY(check_device_path(args.os_root_kind, args.os_path, "osPath"));
    TRY(validate_portable_relative_path(args.context_path, "contextPath", true));
    const bool in_link = args.context_root_kind == types::FileBrowserContextRootKind::Link;
    // Both sides are yes-or-no values that must agree. A link root without a link id is refused,
    // and so is a link id sent with another root kind.
    if (in_link != args.context_link_id.has_value())
        return fail("contextRootKind and contextLinkId must describe the same navigation root");
    if (in_link) {
        TRY(require_non_empty(*args.context_link_id, "contextLinkId"));
        // The link must belong to this same context, not merely exist.
        TRY(require_link(tx, *args.context_link_id, args.context_id));
    }
    // On conflict every column is replaced. Going back from a link to the context root therefore
    // writes NULL to context_link_id and releases the old link.
    return db_execute_mutation_sql(
        tx,
        "INSERT INTO file_browser_navigation (id, os_root_kind, os_path, context_root_kind, context_path, context_link_id) "
        "VALUES ($1::uuid, $2::file_browser_os_root_kind, $3, $4::file_browser_context_root_kind, $5, $6::uuid) "
        "ON CONFLICT (id) DO UPDATE SET os_root_kind = excluded.os_root_kind, os_path = excluded.os_path, "
        "context_root_kind = excluded.context_root_kind, context_path = excluded.context_path, "
        "context_link_id = excluded.context_link_id",
        {args.context_id, enum_text(args.os_root_kind), args.os_path, enum_text(args.context_root_kind),
         args.context_path, nullable_text(args.context_link_id)});
}

// Removes the row instead of writing default values; the next upsert inserts it again.
Result<> file_browser_navigation_reset(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args) {
    TRY(browser_require_context(tx, args.context_id));
    return db_execute_mutation_sql(tx, "DELETE FROM file_browser_navigation WHERE id = $1::uuid", {args.context_id});
}

// First step of a trash move: the entry starts as 'moving', the one state from which
// file_browser_trash_mark_trashed can advance it.
Result<> file_browser_trash_begin_move(DbSqlExecutor& tx, const types::args::FileBrowserTrashBeginMoveArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    // The trash name has to be a single component, while the original path below may contain
    // folders.
    TRY(check_single_component(args.trash_name, "trashName"));
    TRY(validate_portable_relative_path(args.original_relative_path, "originalRelativePath", false));
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO file_browser_trash_entry (id, context_id, trash_name, original_relative_path, "
                                   "state) VALUES ($1::uuid, $2::uuid, $3, $4, 'moving')",
                                   {args.id, args.context_id, args.trash_name, args.original_relative_path});
}

Result<> file_browser_trash_mark_trashed(DbSqlExecutor& tx, const types::args::FileBrowserEntityMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    // The state test is inside the UPDATE, so only an entry that is still 'moving' advances,
    // without a separate read beforehand.
    const auto marked = TRY(returned_text(tx,
                                          "UPDATE file_browser_trash_entry SET state = 'trashed' WHERE id = $1::uuid "
                                          "AND context_id = $2::uuid AND state = 'moving' RETURNING state::text AS state",
                                          {args.id, args.context_id}));
    if (marked == "trashed") return {};
    // Nothing was updated, so the current state is read to separate a missing entry, a repeated
    // call and a real conflict.
    const auto state = TRY(trash_state(tx, args.id, args.context_id));
    if (!state) return fail(fmt::format("fileBrowser trash entry {} is missing", args.id));
    // Already marked by an earlier call, so repeating the step succeeds.
    if (*state == "trashed") return {};
    return fail(fmt::format("fileBrowser trash entry {} has state {}, expected moving", args.id, *state));
}

Result<> file_browser_trash_rename(DbSqlExecutor& tx, const types::args::FileBrowserTrashRenameArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    TRY(check_single_component(args.expected_trash_name, "expectedTrashName"));
    TRY(check_single_component(args.trash_name, "trashName"));
    // IN ($3, $4) accepts the old name and also the new one, which makes a retry succeed. Renaming
    // "a" to "b" works while the row says "a" or already "b", but fails if it says "c". A missing
    // entry gives the same error as a changed name.
    if (!TRY(returned_text(tx,
                           "UPDATE file_browser_trash_entry SET trash_name = $4 WHERE id = $1::uuid AND context_id = $2::uuid "
                           "AND trash_name IN ($3, $4) RETURNING id::text AS id",
                           {args.id, args.context_id, args.expected_trash_name, args.trash_name})))
        return fail(fmt::format("fileBrowser trash entry {} no longer matches expected name {}", args.id,
                                args.expected_trash_name));
    return {};
}

Result<> file_browser_trash_remove(DbSqlExecutor& tx, const types::args::FileBrowserTrashRemoveArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(browser_require_context(tx, args.context_id));
    const std::string& expected = enum_text(args.expected_state);
    // Deletes only in the state the caller expects, so an entry that has moved on in the meantime
    // is kept.
    if (TRY(returned_text(tx,
                          "DELETE FROM file_browser_trash_entry WHERE id = $1::uuid AND context_id = $2::uuid "
                          "AND state = $3::file_browser_trash_state RETURNING state::text AS state",
                          {args.id, args.context_id, expected})))
        return {};
    const auto state = TRY(trash_state(tx, args.id, args.context_id));
    // No entry left means the removal is already done, which is success.
    if (!state) return {};
    // Reached only with an entry in another state: expecting trashed while the row says moving
    // reports "has state moving, expected trashed".
    return fail(fmt::format("fileBrowser trash entry {} has state {}, expected {}", args.id, *state, expected));
}

Result<> file_browser_sort_preference_upsert(DbSqlExecutor& tx,
                                             const types::args::FileBrowserSortPreferenceUpsertArgs& args) {
    const FolderKey key = TRY(parse_folder_key(args.folder_key));
    // Keys starting with "os:" carry no context, so there is no ownership to look up.
    if (key.context_id) TRY(browser_require_context(tx, *key.context_id));
    // context_id is derived from the key, never sent separately, so the two columns agree; it is
    // NULL for device folders.
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO file_browser_sort_preference (folder_key, context_id, sort_column, "
                                   "sort_direction) VALUES ($1, $2::uuid, $3::file_browser_sort_column, "
                                   "$4::file_browser_sort_direction) ON CONFLICT (folder_key) DO UPDATE SET "
                                   "context_id = excluded.context_id, sort_column = excluded.sort_column, "
                                   "sort_direction = excluded.sort_direction",
                                   {args.folder_key, nullable_text(key.context_id), enum_text(args.column),
                                    enum_text(args.direction)});
}

Result<> file_browser_sort_preference_remove(DbSqlExecutor& tx,
                                             const types::args::FileBrowserSortPreferenceRemoveArgs& args) {
    // Parsed as strictly as on upsert, so a malformed key or one naming an unavailable context is
    // reported instead of quietly matching no row.
    const FolderKey key = TRY(parse_folder_key(args.folder_key));
    if (key.context_id) TRY(browser_require_context(tx, *key.context_id));
    return db_execute_mutation_sql(tx, "DELETE FROM file_browser_sort_preference WHERE folder_key = $1",
                                   {args.folder_key});
}

} // namespace merivane::db
