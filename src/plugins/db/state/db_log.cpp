#include "plugins/db/state/db_log.hpp"

namespace merivane::db {

std::shared_ptr<spdlog::logger> db_logger(const std::string& target) {
    if (auto existing = spdlog::get(target)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered the target first: its logger is the one.
        if (auto existing = spdlog::get(target)) return existing;
        throw;
    }
    return logger;
}

} // namespace merivane::db
