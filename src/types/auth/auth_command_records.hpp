#pragma once

#include <string>

#include "support/json/wire.hpp"
#include "types/auth/auth_records.hpp"

// The sign-in area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

struct AuthCancelLoginInput {
    std::string login_id;
};

} // namespace merivane::types::args

namespace merivane::types {

struct AuthCommandOutput {
    AuthSession session;
};
struct AuthStartLoginOutput {
    std::string authorize_url;
    std::string login_id;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::auth::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::AuthCancelLoginInput) {
    static constexpr int line = 110;
    static constexpr auto fields = wire::fields(required("login_id", &T::login_id));
};
MERIVANE_DESCRIBE(types::AuthCommandOutput) {
    static constexpr int line = 272;
    static constexpr auto fields = wire::fields(required("session", &T::session));
};
MERIVANE_DESCRIBE(types::AuthStartLoginOutput) {
    static constexpr int line = 277;
    static constexpr auto fields = wire::fields(
        required("authorize_url", &T::authorize_url),
        required("login_id", &T::login_id));
};

} // namespace merivane::wire
