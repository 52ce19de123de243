/*
 * Exercises the two maps that track browser downloads: one from download id to its metadata, one
 * from download id to the tab that owns it. The cases fill the maps through with(), which hands
 * the map to a callback, and then check lookups by profile and engine number and the bulk move
 * from one tab to another. The last case sets two registries side by side to show that neither
 * reads nor changes the other's entries.
 */
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/browser/downloads/registry_state.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::browser::downloads {
namespace {

using types::events::DownloadState;

// Context, file name and state are the same in each record, so a case can tell records apart only
// by id, engine number and profile.
DownloadMeta registry_sample(std::string id, std::uint32_t internal_id, std::string profile) {
    return DownloadMeta{std::move(id), internal_id, std::move(profile), "ctx-1", "a.pdf", DownloadState::Pending};
}

// The maps of one registry, made with the case.
class DownloadRegistryMaps : public ::testing::Test {
protected:
    StateMap<DownloadMeta>& download_metas() { return records.download_metas(); }
    StateMap<std::string>& download_tabs() { return records.download_tabs(); }
    std::optional<DownloadMeta> find_download_meta(std::string_view profile, std::uint32_t internal_id) {
        return records.find_download_meta(profile, internal_id);
    }
    void reassign_tab_downloads(std::string_view old_tab, std::string_view new_tab) {
        records.reassign_tab_downloads(old_tab, new_tab);
    }

    DownloadRecords records;
};

TEST_F(DownloadRegistryMaps, StartEmptyAndStayOneInstanceForEveryCaller) {
    EXPECT_TRUE(download_metas().with([](const auto& m) { return m.empty(); }));
    EXPECT_TRUE(download_tabs().with([](const auto& m) { return m.empty(); }));

    download_metas().with([](auto& m) { m.emplace("d-1", registry_sample("d-1", 4, "p-1")); });
    download_tabs().with([](auto& m) { m.emplace("d-1", "tab-1"); });
    // The accessors must return the same object each time; a copy or a new map per call would lose
    // the insert above.
    EXPECT_EQ(&download_metas(), &download_metas());
    EXPECT_EQ(download_metas().with([](const auto& m) { return m.size(); }), 1u);
    // The two maps are apart: an entry in one is not in the other.
    EXPECT_EQ(download_tabs().with([](const auto& m) { return m.at("d-1"); }), "tab-1");
}

TEST_F(DownloadRegistryMaps, ConcurrentUseSeesOneMapThatKeepsEveryInsert) {
    constexpr int kThreads = 8;
    // The count must equal the number of threads, or arrive_and_wait would never let them go.
    std::latch start(kThreads);
    // Sized up front so that each thread writes its own slot and needs no lock.
    std::vector<const void*> seen(kThreads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();  // all threads reach the map together
            auto& tabs = download_tabs();
            seen[static_cast<std::size_t>(i)] = &tabs;
            tabs.with([&](auto& m) { m.emplace("d-" + std::to_string(i), "tab-" + std::to_string(i)); });
        });
    // Destroying a jthread joins it, so the reads below start only after the last insert.
    threads.clear();
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(download_tabs().with([](const auto& m) { return m.size(); }), static_cast<std::size_t>(kThreads));
}

TEST_F(DownloadRegistryMaps, FindsARecordByProfileAndEngineNumberOnly) {
    // Number 4 occurs in two profiles and p-1 has two numbers, so neither part alone picks out a
    // record.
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
        // Stops on a mismatch, so inside the if below c.found surely holds a value to dereference.
        ASSERT_EQ(meta.has_value(), c.found.has_value()) << c.profile << "/" << c.internal_id;
        if (meta) {
            EXPECT_EQ(meta->id, *c.found);
        }
    }
}

TEST_F(DownloadRegistryMaps, ReassigningATabMovesOnlyItsDownloads) {
    download_tabs().with([](auto& m) {
        m.emplace("d-1", "tab-old");
        m.emplace("d-2", "tab-other");
        m.emplace("d-3", "tab-old");
    });
    reassign_tab_downloads("tab-old", "tab-bg");
    // Copied into an ordered map so the whole content can be compared at once, whatever order the
    // source iterates in.
    auto tabs =
        download_tabs().with([](const auto& m) { return std::map<std::string, std::string>(m.begin(), m.end()); });
    EXPECT_EQ(tabs, (std::map<std::string, std::string>{{"d-1", "tab-bg"}, {"d-2", "tab-other"}, {"d-3", "tab-bg"}}));
}

// Two registries (two applications in one process) keep their downloads apart.
TEST_F(DownloadRegistryMaps, TwoRegistriesDoNotSeeEachOthersDownloads) {
    DownloadRecords other;
    download_metas().with([](auto& m) { m.emplace("d-1", registry_sample("d-1", 4, "p-1")); });
    download_tabs().with([](auto& m) { m.emplace("d-1", "tab-1"); });
    EXPECT_TRUE(other.download_metas().with([](const auto& m) { return m.empty(); }));
    EXPECT_TRUE(other.download_tabs().with([](const auto& m) { return m.empty(); }));
    EXPECT_FALSE(other.find_download_meta("p-1", 4));
    // Both registries now have a download on tab-1, so a move that reached across would turn d-1
    // into tab-bg here.
    other.download_tabs().with([](auto& m) { m.emplace("d-2", "tab-1"); });
    other.reassign_tab_downloads("tab-1", "tab-bg");
    EXPECT_EQ(download_tabs().with([](const auto& m) { return m.at("d-1"); }), "tab-1");
    ASSERT_TRUE(find_download_meta("p-1", 4));
}

} // namespace
} // namespace merivane::browser::downloads
