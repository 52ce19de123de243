#include "plugins/db/mutations/account_claim.hpp"

#include <array>

#include <fmt/format.h>

#include "plugins/db/mutations/context_runtime.hpp"
#include "plugins/db/mutations/profiles.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "plugins/db/mutations/tutorial_consent.hpp"
#include "plugins/db/state/db_log.hpp"
#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

constexpr const char* kBypassSetting = "electric.bypass_triggers";

// The tables whose rows follow their context, in the order the claim marks them.
constexpr std::array<SqlName, 7> kContextOwnedTables = {
    "messenger_added_chat", "canvas_group", "canvas_app", "canvas_split", "canvas_note", "canvas_file", "usage_event",
};

Error wrapped_claim_error(std::string_view message, Error cause) { return Error::wrap(std::string(message), std::move(cause)); }

bool claim_row_flag(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

const std::string* claim_row_text(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// ---- profiles -----------------------------------------------------------------------------------

Result<> claim_anonymous_profiles(DbSqlExecutor& tx, const std::string& user) {
    bool user_has_default = TRY(db_query_flag(
        tx,
        "SELECT EXISTS (SELECT 1 FROM cef_profile WHERE user_id = $1::uuid AND deleted = false AND is_default) AS exists",
        {user}));
    auto rows = tx.db_query("SELECT id::text AS id, name, is_default, deleted FROM cef_profile WHERE user_id IS NULL "
                            "ORDER BY created_at, id");
    if (!rows) return fail(wrapped_claim_error("failed to read anonymous CEF profiles", std::move(rows).error()));
    for (const auto& row : *rows) {
        const std::string* id = claim_row_text(row, "id");
        if (id == nullptr) return fail("anonymous CEF profile is missing id");
        const std::string* name = claim_row_text(row, "name");
        if (name == nullptr) return fail("anonymous CEF profile is missing name");
        const bool deleted = claim_row_flag(row, "deleted");
        // A deleted profile keeps its name; a live one never collides with the user's names.
        std::string new_name = *name;
        if (!deleted) new_name = TRY(cef_profile_resolve_name_conflict(tx, user, *name));
        const bool becomes_default = claim_row_flag(row, "is_default") && !deleted && !user_has_default;
        TRY(db_execute_mutation_sql(tx,
                                    "UPDATE cef_profile SET user_id = $1::uuid, name = $2, is_default = $3, new = true, "
                                    "sent_to_server = false WHERE id = $4::uuid",
                                    {user, new_name, becomes_default, *id}));
        if (becomes_default) user_has_default = true;
    }
    return {};
}

// ---- contexts and their rows ---------------------------------------------------------------------

Result<> claim_anonymous_contexts(DbSqlExecutor& tx, const std::string& user) {
    auto rows = tx.db_query("UPDATE context SET user_id = $1::uuid, new = true, sent_to_server = false "
                            "WHERE user_id IS NULL RETURNING id::text AS id",
                            {user});
    if (!rows) return fail(wrapped_claim_error("failed to claim local contexts", std::move(rows).error()));
    std::vector<Json> ids;
    for (const auto& row : *rows)
        if (const std::string* id = claim_row_text(row, "id")) ids.emplace_back(*id);
    if (ids.empty()) return {};
    const std::string list = sql_uuid_placeholder_list(1, ids.size());
    for (const SqlName table : kContextOwnedTables)
        TRY(db_execute_mutation_sql(
            tx, fmt::format("UPDATE {} SET new = true, sent_to_server = false WHERE context_id IN ({})", table.text(), list),
            ids));
    return {};
}

// ---- tutorial state ------------------------------------------------------------------------------

constexpr std::string_view kMarkEnabledModified =
    "CASE WHEN 'enabled' = ANY(modified_columns) THEN modified_columns ELSE array_append(modified_columns, 'enabled') END";
constexpr std::string_view kMarkRevisionModified =
    "CASE WHEN 'completed_revision' = ANY(modified_columns) THEN modified_columns "
    "ELSE array_append(modified_columns, 'completed_revision') END";

Result<> insert_owned_tutorial_row(DbSqlExecutor& tx, const std::string& owned_id, const std::string& user,
                                   const std::string& key, const TutorialValue& value) {
    constexpr std::string_view kInsertSettings =
        "INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision, enabled, updated_at, deleted, new, "
        "sent_to_server, modified_columns) VALUES ($1::uuid, $2::uuid, $3, NULL, $4, now(), false, true, false, "
        "ARRAY['state_key', 'enabled'])";
    constexpr std::string_view kInsertStep =
        "INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision, enabled, updated_at, deleted, new, "
        "sent_to_server, modified_columns) VALUES ($1::uuid, $2::uuid, $3, $4, NULL, now(), false, true, false, "
        "ARRAY['state_key', 'completed_revision'])";
    if (value.is_settings) return tx.db_execute(kInsertSettings, {owned_id, user, key, value.enabled});
    return tx.db_execute(kInsertStep, {owned_id, user, key, value.revision});
}

// Merges the anonymous value into the user's existing row: the anonymous switch wins, the higher
// revision wins.
Result<> merge_owned_tutorial_row(DbSqlExecutor& tx, const Json& owned, const std::string& owned_id,
                                  const std::string& user, const std::string& key, const TutorialValue& anonymous) {
    const std::string* id = claim_row_text(owned, "id");
    const std::string* owner = claim_row_text(owned, "user_id");
    const std::string* state_key = claim_row_text(owned, "state_key");
    if (id == nullptr || *id != owned_id || owner == nullptr || *owner != user || state_key == nullptr || *state_key != key)
        return fail(fmt::format("owned tutorial state has non-deterministic identity for {}", key));
    const auto deleted = owned.find("deleted");
    if (deleted == owned.end() || !deleted->is_boolean() || deleted->get<bool>())
        return fail(fmt::format("owned tutorial state is deleted or invalid for {}", key));
    const TutorialValue mine = TRY(read_tutorial_row_value(owned, key));
    if (mine.is_settings != anonymous.is_settings)
        return fail(fmt::format("anonymous and owned tutorial value shapes disagree for {}", key));
    if (anonymous.is_settings)
        return tx.db_execute(fmt::format("UPDATE user_tutorial_state SET enabled = $2, modified_columns = {}, "
                                         "sent_to_server = false, updated_at = now() WHERE id = $1::uuid "
                                         "AND user_id = $3::uuid AND state_key = $4 AND deleted = false",
                                         kMarkEnabledModified),
                             {owned_id, anonymous.enabled, user, key});
    if (mine.revision >= anonymous.revision) return {};
    return tx.db_execute(fmt::format("UPDATE user_tutorial_state SET completed_revision = GREATEST(completed_revision, $2), "
                                     "modified_columns = {}, sent_to_server = false, updated_at = now() "
                                     "WHERE id = $1::uuid AND user_id = $3::uuid AND state_key = $4 AND deleted = false",
                                     kMarkRevisionModified),
                         {owned_id, anonymous.revision, user, key});
}

Result<> claim_anonymous_tutorial_state(DbSqlExecutor& tx, const std::string& user) {
    auto rows = tx.db_query("SELECT id::text AS id, state_key, completed_revision, enabled FROM user_tutorial_state "
                            "WHERE user_id IS NULL AND deleted = false ORDER BY state_key");
    if (!rows) return fail(wrapped_claim_error("failed to read anonymous tutorial state", std::move(rows).error()));
    for (const auto& row : *rows) {
        const std::string* id = claim_row_text(row, "id");
        if (id == nullptr) return fail("anonymous tutorial row has invalid id");
        const std::string* key = claim_row_text(row, "state_key");
        if (key == nullptr) return fail("anonymous tutorial row has invalid state_key");
        const TutorialValue value = TRY(read_tutorial_row_value(row, *key));
        if (*id != tutorial_state_id(std::nullopt, *key))
            return fail(fmt::format("anonymous tutorial row has non-deterministic id for {}", *key));

        const std::string owned_id = tutorial_state_id(user, *key);
        auto owned = tx.db_query("SELECT id::text AS id, user_id::text AS user_id, state_key, completed_revision, "
                                 "enabled, deleted FROM user_tutorial_state "
                                 "WHERE id = $1::uuid OR (user_id = $2::uuid AND state_key = $3) ORDER BY id",
                                 {owned_id, user, *key});
        if (!owned) return fail(wrapped_claim_error("failed to inspect owned tutorial state", std::move(owned).error()));
        if (owned->size() > 1)
            return fail(fmt::format("owned tutorial state has conflicting id and natural key for {}", *key));
        if (owned->empty()) TRY(insert_owned_tutorial_row(tx, owned_id, user, *key, value));
        else TRY(merge_owned_tutorial_row(tx, (*owned)[0], owned_id, user, *key, value));

        auto removed = tx.db_query("DELETE FROM user_tutorial_state WHERE id = $1::uuid AND user_id IS NULL "
                                   "AND deleted = false RETURNING 1 AS deleted",
                                   {*id});
        if (!removed)
            return fail(wrapped_claim_error("failed to delete claimed anonymous tutorial state", std::move(removed).error()));
        if (removed->size() != 1) return fail(fmt::format("anonymous tutorial state changed during claim for {}", *key));
    }
    return {};
}

// ---- statistics consent --------------------------------------------------------------------------

Result<> claim_anonymous_statistics_consent(DbSqlExecutor& tx, const std::string& user) {
    auto rows = tx.db_query("SELECT granted FROM statistics_consent WHERE user_id IS NULL");
    if (!rows) return fail(wrapped_claim_error("failed to read anonymous statistics consent", std::move(rows).error()));
    if (rows->empty()) return {};
    const auto granted = (*rows)[0].find("granted");
    if (granted == (*rows)[0].end() || !granted->is_boolean())
        return fail("anonymous statistics consent has invalid granted field");
    // A consent the user already has stays as it is.
    if (!TRY(db_query_flag(tx, "SELECT EXISTS (SELECT 1 FROM statistics_consent WHERE user_id = $1::uuid) AS exists",
                           {user})))
        TRY(tx.db_execute("INSERT INTO statistics_consent (id, user_id, granted) VALUES ($1::uuid, $2::uuid, $3)",
                          {statistics_consent_id(user), user, *granted}));
    return tx.db_execute("DELETE FROM statistics_consent WHERE user_id IS NULL");
}

// A part of the claim that may fail without ending it. A failed statement aborts the transaction
// until the savepoint is rolled back, so the part is undone whole and the claim can go on; the
// bypass setting, made before the savepoint, survives the rollback.
template <class Part>
Result<> run_claim_part(DbSqlExecutor& tx, Part&& part, std::string_view warning) {
    TRY(tx.db_exec_batch("SAVEPOINT claim_part"));
    if (auto r = part(); !r) {
        TRY(tx.db_exec_batch("ROLLBACK TO SAVEPOINT claim_part"));
        db_logger(kAccountLogTarget)->warn("[claim_local_date_for_user] {}: {}", warning, r.error());
    }
    return tx.db_exec_batch("RELEASE SAVEPOINT claim_part");
}

} // namespace

Result<> app_state_set_active(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    auto rows = tx.db_query("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1 AND EXISTS "
                            "(SELECT 1 FROM context WHERE context.id = $1::uuid AND context.deleted = false "
                            "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") RETURNING 1 AS updated",
                            {args.id});
    if (!rows) return fail(wrapped_claim_error("failed to set active context", std::move(rows).error()));
    if (rows->empty()) return fail(fmt::format("context {} is missing or unavailable", args.id));
    return unmute_context_notifications(tx, args.id);
}

Result<> app_state_clear_active(DbSqlExecutor& tx, const types::args::EmptyMutationArgs&) {
    return db_execute_mutation_sql(tx, "UPDATE app_state SET active_context_id = NULL WHERE id = 1", {});
}

Result<> claim_local_data_for_user(DbSqlExecutor& tx, const ClaimLocalDataForUser& request) {
    TRY(require_non_empty(request.user_id, "userId"));
    auto parsed = wire::Uuid::parse(request.user_id);
    if (!parsed) return fail(Error::wrap("userId must be a UUID", std::move(parsed).error()));
    const std::string user = parsed->to_string();

    if (auto r = tx.db_set_local_config(kBypassSetting, "true"); !r)
        return fail(wrapped_claim_error("failed to bypass sync triggers for ownership claim", std::move(r).error()));
    TRY(claim_anonymous_profiles(tx, user));
    TRY(claim_anonymous_contexts(tx, user));
    TRY(run_claim_part(tx, [&] { return claim_anonymous_tutorial_state(tx, user); }, "Failed to claim tutorial state"));
    TRY(run_claim_part(tx, [&] { return claim_anonymous_statistics_consent(tx, user); },
                       "Failed to claim statistics consent"));
    TRY(db_execute_mutation_sql(tx, "UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user}));
    // An active context that the user does not own is cleared.
    TRY(db_execute_mutation_sql(tx,
                                "UPDATE app_state SET active_context_id = NULL WHERE id = 1 AND active_context_id IS NOT NULL "
                                "AND NOT EXISTS (SELECT 1 FROM context WHERE context.id = app_state.active_context_id "
                                "AND context.user_id = $1::uuid AND context.deleted = false)",
                                {user}));
    if (auto r = tx.db_set_local_config(kBypassSetting, "false"); !r)
        return fail(wrapped_claim_error("failed to restore sync triggers after ownership claim", std::move(r).error()));
    TRY(cef_profile_ensure_default(tx, user));
    return {};
}

} // namespace merivane::db
