#pragma once

// Typed rows of the commands of the keychain.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto keychain_set_secret = async_command("keychain_set_secret", state<keychain::KeychainState>("state"), arg::of<std::string>("key"), arg::of<std::vector<std::uint8_t>>("secret")).returns<void>("null", Failure::Text).at(10);
inline constexpr auto keychain_delete_secret = async_command("keychain_delete_secret", state<keychain::KeychainState>("state"), arg::of<std::string>("key")).returns<void>("null", Failure::Text).at(11);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_keychain_row(F&& f) {
    f(keychain_set_secret);
    f(keychain_delete_secret);
}

} // namespace merivane::commands::rows
