/*
 * Checks which control type each POSIX signal is turned into, and that the control handler
 * declines every type from 0 to 7 while no handle is installed for it.
 */
#include "app/console_ctrl.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "testing/memory_assets.hpp"

namespace merivane::app {
namespace {

TEST(ConsoleCtrl, SignalsMapToControlTypes) {
    struct Case {
        int signal;
        // Empty for a signal that has no control type, such as SIGQUIT.
        std::optional<std::uint32_t> ctrl;
    } cases[] = {{SIGINT, 0u}, {SIGHUP, 2u}, {SIGTERM, 6u}, {SIGUSR1, std::nullopt}, {SIGQUIT, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(console_ctrl_for_signal(c.signal), c.ctrl) << c.signal;
}

// The app is built but nothing installs its handle, so passing a valid handle must not be enough
// for the handler to return true.
TEST(ConsoleCtrl, WithoutAnInstalledHandleNothingIsHandled) {
    framework::GeneratedContext context;
    context.config.identifier = "com.merivane.test";
    context.assets = std::make_unique<::merivane::testing::MemoryAssetTable>();
    context.authority = [] { return framework::AuthorityInput{}; };
    framework::Builder builder;
    builder.window_line_sink([](std::string_view) {});
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value());
    for (std::uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(console_ctrl_handler(app->handle(), type)) << type;
}

} // namespace
} // namespace merivane::app
