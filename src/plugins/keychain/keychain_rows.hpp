#pragma once

// Typed rows of the commands of the keychain.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_KEYCHAIN_ROWS(ROW) \
    ROW(keychain_set_secret, async_command("keychain_set_secret", state<keychain::KeychainState>("state"), arg::of<std::string>("key"), arg::of<std::vector<std::uint8_t>>("secret")).returns<void>("null", Failure::Text).at(10)) \
    ROW(keychain_delete_secret, async_command("keychain_delete_secret", state<keychain::KeychainState>("state"), arg::of<std::string>("key")).returns<void>("null", Failure::Text).at(11))
MERIVANE_ROWS(keychain, MERIVANE_KEYCHAIN_ROWS)
// clang-format on

} // namespace merivane::commands::rows
