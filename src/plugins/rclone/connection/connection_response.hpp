#pragma once

#include <string>

#include "support/json/wire.hpp"

namespace merivane::rclone {

// The backend's answer as sent: five required strings; other keys are ignored.
struct RcloneConnectionResponse {
    std::string type;
    std::string user;
    std::string library_id;
    std::string library_name;
    std::string url;
};

} // namespace merivane::rclone

namespace merivane::wire {
MERIVANE_DESCRIBE(rclone::RcloneConnectionResponse) {
    static constexpr std::string_view module = "plugins::rclone::connection::connection_response";
    static constexpr auto fields =
        wire::fields(required("type", &T::type), required("user", &T::user), required("libraryId", &T::library_id),
                     required("libraryName", &T::library_name), required("url", &T::url));
};
} // namespace merivane::wire
