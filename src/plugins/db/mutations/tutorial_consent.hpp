#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"

// The tutorial state and the statistics consent of an owner (none: the anonymous workspace), kept
// under deterministic row ids, and the reading rules of tutorial rows that the account claim
// shares. Every write names the owner it expects and changes nothing for another. Worker thread
// only, inside the caller's mutation transaction.
namespace merivane::db {

// The value a tutorial row stands for: the settings row's switch, or a step's completed revision.
struct TutorialValue {
    bool is_settings = false;
    bool enabled = false;
    std::int32_t revision = 0;
    friend bool operator==(const TutorialValue&, const TutorialValue&) = default;
};

// Version-5 ids over "tutorial-state", owner ("anonymous" for none) and key, or
// "statistics-consent" and owner, joined by U+001F. Never fail.
std::string tutorial_state_id(const std::optional<std::string>& owner, std::string_view state_key);
std::string statistics_consent_id(const std::optional<std::string>& owner);

// The shape rules of a row's key and columns.
Result<TutorialValue> tutorial_state_value(std::string_view state_key, std::optional<std::int32_t> revision,
                                           std::optional<bool> enabled);
// Reads the columns completed_revision and enabled of a row object, then the shape rules.
Result<TutorialValue> read_tutorial_row_value(const Json& row, std::string_view state_key);

Result<> tutorial_set_enabled(DbSqlExecutor& tx, const types::args::TutorialSetEnabledArgs& args);
Result<> tutorial_complete_steps(DbSqlExecutor& tx, const types::args::TutorialCompleteStepsArgs& args);
Result<> tutorial_reset(DbSqlExecutor& tx, const types::args::TutorialResetArgs& args);
Result<> statistics_consent_set(DbSqlExecutor& tx, const types::args::StatisticsConsentSetArgs& args);

} // namespace merivane::db
