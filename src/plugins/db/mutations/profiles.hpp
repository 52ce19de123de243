#pragma once

#include <optional>
#include <string>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"

// Browser profiles: the writes to cef_profile and the owner, default and name rules that the
// context and account mutations share. An owner is the signed-in user's UUID text, or none for the
// anonymous workspace. Worker thread only, inside the caller's mutation transaction.
namespace merivane::db {

inline constexpr std::size_t kCefProfileNameMaxChars = 30;

// The name without the schema's 25 white-space characters at either end, 1 to 30 scalar values.
Result<std::string> cef_profile_validate_name(std::string_view name);
// Whether another live profile of `owner` has `name` (letter case ignored), `except` left out.
Result<bool> cef_profile_name_taken(DbSqlExecutor& tx, const std::optional<std::string>& owner,
                                    const std::string& name, const std::optional<std::string>& except);
// The profile id unchanged when it names a live profile of `owner`.
Result<std::string> cef_profile_check_owner(DbSqlExecutor& tx, const std::string& profile_id,
                                            const std::optional<std::string>& owner);
// The id of the owner's default profile, promoting a profile with the default name or creating one.
// The name is the connection's kDefaultProfileNameSetting (the localised one), else "Default".
Result<std::string> cef_profile_ensure_default(DbSqlExecutor& tx, const std::optional<std::string>& owner);
// `name`, or its first free numbered variant "name (n)" for `user_id`.
Result<std::string> cef_profile_resolve_name_conflict(DbSqlExecutor& tx, const std::string& user_id,
                                                      std::string_view name);

Result<> cef_profile_create(DbSqlExecutor& tx, const types::args::CefProfileCreateArgs& args);
Result<> cef_profile_update(DbSqlExecutor& tx, const types::args::CefProfileUpdateArgs& args);
Result<> cef_profile_set_default(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
// The database step of the profile removal command; the caller closes the profile's tabs.
Result<> remove_cef_profile_mutation(DbSqlExecutor& tx, const std::string& profile_id);

} // namespace merivane::db
