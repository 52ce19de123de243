#pragma once

#include <string>
#include <variant>

#include "plugins/db/sync/transport/shape_transport.hpp"

// The POST of an outbox batch to the backend. Blocking: blocking-pool threads only.
namespace merivane::db {

inline constexpr const char* kSyncWritesPath = "/sync/writes";

// The exact bytes sent for a stored request: compact JSON, keys ascending at every depth, so a
// retry repeats the first send byte for byte.
std::string sync_write_body(const Json& request);
// "<base>/sync/writes".
std::string sync_write_url(const std::string& base_url);

// Posts the request (`request_body`, when given, being its `sync_write_body` already written); a 2xx
// answers the body value (JSON when the content type says so, else the text, null when empty),
// anything else the error of its kind. Texts quoting the server have the access token redacted.
std::variant<Json, SyncTransportError> sync_write_post(const SyncHttpTransport& transport, const Json& request,
                                                       std::string request_body = {});

} // namespace merivane::db
