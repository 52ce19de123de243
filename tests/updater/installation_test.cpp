#include "platform/updater/processes.hpp"
#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

class InstallationResult : public UpdaterFixture {
protected:
    std::filesystem::path result_file() const { return data / "update-result-windows.json"; }
    void store(const std::string& text) {
        std::filesystem::create_directories(data);
        std::ofstream(result_file()) << text;
    }
};

TEST_F(InstallationResult, StartTurnsTheStoredResultIntoAnOutcome) {
    auto boot = platform::updater::read_boot_id();
    ASSERT_TRUE(boot) << "this machine names its boot";
    struct Case {
        std::string stored;
        std::optional<std::string> outcome;
        bool kept_by_startup_task;
    };
    auto with_boot = [](std::string version, std::string error, std::optional<std::uint32_t> id) {
        return Json{{"version", version}, {"error", error.empty() ? Json() : Json(error)}, {"exit_code", nullptr},
                    {"boot_id", id ? Json(*id) : Json()}}
            .dump();
    };
    std::vector<Case> cases = {
        {with_boot("0.7.62", "", std::nullopt), std::nullopt, false},
        {with_boot("0.7.61", "", std::nullopt), "installation", false},
        {with_boot("0.7.62", "reboot_required", *boot), "reboot_required", true},
        {with_boot("0.7.62", "reboot_required", *boot + 1), std::nullopt, false},
        {with_boot("0.7.62", "reboot_required", std::nullopt), "reboot_unconfirmed", true},
        {with_boot("9.9.9", "reboot_required", *boot + 1), "reboot_required", true},
        {with_boot("0.7.62", "shutdown", std::nullopt), "shutdown", false},
        {with_boot("0.7.62", "installation_cancelled", std::nullopt), "installation_cancelled", false},
        {R"(["0.7.61",null,null,null])", "installation", false},
        {R"({"version":"0.7.61","error":"melted"})", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store(c.stored);
        auto u = make_updater();
        EXPECT_EQ(u->installation_outcome() ? std::optional<std::string>(update_error_name(*u->installation_outcome()))
                                            : std::nullopt,
                  c.outcome);
        EXPECT_TRUE(std::filesystem::exists(result_file())) << "the start keeps the file";
        feed->set_handler([](const auto&) { return merivane::testing::HttpServer::Reply{204, {}, ""}; });
        u->run_startup_task();
        EXPECT_EQ(std::filesystem::exists(result_file()), c.kept_by_startup_task);
        std::error_code ec;
        std::filesystem::remove(result_file(), ec);
    }
}

TEST_F(InstallationResult, UnconfirmedRebootNeedsTheUsersWord) {
    store(R"({"version":"0.7.62","error":"reboot_required","exit_code":3010,"boot_id":null})");
    auto u = make_updater();
    auto state = state_of(*u);
    EXPECT_EQ(state["error"], "reboot_unconfirmed");
    EXPECT_EQ(state["reboot_confirmation_required"], true);
    // The outcome survives a manual check.
    feed->set_handler([](const auto&) { return merivane::testing::HttpServer::Reply{204, {}, ""}; });
    ASSERT_TRUE(u->run_update_check(false));
    EXPECT_EQ(state_of(*u)["reboot_confirmation_required"], true);

    EXPECT_TRUE(u->confirm_update_reboot().has_value());
    state = state_of(*u);
    EXPECT_EQ(state["error"], nullptr);
    EXPECT_EQ(state["reboot_confirmation_required"], false);
    EXPECT_FALSE(std::filesystem::exists(result_file()));
    EXPECT_EQ(failure_kind(u->confirm_update_reboot()), UpdateError::Unavailable) << "nothing left to confirm";
}

TEST_F(InstallationResult, AKnownBootIdentifierIsNotOverruledByTheUser) {
    store(Json{{"version", "0.7.62"}, {"error", "reboot_required"}, {"exit_code", 3010},
               {"boot_id", platform::updater::read_boot_id().value()}}
              .dump());
    auto u = make_updater();
    EXPECT_EQ(state_of(*u)["error"], "reboot_required");
    EXPECT_EQ(failure_kind(u->confirm_update_reboot()), UpdateError::Unavailable);
    EXPECT_TRUE(std::filesystem::exists(result_file()));
}

TEST_F(InstallationResult, AManualCheckClearsAFailedInstallationOutcome) {
    store(R"({"version":"0.7.61","error":null})");
    auto u = make_updater();
    feed->set_handler([](const auto&) { return merivane::testing::HttpServer::Reply{204, {}, ""}; });
    ASSERT_TRUE(u->run_update_check(true));
    EXPECT_EQ(state_of(*u)["error"], "installation") << "automatic checks keep it";
    ASSERT_TRUE(u->run_update_check(false));
    EXPECT_EQ(state_of(*u)["error"], nullptr);
}

TEST_F(InstallationResult, AResultAtTheOlderRoamingLocationIsMovedFirst) {
    auto roaming = tmp.root() / "roaming";
    std::filesystem::create_directories(roaming);
    std::ofstream(roaming / "update-result-windows.json") << R"({"version":"0.7.61","error":null})";
    auto s = services(settings());
    s.roaming_folder = roaming;
    auto u = Updater::create(std::move(s));
    u->windows_updater_init();
    EXPECT_EQ(u->installation_outcome(), UpdateError::Installation);
    EXPECT_FALSE(std::filesystem::exists(roaming / "update-result-windows.json"));
    EXPECT_EQ(files::read_text(result_file()).value(), R"({"version":"0.7.61","error":null,"exit_code":null,"boot_id":null})");
}

} // namespace
} // namespace merivane::updater::testing
