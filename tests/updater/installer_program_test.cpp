#include "platform/installer/installer.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/files.hpp"
#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

// The stand-in installer ends with the code its variable holds: a decimal number, or 0 when the
// variable is unset or holds anything else. Its log's last line gives the whole code, its status
// the low byte.
TEST(InstallerProgram, EndsWithTheCodeOfItsVariable) {
    struct Case {
        std::optional<std::string> variable; // none: unset
        std::uint32_t code;
    };
    const Case cases[] = {
        {std::nullopt, 0}, {"0", 0}, {"1603", 1603}, {"3010", 3010}, {"+7", 7},
        {"", 0},           {"x", 0}, {"12x", 0},     {"-1", 0},     {"99999999999999999999", 0},
    };
    TempFolder tmp;
    const auto log = tmp.root() / "msi.log";
    for (const auto& c : cases) {
        const std::string shown = c.variable ? "\"" + *c.variable + "\"" : "unset";
        if (c.variable)
            env::set("MERIVANE_MSIEXEC_EXIT_CODE", *c.variable);
        else
            env::unset("MERIVANE_MSIEXEC_EXIT_CODE");
        auto code = platform::installer::run_installer_program({"/i", "package.msi", "/L*v", log.string()});
        ASSERT_TRUE(code) << shown << ": " << code.error().render();
        EXPECT_EQ(*code, c.code) << shown;
        auto text = files::read_text(log);
        ASSERT_TRUE(text) << shown;
        EXPECT_TRUE(text->ends_with("MainEngineThread is returning " + std::to_string(c.code) + "\n")) << shown << ": " << *text;
        auto status = platform::installer::run_installer_program({"/i", "package.msi"});
        ASSERT_TRUE(status) << shown;
        EXPECT_EQ(*status, c.code & 0xFF) << shown << ": without a log only the status's byte";
    }
    env::unset("MERIVANE_MSIEXEC_EXIT_CODE");
}

} // namespace
} // namespace merivane::updater::testing
