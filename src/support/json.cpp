/*
 * Parses JSON text, returning the library's exceptions as failures with their message.
 */
#include "support/json.hpp"

namespace merivane {

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

} // namespace merivane
