/*
 * Keeps the rules for browser profiles: a valid name, unique per owner, and a default profile for
 * each owner who needs one. The mutations read the current owner first, then check the id and
 * name, and write only after those checks pass. Helpers return failures that end the calling
 * mutation at once, and nothing here undoes earlier statements, so that is left to the caller's
 * transaction. An absent owner is bound as SQL null, which is why the statements compare owners
 * with IS NOT DISTINCT FROM.
 */
#include "plugins/db/mutations/profiles.hpp"

#include <fmt/format.h>

#include "plugins/db/migrations/migration_runner.hpp"
#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

constexpr std::string_view kDuplicateName = "cef_profile.duplicate_name";
constexpr std::size_t kNameSuffixMaxChars = 29;

// A plain "=" would never match a null owner, so anonymous profiles would seem to have no name
// clashes. With a null $3 the last condition holds for every row that has an id, so no profile is
// left out.
constexpr std::string_view kNameTaken =
    "SELECT EXISTS (SELECT 1 FROM cef_profile WHERE deleted = false AND user_id IS NOT DISTINCT FROM $1::uuid "
    "AND lower(name) = lower($2) AND id IS DISTINCT FROM $3::uuid) AS exists";
constexpr std::string_view kProfileOwner =
    "SELECT user_id::text AS user_id FROM cef_profile WHERE id = $1::uuid AND deleted = false";
// The second argument of current_setting makes an undefined setting give null instead of an error;
// nullif treats an empty setting the same way, and both end as 'Default'.
constexpr std::string_view kDefaultName =
    "SELECT coalesce(nullif(current_setting($1, true), ''), 'Default') AS name";
constexpr std::string_view kFindDefault =
    "SELECT id::text AS id FROM cef_profile WHERE deleted = false AND is_default "
    "AND user_id IS NOT DISTINCT FROM $1::uuid LIMIT 1";
// If several live profiles match the name, the oldest is promoted, with the id settling equal
// creation times. No match updates nothing and returns no row.
constexpr std::string_view kPromoteDefault =
    "UPDATE cef_profile SET is_default = true WHERE id = (SELECT id FROM cef_profile WHERE deleted = false "
    "AND user_id IS NOT DISTINCT FROM $1::uuid AND lower(name) = lower($2) ORDER BY created_at, id LIMIT 1) "
    "RETURNING id::text AS id";
constexpr std::string_view kCreateDefault =
    "INSERT INTO cef_profile (name, is_default, user_id) VALUES ($1, true, $2::uuid) RETURNING id::text AS id";

// Empty, then not a UUID in an accepted text form; the text itself is kept for the statements.
Result<> check_profile_id(const std::string& id, std::string_view key) {
    TRY(require_non_empty(id, key));
    // Parsing here gives a readable error before the text reaches a ::uuid cast, where a bad value
    // would make the statement itself fail.
    if (!wire::Uuid::parse(id)) return fail(fmt::format("cef_profile.invalid_id: invalid {}", key));
    return {};
}

// Runs a query for one optional text and keeps two outcomes apart: a failed query becomes an error
// wrapped with `failure`, while an empty optional is passed on for the caller to interpret.
Result<std::optional<std::string>> optional_text_step(DbSqlExecutor& tx, std::string_view sql,
                                                      const std::vector<Json>& params, std::string_view failure) {
    auto text = tx.db_query_optional_text(sql, params);
    if (!text) return fail(Error::wrap(std::string(failure), std::move(text).error()));
    return std::move(*text);
}

} // namespace

Result<std::string> cef_profile_validate_name(std::string_view name) {
    const std::string_view trimmed = trim_unicode_whitespace(name);
    // Length is counted after trimming, so 30 characters with spaces around them pass, while a
    // name of spaces alone fails as empty.
    if (trimmed.empty() || char_count(trimmed) > kCefProfileNameMaxChars)
        return fail(fmt::format("cef_profile.invalid_name: name must contain 1..={} characters", kCefProfileNameMaxChars));
    return std::string(trimmed);
}

// Compares `name` as given, without trimming, so callers pass a validated name. "Work" and "work"
// clash for one owner but not between two owners.
Result<bool> cef_profile_name_taken(DbSqlExecutor& tx, const std::optional<std::string>& owner,
                                    const std::string& name, const std::optional<std::string>& except) {
    return db_query_flag(tx, kNameTaken, {nullable_text(owner), name, nullable_text(except)});
}

Result<std::string> cef_profile_check_owner(DbSqlExecutor& tx, const std::string& profile_id,
                                            const std::optional<std::string>& owner) {
    TRY(check_profile_id(profile_id, "cefProfileId"));
    auto row = tx.db_query_optional_row(kProfileOwner, {profile_id});
    if (!row) return fail(Error::wrap("failed to read CEF profile owner", std::move(row).error()));
    if (!*row) return fail("cef_profile.not_found");
    const auto it = (*row)->find("user_id");
    // A null user_id is no string in the row, which marks the profile as belonging to the
    // anonymous workspace.
    const bool owned_by_nobody = it == (*row)->end() || !it->is_string();
    // An unowned profile matches only an absent owner, and an owned one only the same UUID text. A
    // signed-in user therefore gets owner_mismatch for an anonymous profile, and the reverse.
    const bool matches = owned_by_nobody ? !owner.has_value() : owner && *owner == it->get<std::string>();
    if (!matches) return fail("cef_profile.owner_mismatch");
    return profile_id;
}

// Tries three steps in order and stops at the first that yields an id: find the default, promote a
// profile by name, create one. Callers should expect it to write, since the last two steps change
// the table.
Result<std::string> cef_profile_ensure_default(DbSqlExecutor& tx, const std::optional<std::string>& owner) {
    constexpr std::string_view kFindFailed = "failed to find default CEF profile";
    const auto name = TRY(optional_text_step(tx, kDefaultName, {kDefaultProfileNameSetting}, kFindFailed))
                          .value_or("Default");
    if (auto found = TRY(optional_text_step(tx, kFindDefault, {nullable_text(owner)}, kFindFailed))) return *found;
    // Promotion comes before creation because a live profile may already bear the default name;
    // inserting at once would give the owner two profiles of that name.
    if (auto promoted = TRY(optional_text_step(tx, kPromoteDefault, {nullable_text(owner), name},
                                               "failed to promote default CEF profile")))
        return *promoted;
    auto created = TRY(optional_text_step(tx, kCreateDefault, {name, nullable_text(owner)},
                                          "failed to create default CEF profile"));
    // The INSERT returns the new id, so an empty result here counts as a failure, unlike in the
    // two steps above.
    if (!created) return fail("failed to return created default CEF profile");
    return *created;
}

Result<std::string> cef_profile_resolve_name_conflict(DbSqlExecutor& tx, const std::string& user_id,
                                                      std::string_view name) {
    const std::string trimmed = TRY(cef_profile_validate_name(name));
    const std::optional<std::string> owner = user_id;
    if (!TRY(cef_profile_name_taken(tx, owner, trimmed, std::nullopt))) return trimmed;
    // Numbering starts at 2, as the plain name counts as the first. If "Work" and "Work (2)" are
    // taken, the third query finds "Work (3)" free.
    for (unsigned long long n = 2;; ++n) {
        const std::string suffix = fmt::format(" ({})", n);
        if (suffix.size() > kNameSuffixMaxChars) return fail("cef_profile.name_conflict");
        // The suffix is ASCII, so its byte size is also its character count. For a 30-character
        // name and " (2)", the name is cut to 26 characters and the candidate stays within 30.
        const std::string cut = truncate_to_chars(trimmed, kCefProfileNameMaxChars - suffix.size());
        // The cut can end just after a space inside the name; trimming again avoids two spaces
        // before the number.
        const std::string candidate = std::string(trim_unicode_whitespace(cut)) + suffix;
        if (!TRY(cef_profile_name_taken(tx, owner, candidate, std::nullopt))) return candidate;
    }
}

Result<> cef_profile_create(DbSqlExecutor& tx, const types::args::CefProfileCreateArgs& args) {
    const auto owner = TRY(query_current_owner(tx));
    TRY(check_profile_id(args.id, "id"));
    const std::string name = TRY(cef_profile_validate_name(args.name));
    // The name is checked before the insert so that a clash is reported by its own error code.
    if (TRY(cef_profile_name_taken(tx, owner, name, std::nullopt))) return fail(std::string(kDuplicateName));
    return db_execute_mutation_sql(tx, "INSERT INTO cef_profile (id, name, user_id) VALUES ($1::uuid, $2, $3::uuid)",
                                   {args.id, name, nullable_text(owner)});
}

Result<> cef_profile_update(DbSqlExecutor& tx, const types::args::CefProfileUpdateArgs& args) {
    const auto owner = TRY(query_current_owner(tx));
    TRY(cef_profile_check_owner(tx, args.id, owner));
    const std::string name = TRY(cef_profile_validate_name(args.name));
    // Passing the profile's own id as the exception lets it keep its name or change only the
    // letter case, as from "work" to "Work".
    if (TRY(cef_profile_name_taken(tx, owner, name, args.id))) return fail(std::string(kDuplicateName));
    return db_execute_mutation_sql(tx, "UPDATE cef_profile SET name = $2 WHERE id = $1::uuid AND deleted = false",
                                   {args.id, name});
}

Result<> cef_profile_set_default(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    const auto owner = TRY(query_current_owner(tx));
    TRY(cef_profile_check_owner(tx, args.id, owner));
    // Clearing first: at most one live default per owner holds at every statement.
    TRY(db_execute_mutation_sql(tx,
                                "UPDATE cef_profile SET is_default = false WHERE user_id IS NOT DISTINCT FROM $1::uuid "
                                "AND deleted = false AND is_default AND id <> $2::uuid",
                                {nullable_text(owner), args.id}));
    // NOT is_default leaves the row untouched when the profile is already the default.
    return db_execute_mutation_sql(tx,
                                   "UPDATE cef_profile SET is_default = true WHERE user_id IS NOT DISTINCT FROM $1::uuid "
                                   "AND deleted = false AND id = $2::uuid AND NOT is_default",
                                   {nullable_text(owner), args.id});
}

// Checks ownership, refuses the default profile, then moves the owner's contexts to the default
// and deletes the row. The checks come first so that a refused removal writes nothing.
Result<> remove_cef_profile_mutation(DbSqlExecutor& tx, const std::string& profile_id) {
    const auto owner = TRY(query_current_owner(tx));
    TRY(cef_profile_check_owner(tx, profile_id, owner));
    if (TRY(db_query_flag(tx,
                          "SELECT EXISTS (SELECT 1 FROM cef_profile WHERE id = $1::uuid AND deleted = false "
                          "AND is_default) AS exists",
                          {profile_id})))
        return fail("cef_profile.default_cannot_be_removed");
    // When the owner has no default yet, this promotes or creates one, so a removal can also
    // change or add another profile row.
    const std::string fallback = TRY(cef_profile_ensure_default(tx, owner));
    // Every context of the owner that used the profile, deleted ones included, moves to the default.
    TRY(db_execute_mutation_sql(tx,
                                "UPDATE context SET cef_profile_id = $2::uuid WHERE cef_profile_id = $1::uuid "
                                "AND user_id IS NOT DISTINCT FROM $3::uuid",
                                {profile_id, fallback, nullable_text(owner)}));
    // Repeats the live and owner conditions of the earlier check, so the statement by itself
    // cannot reach another owner's profile.
    return db_execute_mutation_sql(tx,
                                   "DELETE FROM cef_profile WHERE id = $1::uuid AND deleted = false "
                                   "AND user_id IS NOT DISTINCT FROM $2::uuid",
                                   {profile_id, nullable_text(owner)});
}

} // namespace merivane::db
