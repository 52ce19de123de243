// The registration with the desktop in XDG folders of the test's own, read back by xdg-utils, the
// desktop's database and its validator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "app/desktop_registration.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "testing/log_capture.hpp"

namespace merivane::app {
namespace desktop_registration_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kOfferedTypes = {"x-scheme-handler/merivane", "text/html",
                                                "application/xhtml+xml",     "image/svg+xml",
                                                "application/pdf",           "x-scheme-handler/http",
                                                "x-scheme-handler/https",    "x-scheme-handler/ftp",
                                                "x-scheme-handler/mailto"};

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A group of a key file as key -> value (comments and other groups left out); empty when the file
// or the group is missing.
std::map<std::string, std::string> key_file_group(const fs::path& path, const std::string& group) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            inside = line == "[" + group + "]";
            continue;
        }
        const auto equals = line.find('=');
        if (inside && equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return out;
}

class DesktopRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/xdg-mime", "/usr/bin/desktop-file-validate", "/usr/bin/update-desktop-database"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
        root_ = fs::temp_directory_path() / ("mv-register-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "config");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.emplace_back(name, env::get(name));
        env::set("XDG_DATA_HOME", share().string());
        env::set("XDG_CONFIG_HOME", (root_ / "config").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) env::set(name.c_str(), *value);
            else env::unset(name.c_str());
        }
        if (!root_.empty()) fs::remove_all(root_);
    }
    fs::path share() const { return root_ / "share"; }
    fs::path entry() const { return share() / "applications" / "merivane.desktop"; }
    fs::path mimeapps() const { return root_ / "config" / "mimeapps.list"; }

    // A desktop tool in the test's folders only (no system folders, no desktop session); its
    // output, and whether it exited with 0.
    std::pair<bool, std::string> tool(const std::string& program, std::vector<std::string> args) {
        const auto out = root_ / ("tool-" + std::to_string(++runs_) + ".out");
        auto ran = process::run({.program = program,
                                 .args = std::move(args),
                                 .env = {"PATH=/usr/bin:/bin", "HOME=" + root_.string(), "XDG_DATA_HOME=" + share().string(),
                                         "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                         "XDG_DATA_DIRS=" + (root_ / "none").string(),
                                         "XDG_CONFIG_DIRS=" + (root_ / "none").string()},
                                 .output = out},
                                20s);
        return {ran.has_value(), file_text(out)};
    }
    std::string xdg_mime_default(const std::string& type) {
        auto [ok, out] = tool("/usr/bin/xdg-mime", {"query", "default", type});
        EXPECT_TRUE(ok) << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    fs::path root_;
    int runs_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The entry is valid, offers the browser's types, and the desktop's database knows it for each;
// mimeapps.list names it for our own scheme only, and a choice the user made stays theirs.
TEST_F(DesktopRegistration, TheEntryOffersTheWebTypesAndIsTheDefaultOnlyForOurScheme) {
    // The user chose another browser for web pages.
    fs::create_directories(share() / "applications");
    std::ofstream(share() / "applications" / "otherbrowser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n";
    std::ofstream(mimeapps()) << "[Default Applications]\ntext/html=otherbrowser.desktop;\n";
    auto path = register_with_desktop("merivane", "/opt/merivane dir/merivane", "Merivane");
    ASSERT_TRUE(path) << path.error().render();
    EXPECT_EQ(*path, entry());

    auto [valid, report] = tool("/usr/bin/desktop-file-validate", {entry().string()});
    EXPECT_TRUE(valid) << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << report;

    const auto fields = key_file_group(entry(), "Desktop Entry");
    std::string types;
    for (const auto& type : kOfferedTypes) types += type + ";";
    EXPECT_EQ(fields.at("MimeType"), types);

    // update-desktop-database's cache lists the entry for every type it offers.
    const auto cache = key_file_group(share() / "applications" / "mimeinfo.cache", "MIME Cache");
    for (const auto& type : kOfferedTypes) {
        ASSERT_TRUE(cache.contains(type)) << type << "\n" << file_text(share() / "applications" / "mimeinfo.cache");
        EXPECT_EQ(cache.at(type), "merivane.desktop;") << type;
    }

    EXPECT_EQ(key_file_group(mimeapps(), "Default Applications"),
              (std::map<std::string, std::string>{{"text/html", "otherbrowser.desktop;"},
                                                  {"x-scheme-handler/merivane", "merivane.desktop;"}}));
    EXPECT_EQ(xdg_mime_default("x-scheme-handler/merivane"), "merivane.desktop");
    EXPECT_EQ(xdg_mime_default("text/html"), "otherbrowser.desktop") << "the user's browser stays the default";
    // With no choice of the user's, the desktop falls back on the only entry its database offers.
    EXPECT_EQ(xdg_mime_default("application/pdf"), "merivane.desktop");

    // A second start leaves the same files.
    const auto first_entry = file_text(entry());
    const auto first_list = file_text(mimeapps());
    const auto first_cache = file_text(share() / "applications" / "mimeinfo.cache");
    ASSERT_TRUE(register_with_desktop("merivane", "/opt/merivane dir/merivane", "Merivane"));
    EXPECT_EQ(file_text(entry()), first_entry);
    EXPECT_EQ(file_text(mimeapps()), first_list);
    EXPECT_EQ(file_text(share() / "applications" / "mimeinfo.cache"), first_cache);
}

// The start's registration logs its outcome in the browser registration's own lines.
TEST_F(DesktopRegistration, TheStartLogsTheRegistrationAsABrowserOrWhyItFailed) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    {
        merivane::testing::LogCapture log;
        register_with_desktop("merivane", "Merivane");
        EXPECT_TRUE(log.contains("set_register_browser_per_user: registered as a browser at path: " + exe.string()));
        EXPECT_TRUE(log.contains("[register] 'merivane' now opens " + exe.string()));
    }
    EXPECT_TRUE(fs::exists(entry()));

    // The data folder cannot hold the applications folder: a file stands in its way.
    fs::remove_all(share());
    std::ofstream(share()) << "not a folder";
    merivane::testing::LogCapture log;
    register_with_desktop("merivane", "Merivane");
    EXPECT_TRUE(log.contains("set_register_browser_per_user: failed to register as a browser: cannot create " +
                             (share() / "applications").string()));
    EXPECT_FALSE(log.contains("registered as a browser at path"));
}

} // namespace desktop_registration_cases
} // namespace merivane::app
