#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "plugins/facilities/native_apps.hpp"
#include "facilities_fixture.hpp"

namespace merivane::facilities {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec + "\n" + extra;
}

class AppIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = root.path() / "bin";
        fs::create_directories(bin);
        for (auto name : {"editor", "viewer", "uninstall-helper", "my app"}) make_program(bin / name);
        root.write("bin/not-executable", "data");
        sources.application_folders = {root.path() / "system/applications", root.path() / "user/applications"};
        sources.search_path = {root.path() / "empty", bin};
    }
    static void make_program(const fs::path& path) {
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    }
    ScratchFolder root{"apps"};
    fs::path bin;
    AppIndexSources sources;
};

TEST_F(AppIndexTest, ShownApplicationsWithAnExistingProgramAreIndexed) {
    root.write("system/applications/editor.desktop", entry("Editor", "editor %F"));
    root.write("system/applications/sub/viewer.desktop", entry("Viewer", "\"" + (bin / "viewer").string() + "\" --new"));
    root.write("system/applications/spaced.desktop", entry("Spaced", "\"" + (bin / "my app").string() + "\""));
    root.write("system/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nExec=editor\n");
    root.write("system/applications/hidden.desktop", entry("Hidden", "editor", "NoDisplay=true\n"));
    root.write("system/applications/gone.desktop", entry("Gone", "no-such-program"));
    root.write("system/applications/data.desktop", entry("Data", (bin / "not-executable").string()));
    root.write("system/applications/relative.desktop", entry("Relative", "bin/editor"));
    root.write("system/applications/remove.desktop", entry("Uninstall Editor", "editor"));
    root.write("system/applications/helper.desktop", entry("Helper", "uninstall-helper"));
    root.write("system/applications/other-group.desktop", "[Other]\nType=Application\nName=X\nExec=editor\n");
    root.write("system/applications/readme.txt", entry("Text", "editor"));

    auto index = build_app_index(sources);
    const AppIndex expected{{"Editor", (bin / "editor").string()},
                            {"Spaced", (bin / "my app").string()},
                            {"Viewer", (bin / "viewer").string()}};
    EXPECT_EQ(index, expected);
}

TEST_F(AppIndexTest, TheUsersEntryReplacesAnEqualName) {
    root.write("system/applications/editor.desktop", entry("Editor", "editor"));
    root.write("user/applications/mine.desktop", entry("Editor", "viewer"));
    auto index = build_app_index(sources);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at("Editor"), (bin / "viewer").string());
}

TEST_F(AppIndexTest, ListAnswersNamePathIconInOrderAndNullIcons) {
    root.write("system/applications/editor.desktop", entry("Editor", "editor"));
    root.write("system/applications/viewer.desktop", entry("Viewer", "viewer"));
    auto index = build_app_index(sources);
    auto reply = os_application_list(index, [&](const std::string& exe) -> std::optional<std::string> {
        if (exe.ends_with("editor")) return "/icons/editor.png";
        return std::nullopt;
    });
    const auto expected = Json::parse(R"({"status":"OK","data":[)"
                                      R"({"app_name":"Editor","exe_path":")" + (bin / "editor").string() +
                                      R"(","icon_path":"/icons/editor.png"},)"
                                      R"({"app_name":"Viewer","exe_path":")" + (bin / "viewer").string() +
                                      R"(","icon_path":null}]})");
    EXPECT_EQ(reply.dump(), expected.dump());
}

TEST(NativeAppCommands, ListingAnswersOkWithoutErrors) {
    auto app = testing::facilities_app();
    auto list = app->call("get_os_application_list");
    ASSERT_TRUE(list) << list.error().dump();
    EXPECT_EQ((*list)["status"], "OK");
    EXPECT_TRUE((*list)["data"].is_array());
    EXPECT_FALSE(list->contains("errors"));
}

} // namespace
} // namespace merivane::facilities
