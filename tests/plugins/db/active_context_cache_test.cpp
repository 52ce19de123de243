#include "plugins/db/state/active_context_cache.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace merivane::db {
namespace {

TEST(ActiveContextCache, ReportsWhetherTheStateWasAlreadyHeldAndLogsChangesOnly) {
    test::LogCapture logs;
    active_context_cache_reset_for_tests();
    EXPECT_EQ(active_context_cache_get().debug_text(), "Unknown");
    struct Step {
        std::optional<std::string> set;
        bool already_held;
        const char* state;
    };
    const Step steps[] = {
        {std::nullopt, false, "None"},
        {std::nullopt, true, "None"},
        {"c1", false, "Context(\"c1\")"},
        {"c1", true, "Context(\"c1\")"},
        {"c2", false, "Context(\"c2\")"},
        {std::nullopt, false, "None"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(active_context_cache_set(s.set), s.already_held) << s.state;
        EXPECT_EQ(active_context_cache_get().debug_text(), s.state);
    }
    EXPECT_EQ(logs.count("[switch] active context is now None"), 2u);
    EXPECT_EQ(logs.count("[switch] active context is now Context(\"c1\")"), 1u);
}

} // namespace
} // namespace merivane::db
