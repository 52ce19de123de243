#include <gtest/gtest.h>

#include "plugins/db/queries/search_history.hpp"
#include "search_fixture.hpp"

namespace merivane::db::test {
namespace {


class SearchHistoryTest : public SearchDbTest {};

TEST_F(SearchHistoryTest, RelevantHistoryMatchesEveryTokenOncePerText) {
    const auto c = ctx("Work");
    history(c, "Foo  Bar baz", "2026-01-01T00:00:00Z");
    history(c, "foo only", "2026-01-02T00:00:00Z");
    history(c, "bar baz", "2026-01-05T00:00:00Z");
    EXPECT_EQ(MUST(db_query_relevant_search_history(sql(), c, {"foo", "bar"}, false)), std::vector<std::string>{"Foo  Bar baz"});

    // The same text typed three times is offered once, as its newest entry.
    history(c, "release notes", "2026-01-01T00:00:00Z");
    history(c, "Release  Notes ", "2026-01-03T00:00:00Z");
    history(c, "release notes", "2026-01-02T00:00:00Z");
    EXPECT_EQ(MUST(db_query_relevant_search_history(sql(), c, {"release"}, false)),
              std::vector<std::string>{"Release  Notes "});

    // Best three: exact matches before similar words, then newest.
    for (int i = 0; i < 4; ++i) history(c, "report " + std::to_string(i), "2026-02-0" + std::to_string(i + 1) + "T00:00:00Z");
    EXPECT_EQ(MUST(db_query_relevant_search_history(sql(), c, {"report"}, false)),
              (std::vector<std::string>{"report 3", "report 2", "report 1"}));

    EXPECT_TRUE(MUST(db_query_relevant_search_history(sql(), c, {}, false)).empty());
}

TEST_F(SearchHistoryTest, RelevantHistoryRespectsArchiveAndOwner) {
    sign_in(kSearchUserA);
    const auto archived = ctx("Old", kSearchUserA, true);
    const auto other = ctx("Theirs", kSearchUserB);
    history(archived, "budget", "2026-01-01T00:00:00Z");
    history(other, "budget", "2026-01-01T00:00:00Z");
    EXPECT_TRUE(MUST(db_query_relevant_search_history(sql(), archived, {"budget"}, false)).empty());
    EXPECT_EQ(MUST(db_query_relevant_search_history(sql(), archived, {"budget"}, true)), std::vector<std::string>{"budget"});
    EXPECT_TRUE(MUST(db_query_relevant_search_history(sql(), other, {"budget"}, true)).empty());

    auto bad = db_query_relevant_search_history(sql(), "nope", {"budget"}, true);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "failed to query relevant search history queries");
}

TEST_F(SearchHistoryTest, LastEntriesNewestFirstWithoutDeleted) {
    const auto c = ctx("Work");
    for (int i = 0; i < 12; ++i) history(c, "query " + std::to_string(i), fmt::format("2026-01-{:02}T00:00:00Z", i + 1));
    history(c, "deleted newest", "2026-03-01T00:00:00Z", true);
    auto entries = MUST(db_query_last_search_history(sql(), c));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries.front().query, "query 11");
    EXPECT_EQ(entries.back().query, "query 2");
    for (const auto& e : entries) EXPECT_FALSE(e.created_at.empty());

    sign_in(kSearchUserB);
    EXPECT_TRUE(MUST(db_query_last_search_history(sql(), c)).empty());
    auto bad = db_query_last_search_history(sql(), "nope");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "failed to query last search history entries");
}

TEST_F(SearchHistoryTest, PreviewsClampTheirLimit) {
    const auto c = ctx("Work");
    script(fmt::format("INSERT INTO canvas_app (context_id, name, position_x, position_y, url, last_activated_at, icon) "
                       "SELECT '{}'::uuid, 'App ' || n, 0, 0, 'https://a.example', now() - n * interval '1 minute', "
                       "CASE WHEN n = 1 THEN 'icon-1' END FROM generate_series(1, 60) AS n",
                       c));
    struct Case {
        std::optional<std::int64_t> limit;
        std::size_t count;
    };
    for (const auto& [limit, count] : {Case{std::nullopt, 5}, Case{0, 1}, Case{-7, 1}, Case{1, 1}, Case{200, 50}, Case{1000, 50}}) {
        auto previews = MUST(db_query_canvas_app_previews(sql(), {c, limit}));
        EXPECT_EQ(previews.size(), count) << (limit ? *limit : -999);
    }
    auto first = MUST(db_query_canvas_app_previews(sql(), {c, 2}));
    EXPECT_EQ(first[0].icon, "icon-1"); // most recently activated first
    EXPECT_EQ(first[1].icon, "");
    EXPECT_EQ(first[0].context_id, c);

    sign_in(kSearchUserA);
    EXPECT_TRUE(MUST(db_query_canvas_app_previews(sql(), {c, 5})).empty());
    auto bad = db_query_canvas_app_previews(sql(), {"", 5});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "failed to query canvas app previews");
    ASSERT_NE(bad.error().cause(), nullptr);
}

} // namespace
} // namespace merivane::db::test
