#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::commands::ports {

// Provided by the database area: one read-only statement of the running database (reader role,
// read-only transaction, the path's limits); rows as JSON objects. Blocking.
struct ReadonlyDatabase {
    static constexpr std::string_view port_name = "ReadonlyDatabase";
    std::function<Result<std::vector<Json>>(const framework::AppHandle& app, std::string sql, std::vector<Json> params)>
        query;
};
MERIVANE_PORT_MEMBERS(ReadonlyDatabase, query)

// A secret's bytes, nothing when none is stored, or the store's failure.
using SecretRead = Result<std::optional<std::vector<std::uint8_t>>>;

// Provided by the keychain area: a secret of the credential store (service "merivane"). Blocking.
struct SecretStore {
    static constexpr std::string_view port_name = "SecretStore";
    std::function<SecretRead(const framework::AppHandle& app, const std::string& key)> read;
    // The store's own folder and key file: never offered to the agent's file tools.
    std::function<std::vector<std::string>(const framework::AppHandle& app)> private_paths;
};
MERIVANE_PORT_MEMBERS(SecretStore, read, private_paths)

// Provided by the agent area: how many agent requests run (the update waits for them).
struct AgentActivity {
    static constexpr std::string_view port_name = "AgentActivity";
    std::function<std::size_t()> requests_in_progress;
};
MERIVANE_PORT_MEMBERS(AgentActivity, requests_in_progress)

// Provided by the agent area: the messenger page's answer to an agent request ("ok" resolves the
// request with its data; any other status rejects it with its error, "Telegram request failed"
// without one). Never blocks.
struct AgentTelegramAnswers {
    static constexpr std::string_view port_name = "AgentTelegramAnswers";
    std::function<void(std::string request_id, std::string status, Json data, std::optional<std::string> error)> respond;
};
MERIVANE_PORT_MEMBERS(AgentTelegramAnswers, respond)

} // namespace merivane::commands::ports
