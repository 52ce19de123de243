#include "plugins/db/mutations/dispatch.hpp"

#include <string>

namespace merivane::db {

Result<> execute_mutation_dispatch(DbSqlExecutor&, const MutationRequest& request) {
    return fail("mutation " + std::string(mutation_request_name(request)) + " is not available in this build");
}

} // namespace merivane::db
