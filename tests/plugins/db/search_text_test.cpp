#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugins/db/queries/search/candidate.hpp"
#include "plugins/db/queries/search/result.hpp"
#include "plugins/db/queries/search/text.hpp"

namespace merivane::types {
inline bool operator==(const DbSearchRange& a, const DbSearchRange& b) { return a.start == b.start && a.end == b.end; }
inline void PrintTo(const DbSearchRange& r, std::ostream* os) { *os << "[" << r.start << "," << r.end << ")"; }
} // namespace merivane::types

namespace merivane::db {
namespace {

using F = DbSearchMatchedField;
using Ranges = std::vector<DbSearchRange>;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SearchTokens, QueriesSplitLowercaseAndDeduplicate) {
    struct Case {
        std::string query;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"Hello, WORLD!  hello", {"hello", "world"}},
        {"'quoted'", {"quoted"}},
        {"it's", {"it's"}},
        {"''' '", {}},
        {"--- ...", {}},
        {"   ", {}},
        {"", {}},
        // Wildcards and the escape character never survive into a token.
        {"50%_off\\x", {"50", "off", "x"}},
        {"АЛЬФА", {"альфа"}},
        {"Проект  альфа ПРОЕКТ", {"проект", "альфа"}},
        {"ЁЛКА ёлка", {"ёлка"}},
        {"x² Ⅻ", {"x²", "ⅻ"}},
        {"über-Straße", {"über", "straße"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize_search_query(c.query), c.tokens) << c.query;
}

TEST(SearchTokens, OnlyTheFirst256CharactersCount) {
    const std::string long_word = repeat("ж", 300);
    auto tokens = tokenize_search_query(long_word);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], repeat("ж", 256));

    auto cut = tokenize_search_query(repeat("a", 250) + " abcdefghij");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1], "abcde"); // characters 251..255
}

TEST(SearchTokens, FullLowercaseMappingCanLengthenACharacter) {
    std::u32string out;
    search_lowercase_char(U'\u0130', out); // capital I with dot above
    EXPECT_EQ(out, (std::u32string{U'i', U'\u0307'}));
    out.clear();
    search_lowercase_char(U'Ё', out);
    EXPECT_EQ(out, U"ё");
}

TEST(SearchMatch, HighlightsCountOverlapsAndUtf16Units) {
    auto m = global_search_match_ranges({{"aaa", F::Content}}, {"aa"}, {F::Content});
    EXPECT_EQ(m.highlights[F::Content], (Ranges{{0, 2}, {1, 3}}));
    EXPECT_EQ(m.anchors[F::Content], (Ranges{{0, 2}}));

    // A character above U+FFFF counts as two units; an upper-case field matches a lower-case token.
    auto astral = global_search_match_ranges({{"\xF0\x9F\x98\x80 HeLLo", F::Title}}, {"hello"}, {F::Title});
    EXPECT_EQ(astral.highlights[F::Title], (Ranges{{3, 8}}));

    // Only the reported fields take part; the anchor sits in the field named for each token.
    auto app = global_search_match_ranges({{"mail", F::Name}, {"mail.example", F::Url}}, {"mail", "example"},
                                          {F::Url, F::Url});
    EXPECT_FALSE(app.highlights.contains(F::Name));
    EXPECT_EQ(app.highlights[F::Url], (Ranges{{0, 4}, {5, 12}}));
    EXPECT_EQ(app.anchors[F::Url], (Ranges{{0, 4}, {5, 12}}));

    EXPECT_TRUE(global_search_match_ranges({{"mail", F::Name}}, {"mail"}, {}).highlights.empty());
}

SearchCandidate candidate(SearchCandidatePayload payload, std::string title = "Ctx") {
    SearchCandidate c;
    c.id = "id";
    c.context_id = "ctx";
    c.context_title = std::move(title);
    c.context_color = "#000000";
    c.payload = std::move(payload);
    return c;
}

SearchSnippet snippet_of(SearchCandidate c, const std::vector<std::string>& tokens, std::vector<F> matched,
                         std::uint32_t max_len) {
    c.match = global_search_match_ranges(searchable_fields(c), tokens, std::move(matched));
    return global_search_snippets(c, c.match, max_len);
}

SearchSnippet note_snippet(const std::string& content, const std::vector<std::string>& tokens, std::uint32_t max_len) {
    std::vector<F> matched(tokens.size(), F::Content);
    return snippet_of(candidate(NoteCandidatePayload{content}), tokens, matched, max_len);
}

TEST(SearchSnippet, OneAnchorInTheMiddleGrowsBothWays) {
    const std::string text = repeat("b", 200) + "hello" + repeat("b", 195);
    auto s = note_snippet(text, {"hello"}, 160);
    EXPECT_EQ(s.search_text, std::string(kSnippetEllipsis) + text.substr(124, 158) + std::string(kSnippetEllipsis));
    EXPECT_EQ(utf16_length(s.search_text), 160u);
    EXPECT_EQ(s.ranges, (Ranges{{77, 82}}));
    EXPECT_TRUE(s.truncated_start);
    EXPECT_TRUE(s.truncated_end);
    EXPECT_EQ(s.matched_fields, (std::vector<F>{F::Content}));
}

TEST(SearchSnippet, HighlightAcrossAWindowEdgeIsDropped) {
    const std::string text = repeat("x", 200) + "hello" + repeat("x", 75) + "hello" + repeat("x", 115);
    auto s = note_snippet(text, {"hello"}, 160);
    EXPECT_EQ(s.ranges, (Ranges{{77, 82}})); // the second "hello" at [280, 285) crosses the end at 282
}

TEST(SearchSnippet, TwoAnchorsShareTheSpareUnits) {
    const std::string text = repeat("b", 100) + "hello" + repeat("b", 695) + "planet" + repeat("b", 194);
    auto s = note_snippet(text, {"hello", "planet"}, 160);
    const std::string e(kSnippetEllipsis);
    EXPECT_EQ(s.search_text, e + text.substr(64, 78) + e + text.substr(764, 79) + e);
    EXPECT_EQ(utf16_length(s.search_text), 160u);
    EXPECT_EQ(s.ranges, (Ranges{{1 + 36, 1 + 41}, {80 + 36, 80 + 42}}));

    // An odd spare: the first window takes the extra unit.
    const std::string odd = repeat("b", 100) + "hello" + repeat("b", 695) + "earth" + repeat("b", 195);
    auto o = note_snippet(odd, {"hello", "earth"}, 160);
    EXPECT_EQ(o.search_text, e + odd.substr(63, 79) + e + odd.substr(764, 78) + e);
}

TEST(SearchSnippet, AnchorAtTheEndTakesAllSpareBeforeIt) {
    const std::string text = repeat("b", 300) + "hello";
    auto s = note_snippet(text, {"hello"}, 160);
    EXPECT_EQ(s.search_text, std::string(kSnippetEllipsis) + text.substr(146));
    EXPECT_TRUE(s.truncated_start);
    EXPECT_FALSE(s.truncated_end);
    EXPECT_EQ(s.ranges, (Ranges{{155, 160}}));
}

TEST(SearchSnippet, WithoutAnchorTheStartIsShownAndCut) {
    auto s = note_snippet(repeat("b", 400), {"zzz"}, 160);
    EXPECT_EQ(s.search_text, repeat("b", 159) + std::string(kSnippetEllipsis));
    EXPECT_FALSE(s.truncated_start);
    EXPECT_TRUE(s.truncated_end);

    // A surrogate pair across the cut is left out whole.
    auto astral = note_snippet(repeat("b", 158) + "\xF0\x9F\x98\x80" + repeat("b", 50), {"zzz"}, 160);
    EXPECT_EQ(astral.search_text, repeat("b", 158) + std::string(kSnippetEllipsis));
}

TEST(SearchSnippet, FieldsShownByKind) {
    auto title = snippet_of(candidate(ContextCandidatePayload{1.0}, "Проект Альфа"), {"альфа"}, {F::Title}, 160);
    EXPECT_EQ(title.search_text, "Проект Альфа");
    EXPECT_EQ(title.ranges, (Ranges{{7, 12}}));
    EXPECT_EQ(title.matched_fields, (std::vector<F>{F::Title}));
    EXPECT_FALSE(title.truncated_start || title.truncated_end);

    const AppCandidatePayload app{"Mail", "mail.example", std::nullopt};
    auto url_only = snippet_of(candidate(app), {"example"}, {F::Url}, 160);
    EXPECT_EQ(url_only.search_text, "mail.example");
    EXPECT_EQ(url_only.matched_fields, (std::vector<F>{F::Url}));
    auto both = snippet_of(candidate(app), {"mail", "example"}, {F::Name, F::Url}, 160);
    EXPECT_EQ(both.search_text, "Mail · mail.example");
    EXPECT_EQ(both.ranges, (Ranges{{0, 4}, {7, 11}, {12, 19}}));
    auto neither = snippet_of(candidate(app), {"mail"}, {F::Title}, 160);
    EXPECT_EQ(neither.search_text, "");
    EXPECT_TRUE(neither.matched_fields.empty());

    const SplitCandidatePayload split{"l", "Docs", "docs.example", "r", "Chat", "chat.example"};
    auto right_url = snippet_of(candidate(split), {"chat"}, {F::RightUrl}, 160);
    EXPECT_EQ(right_url.search_text, "Docs | chat.example");
    EXPECT_EQ(right_url.matched_fields, (std::vector<F>{F::RightUrl}));
    EXPECT_EQ(right_url.ranges, (Ranges{{7, 11}}));
    auto left_both = snippet_of(candidate(split), {"docs"}, {F::LeftName}, 160);
    EXPECT_EQ(left_both.search_text, "Docs | Chat");
}

TEST(SearchRanges, SortMergeJoinsTouchingAndOverlapping) {
    EXPECT_EQ(sort_merge_ranges({{5, 7}, {0, 2}, {2, 3}, {6, 9}, {12, 13}}), (Ranges{{0, 3}, {5, 9}, {12, 13}}));
    EXPECT_TRUE(sort_merge_ranges({}).empty());
    EXPECT_EQ(utf16_slice("a\xF0\x9F\x98\x80" "b", 1, 3), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_slice("a\xF0\x9F\x98\x80" "b", 1, 2), "");
}

SearchCandidate ranked(double score, SearchCandidatePayload payload, std::string id, std::string context = "c") {
    SearchCandidate c = candidate(std::move(payload));
    c.score = score;
    c.id = std::move(id);
    c.context_id = std::move(context);
    return c;
}

TEST(SearchOrder, EntityOrderKeys) {
    const NoteCandidatePayload note{""};
    const AppCandidatePayload app{};
    const SplitCandidatePayload split{};
    const ChatCandidatePayload chat{};
    struct Case {
        SearchCandidate first;
        SearchCandidate second;
    };
    const std::vector<Case> cases = {
        {ranked(0.9, SearchCandidatePayload(chat), "z"), ranked(0.5, SearchCandidatePayload(split), "a")},
        {ranked(0.5, SearchCandidatePayload(split), "z"), ranked(0.5, SearchCandidatePayload(app), "a")},
        {ranked(0.5, SearchCandidatePayload(app), "z"), ranked(0.5, SearchCandidatePayload(note), "a")},
        {ranked(0.5, SearchCandidatePayload(note), "z"), ranked(0.5, SearchCandidatePayload(chat), "a")},
        {ranked(0.5, SearchCandidatePayload(note), "0a"), ranked(0.5, SearchCandidatePayload(note), "1f")},
        {ranked(0.5, SearchCandidatePayload(note), "1f"), ranked(0.5, SearchCandidatePayload(note), "a0")},
        {ranked(0.5, SearchCandidatePayload(note), "ab"), ranked(0.5, SearchCandidatePayload(note), "abc")},
        {ranked(0.5, SearchCandidatePayload(note), "Z"), ranked(0.5, SearchCandidatePayload(note), "a")},
        {ranked(0.5, SearchCandidatePayload(note), "a", "c1"), ranked(0.5, SearchCandidatePayload(note), "a", "c2")},
        {ranked(0.0, SearchCandidatePayload(note), "z"), ranked(-0.0, SearchCandidatePayload(note), "a")},
        {ranked(std::numeric_limits<double>::infinity(), SearchCandidatePayload(note), "z"),
         ranked(1e300, SearchCandidatePayload(note), "a")},
        {ranked(std::nan(""), SearchCandidatePayload(note), "z"),
         ranked(std::numeric_limits<double>::infinity(), SearchCandidatePayload(note), "a")},
        {ranked(-1.0, SearchCandidatePayload(note), "z"), ranked(-std::numeric_limits<double>::infinity(), SearchCandidatePayload(note), "a")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(global_search_candidate_less(cases[i].first, cases[i].second)) << i;
        EXPECT_FALSE(global_search_candidate_less(cases[i].second, cases[i].first)) << i;
        EXPECT_FALSE(global_search_candidate_less(cases[i].first, cases[i].first)) << i;
    }
}

TEST(SearchOrder, SortIsStableAndKeepsTiny) {
    std::vector<SearchCandidate> empty;
    sort_search_candidates(empty);
    EXPECT_TRUE(empty.empty());

    std::vector<SearchCandidate> same;
    for (int i = 0; i < 3; ++i) {
        same.push_back(ranked(0.5, NoteCandidatePayload{std::to_string(i)}, "n"));
    }
    same.push_back(ranked(0.7, NoteCandidatePayload{"top"}, "n"));
    sort_search_candidates(same);
    std::vector<std::string> order;
    for (const auto& c : same) order.push_back(std::get<NoteCandidatePayload>(c.payload).content);
    EXPECT_EQ(order, (std::vector<std::string>{"top", "0", "1", "2"}));
}

// Many candidates with tied scores and repeated ids: the same order as a stable sort of copies,
// every candidate kept whole.
TEST(SearchOrder, LongSortsMatchAStableSortOfCopies) {
    std::vector<SearchCandidate> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(ranked((i * 7919 % 5) / 4.0, NoteCandidatePayload{std::to_string(i)},
                               "id" + std::to_string(i * 104729 % 37)));
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), global_search_candidate_less);
    sort_search_candidates(items);
    auto contents = [](const std::vector<SearchCandidate>& v) {
        std::vector<std::string> out;
        for (const auto& c : v) out.push_back(c.id + "/" + std::get<NoteCandidatePayload>(c.payload).content);
        return out;
    };
    EXPECT_EQ(contents(items), contents(expected));
}

TEST(SearchOrder, ContextCandidatesAreSplitOffInOrder) {
    std::vector<SearchCandidate> all = {ranked(0.1, NoteCandidatePayload{"n1"}, "n1"), ranked(0.2, ContextCandidatePayload{1}, "c1"),
                                        ranked(0.3, AppCandidatePayload{}, "a1"), ranked(0.4, ContextCandidatePayload{2}, "c2"),
                                        ranked(0.5, NoteCandidatePayload{"n2"}, "n2")};
    std::vector<SearchCandidate> contexts;
    split_context_candidates(all, contexts);
    auto ids = [](const std::vector<SearchCandidate>& v) {
        std::vector<std::string> out;
        for (const auto& c : v) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(ids(contexts), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(ids(all), (std::vector<std::string>{"n1", "a1", "n2"}));
    EXPECT_EQ(std::get<NoteCandidatePayload>(all[2].payload).content, "n2");
}

TEST(SearchOrder, ContextsByScoreThenLastVisitThenId) {
    std::vector<SearchCandidate> contexts = {
        ranked(0.5, ContextCandidatePayload{10}, "b"), ranked(0.5, ContextCandidatePayload{20}, "c"),
        ranked(0.9, ContextCandidatePayload{1}, "d"), ranked(0.5, ContextCandidatePayload{10}, "a")};
    sort_context_candidates(contexts);
    std::vector<std::string> ids;
    for (const auto& c : contexts) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "a", "b"}));
}

TEST(SearchOrder, SplitMembersAreDroppedEverywhere) {
    std::vector<SearchCandidate> entities = {
        ranked(1.0, AppCandidatePayload{}, "app-left", "c1"), ranked(0.5, AppCandidatePayload{}, "app-other", "c1"),
        ranked(0.2, SplitCandidatePayload{"app-left", "", "", "app-right", "", ""}, "split", "c1"),
        ranked(0.9, AppCandidatePayload{}, "app-right", "c2"), ranked(0.9, NoteCandidatePayload{}, "app-left", "c1")};
    drop_split_member_apps(entities);
    std::vector<std::string> ids;
    for (const auto& c : entities) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"app-other", "split", "app-left"})); // a note with that id stays
}

TEST(SearchOrder, MatchedFieldTextsReadInOrderAndRefuseStrangers) {
    using F = DbSearchMatchedField;
    EXPECT_TRUE(MUST(read_search_matched_fields(Json::array())).empty());
    EXPECT_EQ(MUST(read_search_matched_fields(Json::array({"rightUrl", "title", "title", "leftName"}))),
              (std::vector<F>{F::RightUrl, F::Title, F::Title, F::LeftName}));
    struct Case {
        Json entries;
        std::string_view error;
    };
    const Case cases[] = {
        {Json::array({"title", "Title"}), "global search has unknown matched field: Title"},
        {Json::array({"name", 3}), "global search matched field is not a string"},
        {Json::array({"", "name"}), "global search has unknown matched field: "},
    };
    for (const auto& c : cases) {
        auto out = read_search_matched_fields(c.entries);
        ASSERT_FALSE(out.has_value()) << c.entries.dump();
        EXPECT_EQ(out.error().render(), c.error);
    }
    std::vector<SearchCandidate> no_split = {ranked(1.0, AppCandidatePayload{}, "a", "c1")};
    EXPECT_TRUE(collect_split_member_app_ids(no_split).empty());
}

} // namespace
} // namespace merivane::db
