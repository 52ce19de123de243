#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/json.hpp"

#include "platform/engine/chromium_tab_rig.hpp"
#include "plugins/browser/profile_contexts.hpp"

// A profile's preferences against Debian's Chromium: its tabs go on once they are stored, so an
// exit right after a new profile's first tab keeps them in the profile.
namespace merivane::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FirstTabClient final : public engine::Client {
public:
    void on_after_created(engine::Ref<engine::Browser>) override {}
    void on_before_close(engine::Ref<engine::Browser>) override {}
};

// The profile's Preferences file as Chromium left it; null when it is missing or not JSON.
Json preferences_file(const fs::path& profile) {
    std::ifstream in(profile / "Default" / "Preferences", std::ios::binary);
    if (!in) return Json();
    return Json::parse(in, nullptr, false);
}

// Each run is a new profile of a new engine: one that was lucky once does not pass three times.
TEST(ProfilePreferencesChromium, ANewProfilesFirstTabExitedAtOnceKeepsItsPreferences) {
    if (!merivane::testing::ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        merivane::testing::ChromiumTabRig rig;
        BrowserEnvironment env;
        env.user_data_path = [&rig]() -> Result<fs::path> { return rig.user_data(); };
        auto profiles = std::make_shared<ProfileContexts>(MainDispatch(*rig.engine), env);
        const std::string profile = "fresh" + std::to_string(run);
        ASSERT_FALSE(fs::exists(rig.user_data() / profile)) << "a new profile";
        engine::Ref<engine::RequestContext> context;
        engine::Ref<engine::BrowserView> first_tab;
        bool ready = false;
        profiles->with_request_context(profile, [&](engine::Ref<engine::RequestContext> c) {
            ready = true;
            context = c;
            if (c) first_tab = rig.engine->create_browser_view(engine::make_ref<FirstTabClient>(), rig.server.base_url() + "/",
                                                             {}, c);
        });
        ASSERT_TRUE(rig.run_until([&] { return ready; }, 30s));
        ASSERT_TRUE(context);
        ASSERT_TRUE(first_tab);
        // The exit, at once: nothing more of the loop runs before the engine ends.
        rig.engine->shut_down();
        const auto prefs = preferences_file(rig.user_data() / profile);
        ASSERT_TRUE(prefs.is_object()) << "Chromium wrote the profile's Preferences";
        EXPECT_EQ(prefs.value(Json::json_pointer("/download/prompt_for_download"), Json()), Json(true));
        EXPECT_EQ(prefs.value(Json::json_pointer("/session/restore_on_startup"), Json()), Json(5));
        EXPECT_EQ(prefs.value(Json::json_pointer("/download_bubble/partial_view_enabled"), Json()), Json(false));
        first_tab = {};
        context = {};
        profiles.reset();
    }
}

} // namespace
} // namespace merivane::browser
