#include "app/console_ctrl.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace merivane::app {
namespace {

TEST(ConsoleCtrl, SignalsMapToControlTypes) {
    struct Case {
        int signal;
        std::optional<std::uint32_t> ctrl;
    } cases[] = {{SIGINT, 0u}, {SIGHUP, 2u}, {SIGTERM, 6u}, {SIGUSR1, std::nullopt}, {SIGQUIT, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(console_ctrl_for_signal(c.signal), c.ctrl) << c.signal;
}

TEST(ConsoleCtrl, WithoutAnInstalledHandleNothingIsHandled) {
    for (std::uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(console_ctrl_handler(type)) << type;
}

} // namespace
} // namespace merivane::app
