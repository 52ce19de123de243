// The private-file check against the folders of the other accounts the program runs (the browser
// engine's profiles, the database server's data folder): those folders are not walked, their
// accounts' files of two names are refused by owner, and a search walks the private folders once.
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "plugins/agent/tools/fs_tools/fs_search_files.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent::tools {
namespace {

namespace fs = std::filesystem;

struct Account {
    uid_t uid;
    gid_t gid;
};

// The account's ids; none when the test cannot hand files to it (not root, or no such account).
std::optional<Account> account_named(const char* name) {
    const passwd* found = ::getpwnam(name);
    if (::geteuid() != 0 || found == nullptr) return std::nullopt;
    return Account{found->pw_uid, found->pw_gid};
}

// Hands `path` and all beneath it to the account, without following links.
void give_to(const fs::path& path, const Account& account) {
    ASSERT_EQ(::lchown(path.c_str(), account.uid, account.gid), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(entry.path().c_str(), account.uid, account.gid), 0) << entry.path();
}

// A data root as the program lays it out, with the private folders the file tools are given, and
// the active context's folder.
class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "data";
        for (const char* name : {"ctx", "User Data", "db", "logs"}) fs::create_directories(root / name);
        fs::create_directories(dir.path() / "elsewhere");
        env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
            return std::vector<Json>{Json{{"active_context_id", "ctx"}}};
        };
        env.context_path = [this](const std::string& id) -> Result<std::string> { return (root / id).string(); };
        env.private_paths = {(root / "User Data").string(), (root / "db").string(), (root / "db" / "server.log").string(),
                             (root / "logs").string()};
        context = fs::canonical(root / "ctx");
    }
    fs::path write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }
    // A second name for `file` in the context folder, as the model would name it.
    fs::path second_name(const fs::path& file, const std::string& name) {
        const fs::path link = context / name;
        fs::create_hard_link(file, link);
        return link;
    }
    // A chain of `depth` nested folders below `top`, a file at its end.
    void chain(const fs::path& top, int depth) {
        fs::path deepest = top;
        for (int i = 0; i < depth; ++i) deepest /= "d";
        fs::create_directories(deepest);
        write(deepest / "Cache", "CACHE");
    }

    testing::AgentTempDir dir;
    fs::path root;
    fs::path context;
    FsToolEnv env;
};

// A profile the engine account fills past what one walk looks at (here nested deeper than the
// walk goes) is not walked: a plain file of two names in the context is handed to the model. The
// program's own folders are still walked whole, and past the bound there every file of two names
// is refused, as it cannot be told from the private files.
TEST_F(PrivateFilesTest, AnEngineProfilePastTheWalksBoundsNoLongerRefusesFilesOfTwoNames) {
    const auto engine = account_named("merivane-engine");
    if (!engine) GTEST_SKIP() << "needs root and the engine account (scripts/setup)";
    const fs::path plain = write(dir.path() / "elsewhere" / "plain.txt", "PLAIN");
    const fs::path plain_link = second_name(plain, "plain.txt");

    chain(root / "User Data" / "Profile 1", 70);
    give_to(root / "User Data" / "Profile 1", *engine);
    {
        merivane::testing::LogCapture log;
        auto opened = open_resolved_for_reading(env, plain_link.string());
        ASSERT_TRUE(opened) << opened.error().render();
        EXPECT_FALSE(log.contains("cannot be told from the program's private files"));
        struct stat st {};
        ASSERT_EQ(::fstat(opened->get(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
    }

    chain(root / "User Data" / "Engine Tools", 70);
    merivane::testing::LogCapture log;
    auto refused = open_resolved_for_reading(env, plain_link.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), plain_link.string() + " is not available to the agent");
    EXPECT_TRUE(log.contains("[agent] " + plain_link.string() +
                             " refused: it cannot be told from the program's private files: the private folders are nested "
                             "deeper than 64 levels"));
}

// The files of the engine's and the database server's accounts are told by owner, not by a walk:
// one of two names that account owns is refused wherever its names are; a file of one name is the
// file of its path. The program's own log, kept in the server's folder, is named and refused under
// another name too.
TEST_F(PrivateFilesTest, FilesOfTheEngineAndDatabaseAccountsAreRefusedByOwner) {
    const auto engine = account_named("merivane-engine");
    const auto server = account_named("postgres");
    if (!engine || !server) GTEST_SKIP() << "needs root, the engine account and the database server's account (scripts/setup)";
    const fs::path cookies = write(root / "User Data" / "Profile 1" / "Cookies", "COOKIES");
    give_to(root / "User Data" / "Profile 1", *engine);
    const fs::path table = write(root / "db" / "cluster" / "base" / "1" / "1259", "TABLE");
    const fs::path server_log = write(root / "db" / "server.log", "LOG");
    give_to(root / "db" / "cluster", *server);
    ASSERT_EQ(::chown((root / "db").c_str(), server->uid, server->gid), 0);
    const fs::path engine_elsewhere = write(dir.path() / "elsewhere" / "engine.txt", "ENGINE");
    const fs::path server_elsewhere = write(dir.path() / "elsewhere" / "server.txt", "SERVER");
    const fs::path engine_single = write(dir.path() / "elsewhere" / "single.txt", "ONE");
    give_to(engine_elsewhere, *engine);
    give_to(server_elsewhere, *server);
    give_to(engine_single, *engine);
    const fs::path plain = write(dir.path() / "elsewhere" / "plain.txt", "PLAIN");

    struct Case {
        std::string name;
        fs::path file;
        bool linked; // given a second name in the context folder first
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a profile's file", cookies, true, true},
        {"a file of the engine's account outside the private folders", engine_elsewhere, true, true},
        {"a file of the server's data folder", table, true, true},
        {"a file of the server's account outside the private folders", server_elsewhere, true, true},
        {"the program's log in the server's folder", server_log, true, true},
        {"a file of one name of the engine's account", engine_single, false, false},
        {"a plain file of two names", plain, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.linked ? second_name(c.file, c.file.filename().string() + ".link") : c.file;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        auto found = is_private_file(env.private_paths, st);
        ASSERT_TRUE(found) << found.error().render();
        EXPECT_EQ(*found, c.refused);
        files::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        EXPECT_EQ(refuse_private_file(env.private_paths, fd.get(), "shown"),
                  c.refused ? std::optional<std::string>("shown is not available to the agent") : std::nullopt);
    }
    // The tools' own open refuses the same names in the context folder.
    auto opened = open_resolved_for_reading(env, (context / "engine.txt.link").string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().render(), (context / "engine.txt.link").string() + " is not available to the agent");
    EXPECT_TRUE(open_resolved_for_reading(env, (context / "plain.txt.link").string()));
}

// The folders a watch saw opened (its folder or one in it) since the last read. The watch takes
// the closes too: the kernel merges an event into the same one queued just before it.
std::size_t folder_opens(int watch) {
    std::size_t opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const auto n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) return opens;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR)) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// A search over many names of a private file (each refused) and of a plain file (each listed)
// walks the private folders once, at its first name of two: what the kernel reports opened there.
// A search that meets no such name walks nothing.
TEST_F(PrivateFilesTest, ASearchWalksThePrivateFoldersOnce) {
    const fs::path log_file = write(root / "logs" / "merivane.log", "PRIVATE");
    const fs::path plain = write(dir.path() / "elsewhere" / "plain.txt", "PLAIN");
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back(second_name(log_file, "log-" + std::to_string(i) + ".txt").string());
    for (int i = 0; i < 5; ++i) names.push_back(second_name(plain, "plain-" + std::to_string(i) + ".txt").string());
    const std::string single = write(context / "single.txt", "ONE").string();

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root / "logs").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    std::vector<std::string> sent;
    env.file_search = [&](const AgentFileSearchRequest& request) -> Result<> {
        for (const auto& path : sent)
            request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Filename>, types::SearchNameMatch{.path = path}));
        return {};
    };
    auto tool = fs_search_files_tool(env, new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt));

    sent = {single};
    auto alone = Json::parse(call_agent_tool(tool, R"({"query":"txt"})", nullptr));
    ASSERT_EQ(alone["results"].size(), 1u) << alone.dump();
    EXPECT_EQ(folder_opens(watch), 0u) << "no file of two names: no walk";

    sent = names;
    auto result = Json::parse(call_agent_tool(tool, R"({"query":"txt"})", nullptr));
    std::vector<std::string> listed;
    for (const auto& hit : result["results"]) listed.push_back(hit["path"]);
    EXPECT_EQ(listed, std::vector<std::string>(names.end() - 5, names.end()));
    EXPECT_EQ(folder_opens(watch), 1u) << "one walk for the whole search";
    ::close(watch);
}

} // namespace
} // namespace merivane::agent::tools
