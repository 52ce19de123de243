// Session folders and saved articles, and the attachment registry's expiry with an injected clock.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/artifacts/artifacts.hpp"
#include "plugins/agent/attachments/attachment_registry.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent {
namespace {

using testing::AgentTempDir;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the expected HTML can be compared exactly. A file
// that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ArtifactsTest, PageLimitIsInclusive) {
    // The limit is 350 * 1024 = 358400 bytes, and a page of just that size passes. One byte more
    // is refused, yet the message shows 350 KiB on both sides because sizes are printed in whole
    // KiB.
    EXPECT_TRUE(ensure_within_attachment_limit(358400));
    merivane::testing::LogCapture log;
    auto over = ensure_within_attachment_limit(358401);
    ASSERT_FALSE(over);
    EXPECT_EQ(types::record_of(over.error()), (types::Error{505, "The page is too large to attach (350 KiB, limit 350 KiB)"}));
    EXPECT_TRUE(log.contains("[ensure_within_attachment_limit] rejecting 350 KiB, limit is 350 KiB"));
}

TEST(ArtifactsTest, ArticleFileEscapesTheTitleAndTakesItsName) {
    AgentTempDir dir;
    const auto session = dir.path() / "agent" / "s1";
    // The extension of the given name gives way to .html. The title is escaped, while the body
    // goes in untouched, so the entity already in it is not escaped a second time.
    auto saved = save_article(session, "3f2a.tmp", "A & B <c>", "<p>\"body\" &amp;</p>");
    ASSERT_TRUE(saved) << saved.error().render();
    EXPECT_EQ(*saved, session / "3f2a.html");
    EXPECT_EQ(read_all(*saved),
              "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
              "<title>A &amp; B &lt;c&gt;</title>\n</head>\n<body>\n<p>\"body\" &amp;</p>\n</body>\n</html>\n");

    auto again = save_article(session, "3f2a", "t", "second");
    ASSERT_TRUE(again);
    EXPECT_NE(read_all(*again).find("second"), std::string::npos) << "the same name replaces the file";
    // A name without a usable last component falls back to tab.html.
    EXPECT_EQ(*save_article(session, "/", "t", "b"), session / "tab.html");
    EXPECT_EQ(*save_article(session, "../../escape", "t", "b"), session / "escape.html") << "only the last component names it";

    auto none = save_article(std::nullopt, "x", "t", "b");
    ASSERT_FALSE(none);
    EXPECT_EQ(types::record_of(none.error()), (types::Error{504, "The page could not be saved to attach to the request"}));
    // The body alone would just fit at 358400 bytes, so the refusal shows that the limit counts
    // the surrounding HTML too.
    auto large = save_article(session, "big", "t", std::string(358400, 'x'));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code(), 505);
}

TEST(ArtifactsTest, SessionFolderGoesWithItsLastHolderAndSweepEmptiesTheFolder) {
    AgentTempDir dir;
    LocalDataFolder local = [&]() -> Result<fs::path> { return dir.path(); };
    auto path = new_session_dir(local);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), dir.path() / "agent");
    {
        auto guard = std::make_shared<SessionDir>(path);
        auto share = guard;
        ASSERT_TRUE(save_article(guard->path(), "a", "t", "b"));
        // From here on share is the last holder. It goes at the end of the block and takes the
        // folder with it, saved article included.
        guard.reset();
        EXPECT_TRUE(fs::exists(*path)) << "a share is still held";
    }
    EXPECT_FALSE(fs::exists(*path));

    merivane::testing::LogCapture log;
    // Removing a folder that is already gone ends in a log line, not in an exception.
    remove_session_dir(*path);
    EXPECT_TRUE(log.contains("[remove_session_dir] session directory " + path->string() + " not found"));

    // Saving creates the missing parents, which leaves a stale session for the sweep to find. The
    // sweep then takes the agent folder itself, not just its contents.
    ASSERT_TRUE(save_article(dir.path() / "agent" / "old", "a", "t", "b"));
    sweep(local);
    EXPECT_FALSE(fs::exists(dir.path() / "agent"));
    EXPECT_FALSE(new_session_dir([]() -> Result<fs::path> { return fail(Error("no folder")); }));
    EXPECT_TRUE(log.contains("[artifacts_dir] cannot resolve the app local data dir: no folder"));
}

// A request's folder is named when a holder first asks for its path, once for every holder and
// thread, and removed at the last release only when something made it: a folder never asked for
// or never written leaves nothing on disk and no warning, and resolves no local data folder.
TEST(ArtifactsTest, SessionFolderIsNamedWhenAskedAndRemovedOnlyWhenMade) {
    AgentTempDir dir;
    // Counts the lookups of the local data folder, which shows when a name is made. It is atomic
    // because the lookup may run on one of the holder threads below.
    std::atomic<int> resolved = 0;
    LocalDataFolder local = [&]() -> Result<fs::path> {
        ++resolved;
        return dir.path();
    };
    merivane::testing::LogCapture log;
    {
        SessionDir unasked(local);
        EXPECT_FALSE(unasked.named());
    }
    EXPECT_EQ(resolved, 0);
    // Declared outside the block so that the path can still be checked once its holder is gone.
    std::optional<fs::path> unwritten;
    {
        SessionDir asked(local);
        unwritten = asked.path();
        EXPECT_TRUE(asked.named());
        EXPECT_EQ(asked.path(), unwritten) << "named once";
    }
    EXPECT_EQ(resolved, 1);
    ASSERT_TRUE(unwritten);
    EXPECT_EQ(unwritten->parent_path(), dir.path() / "agent");
    EXPECT_FALSE(fs::exists(dir.path() / "agent"));
    EXPECT_FALSE(log.contains("[remove_session_dir]")) << "nothing was made, so nothing is removed";

    auto guard = std::make_shared<SessionDir>(local);
    std::vector<std::optional<fs::path>> seen(4);
    {
        // The jthreads join at the end of this block, so seen is read only after the writes are
        // done, and the threads' shares are gone before guard is reset below.
        std::vector<std::jthread> holders;
        // Each thread writes its own element of seen, whose size is fixed beforehand, so the
        // references stay valid and no lock is needed.
        for (auto& path : seen) holders.emplace_back([&path, share = guard] { path = share->path(); });
    }
    for (const auto& path : seen) EXPECT_EQ(path, seen[0]);
    // One lookup for the earlier holder plus one for the four threads together.
    EXPECT_EQ(resolved, 2);
    ASSERT_TRUE(seen[0]);
    EXPECT_NE(seen[0], unwritten) << "every request has its own folder";
    ASSERT_TRUE(save_article(guard->path(), "a", "t", "b"));
    // This releases the last share. The saved article has made the folder, so this time there is
    // something to remove.
    guard.reset();
    EXPECT_FALSE(fs::exists(*seen[0]));
    EXPECT_TRUE(log.contains("[remove_session_dir] session directory " + seen[0]->string() + " removed successfully"));
    EXPECT_FALSE(log.contains("not found"));

    // A failed lookup gives the caller an empty path and a log line, so callers must test the path
    // before using it.
    SessionDir without([]() -> Result<fs::path> { return fail(Error("gone")); });
    EXPECT_FALSE(without.path());
    EXPECT_TRUE(log.contains("[artifacts_dir] cannot resolve the app local data dir: gone"));
}

class AttachmentRegistryTest : public ::testing::Test {
protected:
    // The registry reads this value through its clock callback, so a test moves time by adding to
    // it and never sleeps. It is declared before the registry because members are initialized in
    // order.
    AgentAttachmentRegistry::Clock::time_point now = AgentAttachmentRegistry::Clock::now();
    AgentAttachmentRegistry registry{[this] { return now; }};
};

TEST_F(AttachmentRegistryTest, ExpiresAfterSixHundredSeconds) {
    const auto id = registry.register_file(fs::path("/tmp/a.txt"), "agent");
    EXPECT_EQ(id.size(), 36u);
    now += std::chrono::seconds(599);
    EXPECT_EQ(*registry.resolve(id, "agent"), fs::path("/tmp/a.txt"));
    EXPECT_EQ(*registry.resolve(id, "agent"), fs::path("/tmp/a.txt")) << "resolving keeps the entry";
    // The entry is now 599 + 2 = 601 seconds old, one past the limit.
    now += std::chrono::seconds(2);
    EXPECT_EQ(types::record_of(registry.resolve(id, "agent").error()), (types::Error{4652, "Attachment selection has expired, pick the file again"}));
    EXPECT_EQ(registry.resolve(id, "main").error().code(), 4651) << "the window is tested before the age";
    // The expired entry outlives the failed resolves above, which could still tell its age and
    // window. The next registration drops it, so the same id changes from 4652 to 4650.
    registry.register_file(fs::path("/tmp/b.txt"), "agent");
    EXPECT_EQ(types::record_of(registry.resolve(id, "agent").error()), (types::Error{4650, "Unknown or expired attachment"}));
}

TEST_F(AttachmentRegistryTest, ExactlySixHundredSecondsIsStillValidAndIdsAreFresh) {
    const auto a = registry.register_file(fs::path("/tmp/a.txt"), "agent");
    const auto b = registry.register_file(fs::path("/tmp/a.txt"), "agent");
    EXPECT_NE(a, b);
    // An age equal to the limit still counts as valid; expiry starts beyond it.
    now += std::chrono::seconds(600);
    EXPECT_TRUE(registry.resolve(a, "agent"));
    EXPECT_EQ(types::record_of(registry.resolve(b, "main").error()), (types::Error{4651, "Attachment was not selected by this window"}));
}

// Past the entry bound the oldest entry goes, so that registrations cannot grow the registry
// without end; the newer ones keep their paths.
TEST_F(AttachmentRegistryTest, TheOldestEntryGoesPastTheBound) {
    std::vector<std::string> ids;
    // The inclusive bound registers one entry more than fits, so exactly ids[0] must go. The
    // millisecond step gives the entries distinct ages, which makes the oldest one unambiguous; a
    // much larger step could expire entries by age and hide what is tested here.
    for (std::size_t i = 0; i <= kMaxAttachmentEntries; ++i) {
        ids.push_back(registry.register_file("/tmp/f" + std::to_string(i), "agent"));
        now += std::chrono::milliseconds(1);
    }
    EXPECT_EQ(registry.resolve(ids[0], "agent").error().code(), 4650) << "the oldest went";
    for (std::size_t i = 1; i < ids.size(); ++i) {
        auto kept = registry.resolve(ids[i], "agent");
        ASSERT_TRUE(kept) << i;
        EXPECT_EQ(*kept, fs::path("/tmp/f" + std::to_string(i)));
    }
}

} // namespace
} // namespace merivane::agent
