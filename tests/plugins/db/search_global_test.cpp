/*
 * Checks the global search against a real PostgreSQL schema, both by its finished answer and by
 * the statements it is built from. Tests insert rows, run a search and compare its JSON form, or
 * run the statements and compare their raw rows with those of a slow reference statement. The
 * later tests hold several forms equal: the single statement, the statement split into parts for
 * several connections, and the top parts, which read the contexts and the entities of score 1. Row
 * comparisons ignore order but count duplicates, while answer comparisons check the order too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "plugins/db/queries/search/result.hpp"
#include "plugins/db/queries/search/sql.hpp"
#include "search_fixture.hpp"
#include "support/json/wire.hpp"

namespace merivane::db::test {
namespace {

using types::args::DbGlobalSearchInput;


// The candidate statement in its straightforward form: one arm per field over a token table. It
// finds the same rows as the program's statement, far more slowly; kept here as the reference.
SqlStatement reference_sql(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens) {
    // Parameters are numbered by the order of the pushes: $1 is the archived flag, then comes one
    // for each context id, then the token array. With two context ids these are $2 and $3 and the
    // tokens are $4, so the final format may take params.size() only after the tokens have been
    // pushed.
    SqlStatement st;
    st.params.push_back(plan.include_archived);
    // IS NOT DISTINCT FROM treats two nulls as equal, so with nobody signed in the contexts
    // without an owner are found; a plain = would find none. The filter stands in each arm, so an
    // entity is judged by the owner and the archived flag of its context.
    std::string f = "context.deleted = false AND context.user_id IS NOT DISTINCT FROM (SELECT user_id FROM "
                    "current_owner) AND ($1::boolean OR context.archived = false) ";
    if (plan.context_ids) {
        std::string ph;
        for (const auto& id : *plan.context_ids) {
            st.params.push_back(id);
            ph += (ph.empty() ? "" : ", ") + fmt::format("${}::uuid", st.params.size());
        }
        f += "AND context.id IN (" + ph + ")";
    }
    // A field matches when the token is similar enough to a stretch of it under the session's
    // threshold, or is simply contained in it. The second half is needed: ant shares 1 of its 4
    // trigrams with lantern, which gives 0.25, below the fixture's 0.5, yet it is contained. The
    // token goes into the pattern unescaped, so it must hold no %, _ or backslash.
    auto m = [](const std::string& x) {
        return "(query_token.token <% " + x + " OR " + x + " ILIKE '%' || query_token.token || '%')";
    };
    // Containment scores a full 1.0 even inside a longer word, and similarity counts only
    // otherwise. For alpha, Alphabet gives 1.0, while Alphs Mail shares 4 of alpha's 6 trigrams
    // and gives about 0.67.
    auto s = [](const std::string& x) {
        return "CASE WHEN " + x + " ILIKE '%' || query_token.token || '%' THEN 1.0::real ELSE "
               "word_similarity(query_token.token, " + x + ") END";
    };
    // Name and address come from the program's own expressions, so a comparison with its
    // statements tests matching, joining and scoring, not how these texts are derived.
    auto n = [](const std::string& a) { return canvas_app_search_name_sql(a); };
    auto u = [](const std::string& a) { return canvas_app_search_url_sql(a); };
    const std::string cols = "context.id::text AS context_id, context.title AS context_title, context.color AS context_color, ";
    std::vector<std::string> arms;
    // The limits decide only whether an arm exists; the reference does not cut its rows to them.
    // At least one arm must remain, since an empty matched_field would not be valid SQL.
    const bool ent = plan.entity_limit > 0;
    if (plan.context_limit > 0 && plan.has_kind(DbSearchKind::Context))
        arms.push_back("SELECT 'context'::text AS candidate_kind, context.id::text AS id, " + cols +
                       "jsonb_build_object( 'title', context.title, 'lastVisitAt', EXTRACT(EPOCH FROM "
                       "context.last_visit_at)::double precision ) AS payload, 'title'::text AS field_kind, 1::integer "
                       "AS field_order, query_token.token_order, " + s("context.title") +
                       " AS score FROM query_token INNER JOIN context ON " + m("context.title") + " WHERE " + f);
    // Name and address are separate arms over the same row, so one app can give two rows for a
    // token, and the ranking at the end keeps the better one. Both arms carry the same full
    // payload, because the final grouping includes it: rows of one app with different payloads
    // would not be counted together.
    if (ent && plan.has_kind(DbSearchKind::CanvasApp))
        for (auto [kind, order, x] : {std::tuple{"name", 1, n("canvas_app")}, std::tuple{"url", 2, u("canvas_app")}})
            arms.push_back(fmt::format(
                "SELECT 'canvasApp'::text AS candidate_kind, canvas_app.id::text AS id, {}jsonb_build_object( 'name', "
                "{}, 'url', {}, 'icon', canvas_app.icon ) AS payload, '{}'::text AS field_kind, {}::integer AS "
                "field_order, query_token.token_order, {} AS score FROM query_token INNER JOIN canvas_app ON {} AND "
                "canvas_app.deleted = false INNER JOIN context ON context.id = canvas_app.context_id WHERE {}",
                cols, n("canvas_app"), u("canvas_app"), kind, order, s(x), m(x), f));
    if (ent && plan.has_kind(DbSearchKind::CanvasSplit)) {
        struct Arm {
            const char* kind;
            int order;
            std::string a;
            bool url;
        };
        // One arm for each text of a split's two apps. The order numbers settle equal scores: the
        // names (1 left, 2 right) come before the addresses (3 left, 4 right).
        for (const auto& arm : {Arm{"leftName", 1, "left_app", false}, Arm{"leftUrl", 3, "left_app", true},
                                Arm{"rightName", 2, "right_app", false}, Arm{"rightUrl", 4, "right_app", true}}) {
            const bool left = arm.a == "left_app";
            const std::string x = arm.url ? u(arm.a) : n(arm.a);
            const std::string j = left ? "canvas_split.left_app_id = left_app.id" : "canvas_split.right_app_id = right_app.id";
            // The matched app is joined to its split by j, and k brings in the app on the other
            // side, which must also be live and in the split's context. A split with a deleted
            // member is therefore no candidate, even if the remaining app matches.
            const std::string k =
                left ? "INNER JOIN canvas_app AS right_app ON right_app.id = canvas_split.right_app_id AND "
                       "right_app.context_id = canvas_split.context_id AND right_app.deleted = false"
                     : "INNER JOIN canvas_app AS left_app ON left_app.id = canvas_split.left_app_id AND "
                       "left_app.context_id = canvas_split.context_id AND left_app.deleted = false";
            arms.push_back(fmt::format(
                "SELECT 'canvasSplit'::text AS candidate_kind, canvas_split.id::text AS id, {}jsonb_build_object( "
                "'leftAppId', left_app.id::text, 'leftName', {}, 'leftUrl', {}, 'rightAppId', right_app.id::text, "
                "'rightName', {}, 'rightUrl', {} ) AS payload, '{}'::text AS field_kind, {}::integer AS field_order, "
                "query_token.token_order, {} AS score FROM query_token INNER JOIN canvas_app AS {} ON {} AND "
                "{}.deleted = false INNER JOIN canvas_split ON {} AND {}.context_id = canvas_split.context_id AND "
                "canvas_split.deleted = false {} INNER JOIN context ON context.id = canvas_split.context_id WHERE {}",
                cols, n("left_app"), u("left_app"), n("right_app"), u("right_app"), arm.kind, arm.order, s(x), arm.a,
                m(x), arm.a, j, arm.a, k, f));
        }
    }
    if (ent && plan.has_kind(DbSearchKind::CanvasNote))
        arms.push_back("SELECT 'canvasNote'::text AS candidate_kind, canvas_note.id::text AS id, " + cols +
                       "jsonb_build_object('content', canvas_note.content) AS payload, 'content'::text AS field_kind, "
                       "1::integer AS field_order, query_token.token_order, " + s("canvas_note.content") +
                       " AS score FROM query_token INNER JOIN canvas_note ON " + m("canvas_note.content") +
                       " AND canvas_note.deleted = false INNER JOIN context ON context.id = canvas_note.context_id WHERE " + f);
    // A chat's id here is its reference, so a chat added to two contexts gives two candidates with
    // the same id. They stay apart because context_id is part of both the partition and the
    // grouping.
    if (ent && plan.has_kind(DbSearchKind::MessengerChat))
        arms.push_back("SELECT 'messengerChat'::text AS candidate_kind, messenger_added_chat.chat_ref::text AS id, " +
                       cols + "jsonb_build_object( 'addedChatId', messenger_added_chat.id::text, 'title', "
                       "messenger_added_chat.title, 'messenger', messenger_added_chat.messenger::text ) AS payload, "
                       "'title'::text AS field_kind, 1::integer AS field_order, query_token.token_order, " +
                       s("messenger_added_chat.title") + " AS score FROM query_token INNER JOIN messenger_added_chat ON " +
                       m("messenger_added_chat.title") + " AND messenger_added_chat.deleted = false INNER JOIN context "
                       "ON context.id = messenger_added_chat.context_id WHERE " + f);
    std::string joined;
    for (const auto& a : arms) joined += (joined.empty() ? "" : " UNION ALL ") + a;
    st.params.push_back(pg_text_array_literal(tokens));
    // For each candidate and token the best field is kept, the lower field_order winning a tie.
    // The score is the mean over the tokens, and HAVING drops a candidate that misses one. For
    // docs beta, a split with docs in its left name and left address and beta in its right address
    // keeps leftName and rightUrl: two rows for two tokens, with a score of 1.0.
    st.sql = fmt::format(
        "WITH current_owner AS ( SELECT last_authenticated_user_id AS user_id FROM app_state WHERE id = 1 ), "
        "query_token AS ( SELECT token, token_order FROM unnest(${}::text[]) WITH ORDINALITY AS query_token(token, "
        "token_order) ), matched_field AS ( {} ), ranked_field AS ( SELECT matched_field.*, ROW_NUMBER() OVER ( "
        "PARTITION BY candidate_kind, id, context_id, token_order ORDER BY score DESC, field_order ) AS field_rank "
        "FROM matched_field ) SELECT candidate_kind, id, context_id, context_title, context_color, payload, "
        "AVG(score)::double precision AS score, jsonb_agg(field_kind ORDER BY token_order) AS matched_fields FROM "
        "ranked_field WHERE field_rank = 1 GROUP BY candidate_kind, id, context_id, context_title, context_color, "
        "payload HAVING COUNT(*) = (SELECT COUNT(*) FROM query_token)",
        st.params.size(), joined);
    return st;
}

// Leaves the filters, limits and text length unset, so the plan's defaults apply.
DbGlobalSearchInput search(std::string query) { return DbGlobalSearchInput{std::move(query), {}, {}, {}}; }

DbGlobalSearchInput in_contexts(std::string query, std::vector<std::string> ids) {
    auto input = search(std::move(query));
    input.filters = types::args::DbSearchFilters{std::move(ids), std::nullopt, false};
    return input;
}

// Goes through the wire text, so the assertions see the field names and nulls of the serialized
// answer.
Json as_json(const types::DbGlobalSearchOutput& out) { return Json::parse(wire::to_text(out)); }

// Flattens the groups in answer order, so comparing the result with a vector checks the ranking as
// well as the membership. The kind prefix keeps ids of different tables apart.
std::vector<std::string> entity_ids(const types::DbGlobalSearchOutput& out) {
    std::vector<std::string> ids;
    const Json json = as_json(out);
    for (const auto& g : json["entityGroups"])
        for (const auto& e : g["entities"]) ids.push_back(e["kind"].get<std::string>() + ":" + e["id"].get<std::string>());
    return ids;
}

class GlobalSearchTest : public SearchDbTest {
protected:
    types::DbGlobalSearchOutput run(const DbGlobalSearchInput& input) { return MUST(db_global_search(sql(), input)); }
};

TEST_F(GlobalSearchTest, FindsContextTitlesAndNotesCaseInsensitively) {
    const auto project = ctx("Проект Альфа");
    const auto note = note_with(project, "hello there, wide world");
    note_with(project, "ПРИВЕТ Мир и ёлка");

    for (const char* query : {"АЛЬФА", "альфа", "АлЬфА"}) {
        auto json = as_json(run(search(query)));
        ASSERT_EQ(json["contexts"].size(), 1u) << query;
        EXPECT_EQ(json["contexts"][0]["id"], project);
        EXPECT_EQ(json["contexts"][0]["searchText"], "Проект Альфа");
        // Ranges count characters, not UTF-8 bytes, and the end is exclusive: Проект and the space
        // take 7 characters, so Альфа runs from 7 to 12. In bytes it would be 13 to 23.
        EXPECT_EQ(json["contexts"][0]["ranges"], Json::parse(R"([{"start":7,"end":12}])"));
    }
    auto hello = as_json(run(search("hello world")));
    ASSERT_EQ(hello["entityGroups"].size(), 1u);
    const auto& hit = hello["entityGroups"][0]["entities"][0];
    EXPECT_EQ(hit["id"], note);
    EXPECT_EQ(hit["kind"], "canvasNote");
    // Each word has a range of its own. The text up to the comma is 12 characters, wide takes 13
    // to 17 after a space, and world follows from 18 to 23.
    EXPECT_EQ(hit["ranges"], Json::parse(R"([{"start":0,"end":5},{"start":18,"end":23}])"));
    EXPECT_EQ(hello["entityGroups"][0]["context"], Json({{"id", project}, {"title", "Проект Альфа"}, {"color", "#112233"}}));

    for (const char* query : {"привет", "мир", "ЁЛКА", "Ёлка"})
        EXPECT_EQ(entity_ids(run(search(query))).size(), 1u) << query;
}

TEST_F(GlobalSearchTest, SplitsRankBeforeAppsAndHideTheirMembers) {
    const auto c = ctx("Workspace");
    const auto left = app(c, "Alpha Docs", "https://docs.example");
    const auto right = app(c, "Board", "https://beta.example");
    const auto lone = app(c, "Alpha Mail", "https://mail.example");
    const auto pair = split(c, left, right);

    // The left app matches alpha too but is absent from the answer, since the split that was found
    // stands for its members. The lone app belongs to no split and stays.
    auto ids = entity_ids(run(search("alpha")));
    EXPECT_EQ(ids, (std::vector<std::string>{"canvasSplit:" + pair, "canvasApp:" + lone}));

    // The left name has the first word and the right address the second.
    EXPECT_EQ(entity_ids(run(search("docs beta"))), (std::vector<std::string>{"canvasSplit:" + pair}));
    auto json = as_json(run(search("docs beta")));
    // docs is in the left name and in the left address with equal scores, and the name wins. The
    // text therefore joins the left name with the right address, which appears without its scheme.
    EXPECT_EQ(json["entityGroups"][0]["entities"][0]["searchText"], "Alpha Docs | beta.example");
}

TEST_F(GlobalSearchTest, OnlyTheCurrentOwnersLiveRowsAreFound) {
    sign_in(kSearchUserA);
    const auto mine = ctx("alpha mine", kSearchUserA);
    const auto theirs = ctx("alpha theirs", kSearchUserB);
    // With user A signed in, a null owner is not equal to A, so rows without an owner stay out
    // just as those of user B do.
    const auto anonymous = ctx("alpha anonymous");
    const auto archived = ctx("alpha archived", kSearchUserA, true);
    note_with(theirs, "alpha note of another user");
    note_with(anonymous, "alpha note without owner");
    // This is the one entity in the visible context. The empty group list below therefore covers
    // deletion here, ownership in the two notes above and archiving in the app below.
    const auto gone = note_with(mine, "alpha deleted note");
    q("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {gone});
    app(archived, "alpha archived app");

    auto plain = as_json(run(search("alpha")));
    ASSERT_EQ(plain["contexts"].size(), 1u);
    EXPECT_EQ(plain["contexts"][0]["id"], mine);
    EXPECT_TRUE(plain["entityGroups"].empty());

    auto with_archived = search("alpha");
    with_archived.filters = types::args::DbSearchFilters{std::nullopt, std::nullopt, true};
    auto json = as_json(run(with_archived));
    std::set<std::string> found;
    for (const auto& c : json["contexts"]) found.insert(c["id"]);
    EXPECT_EQ(found, (std::set<std::string>{mine, archived}));
    ASSERT_EQ(json["entityGroups"].size(), 1u);
    EXPECT_EQ(json["entityGroups"][0]["context"]["id"], archived);

    // Naming another user's context explicitly finds nothing either.
    EXPECT_TRUE(as_json(run(in_contexts("alpha", {theirs})))["entityGroups"].empty());
}

TEST_F(GlobalSearchTest, ContextIdsAreCheckedBeforeAnySearch) {
    const auto c = ctx("alpha");
    // The limit counts the entries as given, before duplicates are merged: 101 copies of one id
    // are refused, while the 100 copies further down pass and give a single context.
    auto r = db_global_search(sql(), in_contexts("alpha", std::vector<std::string>(101, c)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().render(), "global search accepts at most 100 context IDs");

    auto bad = db_global_search(sql(), in_contexts("alpha", {c, "not-a-uuid"}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "global search context ID is not a UUID: not-a-uuid");
    // The outer message names the offending id and the parser's own message is kept as its cause,
    // so the two are checked separately.
    ASSERT_NE(bad.error().cause(), nullptr);
    EXPECT_TRUE(bad.error().cause()->message().starts_with("UUID parsing failed: ")) << bad.error().render();

    auto hundred = as_json(run(in_contexts("alpha", std::vector<std::string>(100, c))));
    EXPECT_EQ(hundred["contexts"].size(), 1u);
    // UUIDs compare by value, so the upper-case spelling still finds the row, and the answer
    // carries the id in its usual lower-case form.
    std::string upper = c;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(as_json(run(in_contexts("alpha", {upper})))["contexts"][0]["id"], c);
    // An empty list means no contexts at all, unlike an unset list, which leaves the contexts
    // unrestricted.
    EXPECT_EQ(as_json(run(in_contexts("alpha", {}))), Json::parse(R"({"contexts":[],"entityGroups":[],"searchHistory":[]})"));
}

TEST_F(GlobalSearchTest, KindsLimitsAndHistory) {
    const auto c = ctx("alpha context");
    const auto n = note_with(c, "alpha note");
    app(c, "alpha app");
    history(c, "alpha", "2026-01-01T00:00:00Z");

    auto only_notes = in_contexts("alpha", {c});
    // A kind named twice must not give its results twice: the note is expected once.
    only_notes.filters->kinds = std::vector{DbSearchKind::CanvasNote, DbSearchKind::CanvasNote};
    auto notes = as_json(run(only_notes));
    EXPECT_TRUE(notes["contexts"].empty());
    EXPECT_EQ(entity_ids(run(only_notes)), (std::vector<std::string>{"canvasNote:" + n}));
    EXPECT_EQ(notes["searchHistory"], Json::parse(R"(["alpha"])"));

    // History does not depend on the kinds or the limits. It is still returned when the kind list
    // is empty, which unlike an unset list selects nothing, and when both limits are 0.
    auto no_kinds = in_contexts("alpha", {c});
    no_kinds.filters->kinds = std::vector<DbSearchKind>{};
    EXPECT_EQ(as_json(run(no_kinds)), Json::parse(R"({"contexts":[],"entityGroups":[],"searchHistory":["alpha"]})"));

    auto zero = in_contexts("alpha", {c});
    zero.limits = types::DbSearchLimits{0, 0};
    EXPECT_EQ(as_json(run(zero)), Json::parse(R"({"contexts":[],"entityGroups":[],"searchHistory":["alpha"]})"));

    // Nothing to search for: no database access at all (the executor is never asked).
    struct Refusing final : DbSqlExecutor {
        Result<Rows> db_query(std::string_view, const std::vector<Json>&) override { return fail("asked"); }
        Result<> db_exec_batch(std::string_view) override { return fail("asked"); }
    } refusing;
    // Punctuation alone gives no tokens, so the answer is empty. A call to the executor would come
    // back as the error "asked", and MUST would not get a value.
    EXPECT_EQ(as_json(MUST(db_global_search(refusing, in_contexts(" ,.;'' ", {c})))),
              Json::parse(R"({"contexts":[],"entityGroups":[],"searchHistory":[]})"));
    // An error is expected here, and its text tells which one: the number of ids must be refused
    // before the owner or anything else is read.
    EXPECT_FALSE(db_global_search(refusing, in_contexts("alpha", std::vector<std::string>(101, c))).error().render().contains("asked"));
}

TEST_F(GlobalSearchTest, PlanClampsItsLimits) {
    auto input = search("x");
    // Values out of range are moved to the nearest bound, not refused: 40 contexts become 25, 500
    // entities become 100, and a text length of 10 rises to 32 while 1000 drops to 500.
    input.limits = types::DbSearchLimits{40, 500};
    input.max_text_length = 10;
    auto plan = MUST(global_search_plan(input));
    EXPECT_EQ(plan.context_limit, 25u);
    EXPECT_EQ(plan.entity_limit, 100u);
    EXPECT_EQ(plan.max_text_length, 32u);
    input.max_text_length = 1000;
    EXPECT_EQ(MUST(global_search_plan(input)).max_text_length, 500u);
    auto defaults = MUST(global_search_plan(search("x")));
    EXPECT_EQ(defaults.context_limit, 10u);
    EXPECT_EQ(defaults.entity_limit, 30u);
    EXPECT_EQ(defaults.max_text_length, 160u);
    EXPECT_EQ(defaults.kinds.size(), 5u);
}

TEST_F(GlobalSearchTest, ChatsAvatarsGroupsAndEntityLimit) {
    const auto a = ctx("Room A");
    const auto b = ctx("Room B");
    const std::string telegram = "11111111-1111-4111-8111-111111111111";
    const std::string external = "22222222-2222-4222-8222-222222222222";
    // One reference is added to both contexts and the other to the first only. That makes three
    // candidates which all contain the word and score 1.0, so their order rests on the ids.
    chat(a, telegram, "alpha chat");
    chat(b, telegram, "alpha chat");
    chat(a, external, "alpha external", "External");
    avatar(telegram, "https://cdn.example/avatar.png");

    auto json = as_json(run(search("alpha")));
    ASSERT_EQ(json["entityGroups"].size(), 2u);
    // Equal scores: the smaller id first, then the smaller context id.
    const std::string first_ctx = std::min(a, b);
    EXPECT_EQ(json["entityGroups"][0]["context"]["id"], telegram < external ? first_ctx : a);
    std::map<std::string, Json> avatars;
    for (const auto& g : json["entityGroups"])
        for (const auto& e : g["entities"]) {
            EXPECT_EQ(e["kind"], "messengerChat");
            // The chat id alone would not do as a key, because one chat appears in both groups.
            avatars[e["id"].get<std::string>() + "@" + g["context"]["id"].get<std::string>()] = e["avatarUrl"];
        }
    EXPECT_EQ(avatars[telegram + "@" + a], "https://cdn.example/avatar.png");
    EXPECT_EQ(avatars[telegram + "@" + b], "https://cdn.example/avatar.png");
    EXPECT_EQ(avatars[external + "@" + a], nullptr);

    auto one_entity = search("alpha");
    // The entity limit counts across groups: of the three chats one is left, and only its group
    // remains. The context limit is unset and keeps its default.
    one_entity.limits = types::DbSearchLimits{std::nullopt, 1};
    auto limited = as_json(run(one_entity));
    ASSERT_EQ(limited["entityGroups"].size(), 1u);
    EXPECT_EQ(limited["entityGroups"][0]["entities"].size(), 1u);
}

TEST_F(GlobalSearchTest, ExactMatchOutranksASimilarWordWhateverTheKind) {
    const auto c = ctx("Workspace");
    app(c, "Alphabet");                        // "alpha" is inside: 1.0
    const auto similar = app(c, "Alphs Mail"); // only a similar word: below 1.0
    const auto n = note_with(c, "the alpha plan");
    auto ids = entity_ids(run(search("alpha")));
    ASSERT_EQ(ids.size(), 3u);
    // Kinds decide only between equal scores. The similar app scores about 0.67, so it comes after
    // the note, although an app precedes a note when both score 1.0.
    EXPECT_EQ(ids[2], "canvasApp:" + similar);
    EXPECT_TRUE(ids[0].starts_with("canvasApp:")); // app before note at equal score
    EXPECT_EQ(ids[1], "canvasNote:" + n);

    // A note with the first word but nothing like the second is not found.
    note_with(c, "gamma only");
    EXPECT_TRUE(entity_ids(run(search("gamma zebra"))).empty());
}

TEST_F(GlobalSearchTest, HostileQueriesChangeNothing) {
    const auto c = ctx("Workspace");
    note_with(c, "50 percent off");
    note_with(c, "plain text");
    // The counts are taken first and compared at the end, since a statement that ran a piece of
    // the query text could still return an ordinary answer.
    const auto before = one("SELECT (SELECT count(*) FROM context) AS c, (SELECT count(*) FROM canvas_note) AS n");
    // These hold characters that mean something in SQL, in LIKE patterns or as parameter
    // placeholders. Each search must succeed, so a syntax error fails the test as surely as a
    // changed table does.
    for (const char* query : {"'; DROP TABLE context; --", "50%_off\\x", "%", "_", "\\", "$1 $2::uuid", "' OR 1=1 --"}) {
        auto r = db_global_search(sql(), search(query));
        ASSERT_TRUE(r.has_value()) << query << ": " << r.error().render();
        for (const auto& id : entity_ids(*r)) EXPECT_TRUE(id.starts_with("canvasNote:")) << query;
    }
    // "%" and "_" match nothing: they are not tokens.
    EXPECT_TRUE(entity_ids(run(search("%"))).empty());
    EXPECT_TRUE(entity_ids(run(search("_"))).empty());
    EXPECT_EQ(one("SELECT (SELECT count(*) FROM context) AS c, (SELECT count(*) FROM canvas_note) AS n"), before);
}

TEST_F(GlobalSearchTest, WildcardsInATokenAreMatchedLiterally) {
    // The tokenizer never yields such a token; the statement still keeps one literal.
    const auto c = ctx("Workspace");
    const auto literal = note_with(c, "a_c");
    // Left unescaped, the underscore would stand for any one character and the pattern would find
    // this note too. Similarity does not bring it in either: a_c falls into the words a and c with
    // 4 trigrams, of which abc shares 1, so 0.25 against a threshold of 0.5.
    note_with(c, "abc");
    GlobalSearchPlan plan;
    plan.kinds = {DbSearchKind::CanvasNote};
    auto st = *global_search_sql(plan, {"a_c"}, std::nullopt);
    EXPECT_EQ(st.params.back(), "%a\\_c%");
    auto rows = q(st.sql, st.params);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], literal);
    // A single trailing backslash would escape the closing % of the pattern. Here the statement
    // only has to run; its rows are not checked.
    auto trailing = *global_search_sql(plan, {"c\\"}, std::nullopt);
    EXPECT_TRUE(try_q(trailing.sql, trailing.params).has_value());
}

// Rows of a statement as comparable texts, scores rounded against float noise.
std::multiset<std::string> row_set(const Rows& rows) {
    // A multiset, so a candidate found twice differs from one found once, while the order of the
    // rows is ignored.
    std::multiset<std::string> out;
    for (const auto& r : rows) {
        Json copy = r;
        // Six places are kept: a similarity of 4/6 held as a real reads back as about 0.66666669
        // and becomes 0.666667. The other columns, payload and matched fields included, are
        // compared exactly.
        copy["score"] = std::round(r["score"].get<double>() * 1e6) / 1e6;
        out.insert(copy.dump());
    }
    return out;
}

TEST_F(GlobalSearchTest, StatementFindsTheRowsOfTheStraightforwardForm) {
    sign_in(kSearchUserA);
    const auto a = ctx("Проект Альфа", kSearchUserA);
    const auto b = ctx("Beta launch", kSearchUserA, true);
    const auto other = ctx("Alpha elsewhere", kSearchUserB);
    const auto mail = app(a, "Alpha Mail", "https://www.Mail.Example:8443/inbox");
    const auto docs = app(a, "Docs", "https://docs.alpha.example");
    // Turns the app into one that shows a file. The word report occurs only in this path, so the
    // report case below finds the app only if the text expressions read file_path.
    q("UPDATE canvas_app SET file_source = 'context', file_path = 'folder\\alpha report.pdf' WHERE id = $1::uuid", {docs});
    split(a, mail, app(a, "Beta board", "ftp://beta.example"));
    note_with(a, "alpha and beta notes, привет мир");
    note_with(b, "beta launch checklist");
    note_with(other, "alpha hidden");
    chat(a, "33333333-3333-4333-8333-333333333333", "Альфа чат");
    app(b, "Alphabet soup");

    struct Case {
        std::string query;
        std::optional<std::vector<std::string>> ids;
        bool archived;
        std::uint32_t contexts;
        std::uint32_t entities;
    };
    // Each zero limit removes one side: contexts 0 leaves the entity arms, entities 0 leaves the
    // context arm. No text contains alphs, so that case rests on similarity alone, and zzz finds
    // nothing.
    const std::vector<Case> cases = {
        {"alpha", std::nullopt, false, 10, 30},      {"alpha beta", std::nullopt, true, 10, 30},
        {"альфа", std::nullopt, false, 10, 30},      {"alphs", std::nullopt, true, 10, 30},
        {"mail example", std::nullopt, false, 10, 30}, {"report", std::vector{a}, false, 10, 30},
        {"beta", std::vector{a, b}, true, 0, 30},    {"beta", std::nullopt, true, 5, 0},
        {"привет мир", std::nullopt, false, 10, 30},   {"zzz", std::nullopt, true, 10, 30},
    };
    for (const auto& c : cases) {
        auto input = search(c.query);
        input.filters = types::args::DbSearchFilters{c.ids, std::nullopt, c.archived};
        input.limits = types::DbSearchLimits{c.contexts, c.entities};
        const auto plan = MUST(global_search_plan(input));
        const auto tokens = tokenize_search_query(c.query);
        // The program's statements get the owner as an argument, whereas the reference looks it up
        // in app_state within its own SQL. Both must arrive at the user signed in above.
        const auto owner = MUST(global_search_owner(sql()));
        auto fast = global_search_sql(plan, tokens, owner);
        ASSERT_TRUE(fast.has_value()) << c.query;
        const auto reference = reference_sql(plan, tokens);
        auto expected = row_set(q(reference.sql, reference.params));
        EXPECT_EQ(row_set(q(fast->sql, fast->params)), expected) << c.query;
        Rows parted;
        // The parts run one after another here, which tests the division itself apart from running
        // it in parallel. Note parts cut their rows to the entity limit; where notes are searched
        // it is 30, more than the notes inserted, so nothing is cut and the rows can equal the
        // unlimited reference.
        for (const auto& part : global_search_sql_parts(plan, tokens, owner, kSearchNoteSlices))
            for (auto& row : q(part.sql, part.params)) parted.push_back(std::move(row));
        EXPECT_EQ(row_set(parted), expected) << c.query;
        // Two empty sets are equal too, so each query except zzz must be shown to have rows.
        if (c.query != "zzz") {
            EXPECT_FALSE(expected.empty()) << c.query;
        }
        // The top parts serve one-word searches. With one token the average is that token's own
        // score, so a contained word gives exactly 1.0 and the comparison below needs no
        // tolerance.
        if (tokens.size() != 1) continue;
        // The top parts: every context, and of the entities those of score 1.
        Rows top_expected, topped;
        for (auto& row : q(reference.sql, reference.params))
            if (row["candidate_kind"] == "context" || row["score"].get<double>() == 1.0) top_expected.push_back(std::move(row));
        for (auto& rows : MUST(*sql().db_query_parallel(global_search_sql_top_parts(plan, tokens, owner))))
            for (auto& row : rows) topped.push_back(std::move(row));
        EXPECT_EQ(row_set(topped), row_set(top_expected)) << c.query;
    }
}

// Several tokens: each part reads a share of its own (the apps by both tokens at once over their
// joined texts, the splits by the ways their apps match the first token, the notes by which of the
// first two tokens they contain), and together the parts find every candidate exactly once. The
// fixture has rows in each share and rows that more than one way finds: a split with a similar
// name on one side and the word in the address on the other, a note that holds both words and so
// is also similar to both, a token inside a longer word that is contained without being similar.
TEST_F(GlobalSearchTest, PartsOfSeveralTokensFindEveryCandidateOnce) {
    const auto a = ctx("Harbor office");
    const auto other = ctx("Elsewhere");
    // For the query lantern harbor, Lanterm shares 6 of lantern's 8 trigrams (0.75) and harbour 5
    // of harbor's 7 (about 0.71). Both pass the 0.5 threshold without containing the word, so
    // contained and similar matches can be mixed across name and address.
    const std::vector<std::string> apps = {
        app(a, "Lantern", "https://harbor.example"),       // one token in each text
        app(a, "Harbor lantern", "https://x.example"),     // both in the name
        app(a, "Lanterm", "https://harbour.example"),      // both only similar
        app(a, "Xxlanternxx", "https://harbor.example"),   // a token inside a longer word
        app(a, "Harbor", "https://lanterm.example"),       // the first token only similar in the address
    };
    const std::vector<std::string> splits = {
        split(a, app(a, "Lantern desk", "https://one.example"), app(a, "Map", "https://harbor.example")),
        split(a, app(a, "Lanterm board", "https://two.example"), app(a, "Harbor map", "https://three.example")),
        split(a, app(a, "Lanterm shelf", "https://four.example"), app(a, "Harbour", "https://lantern.example")),
        split(a, app(a, "Chart", "https://lanterm.example"), app(a, "Harbor", "https://five.example")),
        split(a, app(a, "Lanterm", "https://harbour.example"), app(a, "Plain", "https://six.example")),
        split(other, app(other, "Lanterm", "https://ant.example"), app(other, "Harbor", "https://harbor.example")),
    };
    const std::vector<std::string> notes = {
        note_with(a, "lantern harbor"),              note_with(a, "the lanterns by the harborside"),
        note_with(a, "xxantxx lantern harbor"),      note_with(a, "lanterm harbour"),
        note_with(a, "lanterm harbor"),              note_with(a, "lantern harbour"),
        note_with(other, "lantern harbor ant"),
    };
    // These two rows hold one of the two words each. They must not be found by lantern harbor,
    // because each token needs a match.
    note_with(a, "lantern only");
    app(a, "Harbor only", "https://seven.example");

    std::set<std::string> found_apps, found_splits, found_notes;
    // Swapping the words changes which token comes first, and with it the share that finds a row.
    // ant sits inside lantern, contained but not similar, and the last query searches for the
    // spellings that were only similar before.
    for (const std::string query : {"lantern harbor", "harbor lantern", "lantern harbor ant", "ant harbor", "lanterm harbour"}) {
        auto input = search(query);
        // 100 is more than the notes inserted here, so no note part cuts its rows and the parts
        // can be compared with the unlimited reference.
        input.limits = types::DbSearchLimits{10, 100};
        const auto plan = MUST(global_search_plan(input));
        const auto tokens = tokenize_search_query(query);
        const auto reference = reference_sql(plan, tokens);
        const auto expected = q(reference.sql, reference.params);
        Rows parted;
        for (auto& rows : MUST(*sql().db_query_parallel(global_search_sql_parts(plan, tokens, std::nullopt, kSearchNoteSlices))))
            for (auto& row : rows) parted.push_back(std::move(row));
        EXPECT_EQ(row_set(parted), row_set(expected)) << query;
        // The finished answers must agree as well: the same search with the extra connections and
        // on the main connection alone.
        EXPECT_EQ(as_json(run(input)), as_json(MUST(db_global_search(single_sql(), input)))) << query;
        if (query != "lantern harbor") continue;
        for (const auto& row : expected) {
            const std::string kind = row["candidate_kind"], id = row["id"];
            (kind == "canvasApp" ? found_apps : kind == "canvasSplit" ? found_splits : found_notes).insert(id);
        }
    }
    // The fixture means what it says: every one of these is a candidate of the first query.
    const auto all_found = [](const std::set<std::string>& found, const std::vector<std::string>& ids) {
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return found.contains(id); });
    };
    EXPECT_TRUE(all_found(found_apps, apps));
    EXPECT_TRUE(all_found(found_splits, splits));
    EXPECT_TRUE(all_found(found_notes, notes));

    // The apps' part starts from the index of the joined texts, which its expression must name as
    // the index does.
    auto parts = global_search_sql_parts(MUST(global_search_plan(search("lantern harbor"))), {"lantern", "harbor"},
                                         std::nullopt, kSearchNoteSlices);
    // With EXPLAIN a part returns the text of its plan, one line in each row, instead of
    // candidates. The check below takes the first part as the one for apps, so it depends on the
    // order in which the parts are built.
    for (auto& part : parts) part.sql = "EXPLAIN " + part.sql;
    const auto plans = MUST(*sql().db_query_parallel(parts));
    std::string apps_plan;
    for (const auto& row : plans.front()) apps_plan += row["QUERY PLAN"].get<std::string>() + "\n";
    EXPECT_NE(apps_plan.find("Bitmap Index Scan on canvas_app_search_text_trgm_idx"), std::string::npos) << apps_plan;
}

// Notes are searched in slices of their ids on connections of their own: every note is found once,
// whatever slice its id falls in, and the answer is the one the worker's connection alone gives.
TEST_F(GlobalSearchTest, SlicedSearchFindsEveryNoteOnceAndAgreesWithOneConnection) {
    const auto a = ctx("Alpha room");
    const std::vector<std::string> edge_ids = {
        "00000000-0000-0000-0000-000000000000", "55555555-5555-5555-5555-555555555554",
        "55555555-5555-5555-5555-555555555555", "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaa9",
        "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa", "ffffffff-ffff-ffff-ffff-ffffffffffff"};
    // The ids are set by hand, since note_with leaves them to the database. They are the lowest
    // and highest UUID and two neighbouring values each at one third and two thirds of the range,
    // where a bound counted twice or not at all would show.
    for (const auto& id : edge_ids)
        q("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
          "'alpha note')",
          {id, a});
    app(a, "Alpha Mail", "https://mail.example");
    chat(a, "33333333-3333-4333-8333-333333333333", "alpha chat");

    auto input = search("alpha");
    input.limits = types::DbSearchLimits{10, 100};
    const auto parallel = run(input);
    // A note read by two slices would appear twice here and break the equality, which a set would
    // hide.
    std::multiset<std::string> notes;
    for (const auto& id : entity_ids(parallel))
        if (id.starts_with("canvasNote:")) notes.insert(id.substr(std::string_view("canvasNote:").size()));
    EXPECT_EQ(notes, std::multiset<std::string>(edge_ids.begin(), edge_ids.end()));
    // The queries cover a contained word, two words, a misspelling, a word that only the app has
    // and one found nowhere.
    for (const std::string query : {"alpha", "alpha note", "alpah", "mail", "zzz"}) {
        auto each = search(query);
        each.limits = types::DbSearchLimits{10, 100};
        EXPECT_EQ(as_json(run(each)), as_json(MUST(db_global_search(single_sql(), each)))) << query;
    }
}

// A one-word search first reads the contexts and only the entities that score 1; the rest only when
// fewer than the limit of these are left. Entities of score 1 include one that holds every trigram
// of the word without the word itself, and a split that hides its app.
TEST_F(GlobalSearchTest, TopEntitiesAloneGiveTheAnswerOfEveryCandidate) {
    const auto a = ctx("Alpha room");
    const auto b = ctx("Alphx hall");
    // apha alph scores 1 without containing alpha. The end of apha gives the trigrams pha and ha
    // with its closing space, and the start of alph gives the other four, so one unbroken stretch
    // holds exactly alpha's six, and word_similarity rates the best stretch.
    for (const std::string content : {"alpha one", "alpha two", "the ALPHA three", "apha alph", "alphx notes", "beta"})
        note_with(a, content);
    const auto mail = app(a, "Alpha Mail", "https://mail.example");
    split(a, mail, app(a, "Beta board", "https://beta.example"));
    app(b, "Alphx tool", "https://tool.example");
    chat(b, "33333333-3333-4333-8333-333333333333", "alpha chat");
    note_with(b, "alphabet");

    // The top parts' rows: every context, and exactly the entities of score 1.
    auto input = search("alpha");
    const auto plan = MUST(global_search_plan(input));
    const std::vector<std::string> tokens = {"alpha"};
    const auto full = global_search_sql(plan, tokens, std::nullopt);
    Rows expected;
    for (auto& row : q(full->sql, full->params))
        if (row["candidate_kind"] == "context" || row["score"].get<double>() == 1.0) expected.push_back(std::move(row));
    auto top = sql().db_query_parallel(global_search_sql_top_parts(plan, tokens, std::nullopt));
    // The reply has two layers: the outer one must hold a value before the result inside it can be
    // unwrapped.
    ASSERT_TRUE(top.has_value());
    Rows topped;
    for (auto& rows : MUST(std::move(*top)))
        for (auto& row : rows) topped.push_back(std::move(row));
    EXPECT_EQ(row_set(topped), row_set(expected));
    EXPECT_TRUE(std::any_of(topped.begin(), topped.end(), [](const Json& r) {
        // The default text covers rows whose payload has no content, such as contexts and apps.
        return r["payload"].value("content", "") == "apha alph";
    })) << "a note of score 1 without the word";
    // The parallel connections went back to their own threshold: the full parts find the similar words.
    Rows parted;
    for (auto& rows : MUST(*sql().db_query_parallel(global_search_sql_parts(plan, tokens, std::nullopt, kSearchNoteSlices))))
        for (auto& row : rows) parted.push_back(std::move(row));
    EXPECT_EQ(row_set(parted), row_set(q(full->sql, full->params)));

    // Every entity limit, below, at and above the number of entities of score 1, answers as the
    // search over every candidate does; so do the contexts.
    for (const std::string query : {"alpha", "ALPHA", "alphx", "alpah"})
        for (std::uint32_t limit = 0; limit <= 9; ++limit) {
            auto each = search(query);
            // Two contexts match alpha, one by containment and one by similarity, so a context
            // limit of 1 makes the choice between them part of the comparison.
            each.limits = types::DbSearchLimits{1, limit};
            EXPECT_EQ(as_json(run(each)), as_json(MUST(db_global_search(single_sql(), each)))) << query << " " << limit;
        }
}

// The note parts, and the chats of the top parts, return only their first entity limit of rows in
// the result's order; the answer is the one of every candidate, for limits below, at and above the
// number of notes of a slice. Notes of equal score are ordered by the bytes of their ids, chats of
// one reference by their contexts.
TEST_F(GlobalSearchTest, NoteAndChatPartsReturnOnlyTheirFirstRankedRows) {
    const auto a = ctx("Room one");
    const auto b = ctx("Room two");
    const std::vector<std::string> ids = {"0a000000-0000-4000-8000-000000000000", "0b000000-0000-4000-8000-000000000000",
                                          "5a000000-0000-4000-8000-000000000000", "5b000000-0000-4000-8000-000000000000",
                                          "9a000000-0000-4000-8000-000000000000", "9b000000-0000-4000-8000-000000000000",
                                          "ea000000-0000-4000-8000-000000000000", "fb000000-0000-4000-8000-000000000000"};
    const char* contents[] = {"alpha", "alphx notes", "the ALPHA", "alpah", "alpha beta", "alphabet", "beta alpha", "alphx"};
    // Neighbouring ids go to the two contexts in turn, so an order by id cannot be mistaken for an
    // order by context.
    for (std::size_t i = 0; i < ids.size(); ++i)
        q("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, $3)",
          {ids[i], i % 2 ? b : a, contents[i]});
    // Both chats are in both contexts, which gives four rows of score 1 for alpha in pairs with
    // the same id. A limit of 1 or 3 therefore falls between two rows that only the context tells
    // apart.
    for (const auto& c : {a, b}) {
        chat(c, "33333333-3333-4333-8333-333333333333", "alpha chat");
        chat(c, "22222222-2222-4222-8222-222222222222", "alpha group");
    }
    chat(a, "11111111-1111-4111-8111-111111111111", "alphx");

    const auto notes_and_chats = [](const std::vector<Rows>& parts) {
        std::size_t notes = 0, chats = 0;
        for (const auto& rows : parts)
            for (const auto& row : rows) {
                if (row["candidate_kind"] == "canvasNote") ++notes;
                if (row["candidate_kind"] == "messengerChat") ++chats;
            }
        return std::pair{notes, chats};
    };
    for (const std::string query : {"alpha", "alphx", "alpha beta"})
        for (std::uint32_t limit = 1; limit <= 6; ++limit) {
            auto each = search(query);
            each.limits = types::DbSearchLimits{10, limit};
            // This comparison shows that the right rows are kept; the counts below show only that
            // no more than the allowed number came back.
            EXPECT_EQ(as_json(run(each)), as_json(MUST(db_global_search(single_sql(), each)))) << query << " " << limit;
            const auto plan = MUST(global_search_plan(each));
            const auto tokens = tokenize_search_query(query);
            const auto parts = MUST(*sql().db_query_parallel(global_search_sql_parts(plan, tokens, std::nullopt, kSearchNoteSlices)));
            // Each slice may return as many rows as the limit, because the best notes could all
            // lie in one slice. The final choice can be made only once the slices are put
            // together.
            EXPECT_LE(notes_and_chats(parts).first, kSearchNoteSlices * limit) << query << " " << limit;
            // alpha beta has two tokens, so the checks of the top parts do not apply to it.
            if (tokens.size() != 1) continue;
            const auto top = MUST(*sql().db_query_parallel(global_search_sql_top_parts(plan, tokens, std::nullopt)));
            const auto [notes, chats] = notes_and_chats(top);
            // The notes of the top parts may come from several parts with the limit applied to
            // each, hence the product. The chats are held to a single limit in total: alpha has
            // four chats of score 1, so limits 1 to 3 really cut them.
            EXPECT_LE(notes, (kSearchParallelConnections - 3) * limit) << query << " " << limit;
            EXPECT_LE(chats, limit) << query << " " << limit;
        }
}

} // namespace
} // namespace merivane::db::test
