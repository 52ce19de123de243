#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/browser/downloads/registry_state.hpp"

// Each case runs in a process of its own (ctest), so "first use" is this case's first use.
namespace merivane::browser::downloads {
namespace {

using types::events::DownloadState;

DownloadMeta registry_sample(std::string id, std::uint32_t internal_id, std::string profile) {
    return DownloadMeta{std::move(id), internal_id, std::move(profile), "ctx-1", "a.pdf", DownloadState::Pending};
}

// Leaves the process-wide maps empty for the next case when all cases share one process.
class DownloadRegistryMaps : public ::testing::Test {
protected:
    void TearDown() override {
        download_metas().with([](auto& m) { m.clear(); });
        download_tabs().with([](auto& m) { m.clear(); });
    }
};

TEST_F(DownloadRegistryMaps, StartEmptyAndStayOneInstanceForEveryCaller) {
    EXPECT_TRUE(download_metas().with([](const auto& m) { return m.empty(); }));
    EXPECT_TRUE(download_tabs().with([](const auto& m) { return m.empty(); }));

    download_metas().with([](auto& m) { m.emplace("d-1", registry_sample("d-1", 4, "p-1")); });
    download_tabs().with([](auto& m) { m.emplace("d-1", "tab-1"); });
    EXPECT_EQ(&download_metas(), &download_metas());
    EXPECT_EQ(download_metas().with([](const auto& m) { return m.size(); }), 1u);
    // The two maps are apart: an entry in one is not in the other.
    EXPECT_EQ(download_tabs().with([](const auto& m) { return m.at("d-1"); }), "tab-1");
}

TEST_F(DownloadRegistryMaps, ConcurrentFirstUseMakesOneMapThatKeepsEveryInsert) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const void*> seen(kThreads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();  // all threads reach the first use together
            auto& tabs = download_tabs();
            seen[static_cast<std::size_t>(i)] = &tabs;
            tabs.with([&](auto& m) { m.emplace("d-" + std::to_string(i), "tab-" + std::to_string(i)); });
        });
    threads.clear();
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(download_tabs().with([](const auto& m) { return m.size(); }), static_cast<std::size_t>(kThreads));
}

TEST_F(DownloadRegistryMaps, FindsARecordByProfileAndEngineNumberOnly) {
    download_metas().with([](auto& m) {
        m.emplace("d-1", registry_sample("d-1", 4, "p-1"));
        m.emplace("d-2", registry_sample("d-2", 4, "p-2"));
        m.emplace("d-3", registry_sample("d-3", 5, "p-1"));
    });
    struct Case {
        std::string_view profile;
        std::uint32_t internal_id;
        std::optional<std::string> found;
    };
    const Case cases[] = {{"p-1", 4, "d-1"}, {"p-2", 4, "d-2"}, {"p-1", 5, "d-3"}, {"p-2", 5, std::nullopt},
                          {"p-3", 4, std::nullopt}};
    for (const auto& c : cases) {
        auto meta = find_download_meta(c.profile, c.internal_id);
        ASSERT_EQ(meta.has_value(), c.found.has_value()) << c.profile << "/" << c.internal_id;
        if (meta) EXPECT_EQ(meta->id, *c.found);
    }
}

TEST_F(DownloadRegistryMaps, ReassigningATabMovesOnlyItsDownloads) {
    download_tabs().with([](auto& m) {
        m.emplace("d-1", "tab-old");
        m.emplace("d-2", "tab-other");
        m.emplace("d-3", "tab-old");
    });
    reassign_tab_downloads("tab-old", "tab-bg");
    auto tabs =
        download_tabs().with([](const auto& m) { return std::map<std::string, std::string>(m.begin(), m.end()); });
    EXPECT_EQ(tabs, (std::map<std::string, std::string>{{"d-1", "tab-bg"}, {"d-2", "tab-other"}, {"d-3", "tab-bg"}}));
}

} // namespace
} // namespace merivane::browser::downloads
