// The desktop entry and the default handler in folders of the test's own, read back by GLib's
// and xdg-utils' readers.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/registry/desktop_entry.hpp"
#include "support/env.hpp"
#include "support/process.hpp"

namespace merivane::platform::registry {
namespace desktop_entry_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("mv-desktop-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.emplace_back(name, env::get(name));
        env::set("XDG_DATA_HOME", (root_ / "share").string());
        env::set("XDG_CONFIG_HOME", (root_ / "config").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) env::set(name.c_str(), *value);
            else env::unset(name.c_str());
        }
        fs::remove_all(root_);
    }
    std::string xdg_mime_default(const std::string& type) {
        auto out = root_ / ("xdg-mime-" + std::to_string(++runs_) + ".out");
        auto ran = process::run({.program = "/usr/bin/xdg-mime",
                                 .args = {"query", "default", type},
                                 .env = {"PATH=/usr/bin:/bin", "HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "share").string(),
                                         "XDG_CONFIG_HOME=" + (root_ / "config").string(), "XDG_DATA_DIRS=" + (root_ / "none").string()},
                                 .output = out},
                                20s);
        EXPECT_TRUE(ran) << ran.error().render();
        return process::last_line(out);
    }
    int runs_ = 0;
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

DesktopEntry entry_for(fs::path exe) {
    return {.id = "merivane.desktop",
            .name = "Merivane",
            .exe = std::move(exe),
            .mime_types = {"x-scheme-handler/merivane", "x-scheme-handler/http", "text/html"},
            .categories = {"Network", "WebBrowser"}};
}

// xdg-mime names our entry for our scheme, and for nothing else: the browser types are offered,
// never taken. What the list held before stays.
TEST_F(DesktopFolders, OurEntryBecomesTheDefaultForOurSchemeOnly) {
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "mimeapps.list") << "# mine\n[Default Applications]\ntext/plain=editor.desktop;\n";
    auto path = write_desktop_entry(entry_for("/opt/merivane/merivane"));
    ASSERT_TRUE(path) << path.error().render();
    EXPECT_EQ(*path, root_ / "share" / "applications" / "merivane.desktop");
    ASSERT_TRUE(set_default_handler("merivane.desktop", "x-scheme-handler/merivane"));
    EXPECT_EQ(xdg_mime_default("x-scheme-handler/merivane"), "merivane.desktop");
    std::ifstream in(root_ / "config" / "mimeapps.list");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("# mine"), std::string::npos) << text;
    EXPECT_NE(text.find("text/plain=editor.desktop;"), std::string::npos) << text;
    // The web types are listed in the entry, so the desktop offers it, but no default names them.
    EXPECT_EQ(text.find("http"), std::string::npos) << text;
    EXPECT_EQ(text.find("text/html"), std::string::npos) << text;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Entries that claim no type, whose program xdg-mime finds: it names one only where the list
// makes it a default.
void write_entries(const fs::path& root, std::initializer_list<const char*> ids) {
    fs::create_directories(root / "share" / "applications");
    for (const char* id : ids)
        std::ofstream(root / "share" / "applications" / id) << "[Desktop Entry]\nType=Application\nName=" << id
                                                            << "\nExec=/bin/true %u\n";
}

// A link at the list's name, whatever it points at, is never read: a new list takes its place,
// and what it pointed at stays as it was.
TEST_F(DesktopFolders, ALinkAtTheListIsReplacedUnread) {
    write_entries(root_, {"merivane.desktop", "secret.desktop"});
    const auto list = root_ / "config" / "mimeapps.list";
    const auto secret = root_ / "secret.nmconnection";
    const std::string secret_text = "[Default Applications]\ntext/plain=secret.desktop;\n[wifi-security]\npsk=hunter2\n";
    const auto shared = root_ / "shared";
    for (const fs::path& target : {secret, shared, root_ / "missing"}) {
        SCOPED_TRACE(target);
        fs::remove_all(root_ / "config");
        fs::create_directories(root_ / "config");
        std::ofstream(secret) << secret_text;
        ::chmod(secret.c_str(), 0600);
        std::ofstream(shared) << "[Default Applications]\ntext/plain=secret.desktop;\n";
        ::chmod(shared.c_str(), 0666);
        fs::create_symlink(target, list);
        ASSERT_TRUE(set_default_handler("merivane.desktop", "x-scheme-handler/merivane"));
        EXPECT_TRUE(S_ISREG(mode_of(list)));
        EXPECT_EQ(mode_of(list) & 07777, 0600u) << "the new list took the mode of what the link names";
        EXPECT_EQ(mode_of(shared) & 07777, 0666u);
        const std::string text = file_text(list);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret.desktop"), std::string::npos) << text;
        EXPECT_NE(text.find("x-scheme-handler/merivane=merivane.desktop;"), std::string::npos) << text;
        EXPECT_EQ(file_text(secret), secret_text);
        EXPECT_EQ(mode_of(secret) & 07777, 0600u);
        EXPECT_EQ(xdg_mime_default("x-scheme-handler/merivane"), "merivane.desktop");
        EXPECT_EQ(xdg_mime_default("text/plain"), "");
    }
}

// The list keeps its mode through the rewrite; a new one is the user's alone.
TEST_F(DesktopFolders, TheListKeepsItsMode) {
    write_entries(root_, {"merivane.desktop", "editor.desktop"});
    const auto list = root_ / "config" / "mimeapps.list";
    for (const unsigned mode : {0600u, 0640u, 0644u, 0u}) {
        SCOPED_TRACE(mode);
        fs::remove_all(root_ / "config");
        fs::create_directories(root_ / "config");
        if (mode) {
            std::ofstream(list) << "[Default Applications]\ntext/plain=editor.desktop;\n";
            ::chmod(list.c_str(), mode);
        }
        ASSERT_TRUE(set_default_handler("merivane.desktop", "x-scheme-handler/merivane"));
        EXPECT_EQ(mode_of(list) & 07777, mode ? mode : 0600u);
        EXPECT_EQ(xdg_mime_default("x-scheme-handler/merivane"), "merivane.desktop");
        if (mode) {
            EXPECT_EQ(xdg_mime_default("text/plain"), "editor.desktop");
        }
    }
}

// The Exec line, read as the desktop reads it, gives the executable as one word whatever it holds,
// then the link's placeholder.
class ExecQuoting : public ::testing::TestWithParam<std::string> {};

TEST_P(ExecQuoting, TheExecutableIsOneArgument) {
    const std::string text = desktop_entry_text(entry_for(GetParam()));
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    ASSERT_NE(exec, nullptr);
    // The "%%" of the entry is a literal "%" once the placeholders are expanded.
    std::string line = exec;
    g_free(exec);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
    std::vector<std::string> words(argv, argv + argc);
    g_strfreev(argv);
    std::string expected = GetParam();
    std::string doubled;
    for (char c : expected) {
        doubled.push_back(c);
        if (c == '%') doubled.push_back('%');
    }
    EXPECT_EQ(words, (std::vector<std::string>{doubled, "%u"})) << line;
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<ExecQuoting::ParamType> exec_quoting_cases() {
    return {
        "/opt/merivane/merivane", "/home/a b/merivane", "/tmp/$(touch x)/`id`/m", "/tmp/q\"uo\\te/m",
        "/tmp/100%/m",
    };
}

INSTANTIATE_TEST_SUITE_P(Paths, ExecQuoting, ::testing::ValuesIn(exec_quoting_cases()));

} // namespace desktop_entry_cases
} // namespace merivane::platform::registry
