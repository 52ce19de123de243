/*
 * Stores tutorial settings, step progress and statistics consent as rows whose ids are computed
 * from the owner and key, so repeating a write meets the same row instead of adding one. Each
 * handler first compares the owner read in the transaction with the one the caller expects, then
 * writes. The upserts go through deterministic_upsert, which reads a missing RETURNING row as an
 * id conflict; the reset deletes the owner's rows. The row readers apply the same key rule for
 * steps as the write path.
 */
#include "plugins/db/mutations/tutorial_consent.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/uuid_v5.hpp"

namespace merivane::db {
namespace {

constexpr std::size_t kMaxSteps = 100;
constexpr std::size_t kStepKeyMaxBytes = 256;
constexpr std::string_view kStepPrefix = "step:";
// The fixed labels and the keys that pass check_step_key cannot contain this character, so the
// joined parts of an id cannot run into each other.
constexpr char kUnitSeparator = '\x1f';

// Every id depends on these bytes. With other bytes the upserts would compute new ids and no
// longer meet the rows already stored.
const wire::Uuid& deterministic_id_namespace() {
    // 0f4e7d0a-7d4c-4f8d-8f2f-4d7a9d0c2a11
    static const wire::Uuid ns{{0x0f, 0x4e, 0x7d, 0x0a, 0x7d, 0x4c, 0x4f, 0x8d, 0x8f, 0x2f, 0x4d, 0x7a, 0x9d, 0x0c,
                                0x2a, 0x11}};
    return ns;
}

std::string owner_part(const std::optional<std::string>& owner) { return owner.value_or("anonymous"); }

// The ranges are compared directly, so the result does not depend on the locale, and every byte of
// a non-ASCII character is refused.
bool is_step_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

Result<> check_step_key(std::string_view key) {
    // The limit is in bytes, which equals characters for any key that also passes the loop below.
    if (key.empty() || key.size() > kStepKeyMaxBytes)
        return fail(fmt::format("stepKey must contain between 1 and {} ASCII characters", kStepKeyMaxBytes));
    for (char c : key)
        if (!is_step_key_char(c)) return fail("stepKey may contain only ASCII letters, digits, '.', '_' and '-'");
    return {};
}

// The owner when it is the one the page expected (compared byte for byte), else `mismatch`.
Result<std::optional<std::string>> check_expected_owner(DbSqlExecutor& tx, const std::optional<std::string>& expected,
                                                        std::string_view mismatch) {
    auto owner = TRY(query_current_owner(tx));
    // Two absent owners are equal; an absent owner never equals a present one, even an empty text.
    if (owner != expected) return fail(std::string(mismatch));
    return owner;
}

constexpr std::string_view kTutorialOwnerChanged = "tutorial owner changed before mutation execution";

// Runs an upsert that returns a row unless the id belongs to another owner or key.
Result<> deterministic_upsert(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params,
                              std::string_view failure, std::string_view conflict) {
    auto rows = tx.db_query(sql, params);
    if (!rows) return fail(Error::wrap(std::string(failure), std::move(rows).error()));
    // The statement itself succeeds in this case: ON CONFLICT finds the id, its WHERE rejects the
    // stored row, and RETURNING gives nothing.
    if (rows->empty()) return fail(std::string(conflict));
    return {};
}

// completed_revision is inserted as NULL because tutorial_state_value refuses a settings row that
// carries a revision. A conflict with the same owner and key takes the new switch and revives a
// row marked deleted.
constexpr std::string_view kUpsertSettings =
    "INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision, enabled) "
    "VALUES ($1::uuid, $2::uuid, $3, NULL, $4) ON CONFLICT (id) DO UPDATE SET enabled = excluded.enabled, "
    "deleted = false WHERE user_tutorial_state.user_id IS NOT DISTINCT FROM excluded.user_id "
    "AND user_tutorial_state.state_key = excluded.state_key RETURNING 1 AS upserted";
// GREATEST keeps progress from going back: stored 5 and incoming 3 stays 5, also when the row is
// revived from deleted. enabled stays out of the update, as a step row must not have one.
constexpr std::string_view kUpsertStep =
    "INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision, enabled) "
    "VALUES ($1::uuid, $2::uuid, $3, $4, NULL) ON CONFLICT (id) DO UPDATE SET "
    "completed_revision = GREATEST(user_tutorial_state.completed_revision, excluded.completed_revision), "
    "deleted = false WHERE user_tutorial_state.user_id IS NOT DISTINCT FROM excluded.user_id "
    "AND user_tutorial_state.state_key = excluded.state_key RETURNING 1 AS upserted";
// Here the latest answer replaces the former one in either direction. There is no key column, so
// the owner alone decides whether the row matches.
constexpr std::string_view kUpsertConsent =
    "INSERT INTO statistics_consent (id, user_id, granted) VALUES ($1::uuid, $2::uuid, $3) "
    "ON CONFLICT (id) DO UPDATE SET granted = excluded.granted "
    "WHERE statistics_consent.user_id IS NOT DISTINCT FROM excluded.user_id RETURNING 1 AS upserted";

} // namespace

// The owner's text is hashed as it stands, so the same UUID written in another letter case would
// give another id.
std::string tutorial_state_id(const std::optional<std::string>& owner, std::string_view state_key) {
    return uuid_v5(deterministic_id_namespace(), std::string("tutorial-state") + kUnitSeparator + owner_part(owner) +
                                                     kUnitSeparator + std::string(state_key));
}

std::string statistics_consent_id(const std::optional<std::string>& owner) {
    return uuid_v5(deterministic_id_namespace(), std::string("statistics-consent") + kUnitSeparator + owner_part(owner));
}

Result<TutorialValue> tutorial_state_value(std::string_view state_key, std::optional<std::int32_t> revision,
                                           std::optional<bool> enabled) {
    // The two kinds of row exclude each other's column: settings need `enabled` and no revision,
    // steps a positive revision and no `enabled`.
    if (state_key == "settings") {
        if (!enabled || revision) return fail("tutorial settings row has invalid value shape");
        return TutorialValue{.is_settings = true, .enabled = *enabled};
    }
    if (state_key.size() < kStepPrefix.size() || !state_key.starts_with(kStepPrefix))
        return fail("unknown tutorial state key");
    // "step:intro" is checked as "intro"; a bare "step:" passes the prefix test but fails here as
    // an empty key.
    TRY(check_step_key(state_key.substr(kStepPrefix.size())));
    if (enabled || !revision || *revision <= 0) return fail("tutorial progress row has invalid value shape");
    return TutorialValue{.revision = *revision};
}

Result<TutorialValue> read_tutorial_row_value(const Json& row, std::string_view state_key) {
    std::optional<std::int32_t> revision;
    const auto rev = row.find("completed_revision");
    if (rev == row.end()) return fail("tutorial row is missing completed_revision");
    if (rev->is_number_unsigned()) {
        // Unsigned values are compared as unsigned before any conversion. 2147483648 is reported
        // as out of range, while a value above 9223372036854775807 is reported as invalid.
        if (rev->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("tutorial row has invalid completed_revision");
        if (rev->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return fail("tutorial row has out-of-range completed_revision");
        revision = static_cast<std::int32_t>(rev->get<std::uint64_t>());
    } else if (rev->is_number_integer()) {
        const auto v = rev->get<std::int64_t>();
        // Negative numbers that fit, such as -1, pass this test and are refused later by
        // tutorial_state_value.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return fail("tutorial row has out-of-range completed_revision");
        revision = static_cast<std::int32_t>(v);
    } else if (!rev->is_null()) {
        // A null leaves `revision` empty; texts, booleans and fractions end here.
        return fail("tutorial row has invalid completed_revision");
    }

    std::optional<bool> enabled;
    const auto en = row.find("enabled");
    // A missing column is an error, whereas a null one only means that the value is unset.
    if (en == row.end()) return fail("tutorial row is missing enabled");
    if (en->is_boolean()) enabled = en->get<bool>();
    else if (!en->is_null()) return fail("tutorial row has invalid enabled");
    return tutorial_state_value(state_key, revision, enabled);
}

Result<> tutorial_set_enabled(DbSqlExecutor& tx, const types::args::TutorialSetEnabledArgs& args) {
    const auto owner = TRY(check_expected_owner(tx, args.expected_owner_id, kTutorialOwnerChanged));
    return deterministic_upsert(tx, kUpsertSettings,
                                {tutorial_state_id(owner, "settings"), nullable_text(owner), "settings", args.enabled},
                                "failed to upsert tutorial settings", "tutorial settings deterministic id conflict");
}

Result<> tutorial_complete_steps(DbSqlExecutor& tx, const types::args::TutorialCompleteStepsArgs& args) {
    // The limit applies to the list as sent, before repeated keys are merged.
    if (args.steps.empty() || args.steps.size() > kMaxSteps)
        return fail(fmt::format("steps must contain between 1 and {} items", kMaxSteps));
    // Repeated keys collapse to their highest revision: "intro" with 2 and then 5 leads to a
    // single upsert with 5. The whole list is checked before the owner is queried, so a bad step
    // fails without a statement having run.
    std::map<std::string, std::int32_t> highest;  // byte-wise key order
    for (const auto& step : args.steps) {
        TRY(check_step_key(step.step_key));
        if (step.revision <= 0) return fail("revision must be positive");
        auto [it, inserted] = highest.emplace(step.step_key, step.revision);
        if (!inserted) it->second = std::max(it->second, step.revision);
    }
    const auto owner = TRY(check_expected_owner(tx, args.expected_owner_id, kTutorialOwnerChanged));
    for (const auto& [key, revision] : highest) {
        const std::string state_key = std::string(kStepPrefix) + key;
        // A failure returns at once, when earlier keys may already have been written; undoing them
        // is left to the caller's transaction.
        TRY(deterministic_upsert(tx, kUpsertStep,
                                 {tutorial_state_id(owner, state_key), nullable_text(owner), state_key, revision},
                                 "failed to upsert tutorial progress", "tutorial progress deterministic id conflict"));
    }
    return {};
}

Result<> tutorial_reset(DbSqlExecutor& tx, const types::args::TutorialResetArgs& args) {
    const auto owner = TRY(check_expected_owner(tx, args.expected_owner_id, kTutorialOwnerChanged));
    // The rows are really removed, settings and deleted-marked ones included, so a later step
    // starts from its own revision instead of being raised to an old one. Having no rows to delete
    // is a success.
    return db_execute_mutation_sql(
        tx, "DELETE FROM user_tutorial_state WHERE user_tutorial_state.user_id IS NOT DISTINCT FROM $1::uuid",
        {nullable_text(owner)});
}

Result<> statistics_consent_set(DbSqlExecutor& tx, const types::args::StatisticsConsentSetArgs& args) {
    const auto owner = TRY(check_expected_owner(tx, args.expected_owner_id,
                                                "statistics consent owner changed before mutation execution"));
    return deterministic_upsert(tx, kUpsertConsent, {statistics_consent_id(owner), nullable_text(owner), args.granted},
                                "failed to upsert statistics consent", "statistics consent deterministic id conflict");
}

} // namespace merivane::db
