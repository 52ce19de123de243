/*
 * Runs database mutations through the fixture's run(), which answers "" on success and the error
 * text otherwise, so most checks here compare strings. The first tests make sure that requests
 * reach a handler, that pages cannot name internal ones, and that handlers serving several kinds
 * touch the right table. The skip-set test needs no database, as it looks only at the request. The
 * embedding tests write rows into one context made during set-up and read them back with rows().
 */
#include <gtest/gtest.h>

#include <utility>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/embedding_skip_set.hpp"
#include "support/json/wire.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;
using types::args::ExecuteMutationInput;

// Each page mutation with its arguments' defaults. Emplaced rather than constructed in place:
// constructing alternative I instantiates a chain of I constructors, for every I.
template <std::size_t... I>
std::vector<MutationRequest> every_page_mutation(std::index_sequence<I...>) {
    std::vector<MutationRequest> requests(sizeof...(I));
    (std::get<0>(requests[I]).template emplace<I>(), ...);
    return requests;
}

TEST_F(MutationTest, EveryMutationHasItsHandlerAndEmptyArgumentsWriteNoWorkspaceRow) {
    auto requests = every_page_mutation(std::make_index_sequence<ExecuteMutationInput::KindCount>());
    // Requests outside the page input follow in the order of their numbers, because position i
    // must carry number i. The embedding upsert, remove and remove-context-files requests are left
    // out, hence kMutationCount - 3.
    requests.emplace_back(ClaimLocalDataForUser{""});
    requests.emplace_back(RemoveCefProfileMutation{""});
    requests.emplace_back(SwitchContextCefProfileMutation{"", ""});
    ASSERT_EQ(requests.size(), kMutationCount - 3);
    for (std::size_t i = 0; i < requests.size(); ++i) ASSERT_EQ(mutation_request_number(requests[i]), i);

    // A refusal of the empty arguments is acceptable; just the "not available" text fails the
    // loop. Requests that succeed are committed, so the snapshots also catch a handler that wrote
    // something for an empty id.
    const auto before = workspace();
    for (const auto& request : requests) {
        const auto got = run(request);
        EXPECT_EQ(got.find("is not available in this build"), std::string::npos) << mutation_request_number(request) << ": " << got;
    }
    EXPECT_EQ(workspace(), before);
}

TEST(MutationNames, InternalMutationsCannotBeNamedByPages) {
    for (const char* name : {"internal.claimLocalDataForUser", "internal.agentResourceEmbeddingUpsert",
                             "agent_resource_embedding_upsert"}) {
        // Doubled braces are fmt escapes: the text becomes
        // {"name":"internal.claimLocalDataForUser","args":{}}.
        auto read = wire::read_text<ExecuteMutationInput>(fmt::format(R"({{"name":"{}","args":{{}}}})", name));
        EXPECT_FALSE(read.has_value()) << name;
    }
}

// Restore and create get identical arguments and differ only once the id exists, so the create
// between two restores is the call that tells them apart.
TEST_F(MutationTest, SharedHandlersReceiveTheirConstant) {
    const auto c = context();
    const std::string id = "00000000-0000-4000-8000-0000000000e1";
    const Json note = {{"id", id}, {"contextId", c}, {"positionX", 0}, {"positionY", 0}};
    ASSERT_EQ(run("canvasNote.restore", note), "") << "restore inserts a row that does not exist";
    EXPECT_NE(run("canvasNote.create", note), "") << "create does not upsert";
    ASSERT_EQ(run("canvasNote.restore", note), "") << "restore does";
    // Each remover deletes from its own kind's table only.
    const auto n = this->note(c);
    // Removing an id its table does not hold succeeds, so the empty text proves little; the live()
    // checks show that the note outlasted the app, file and split removers.
    ASSERT_EQ(run("canvasApp.remove", {{"id", n}}), "");
    EXPECT_TRUE(live("canvas_note", n));
    ASSERT_EQ(run("canvasFile.remove", {{"id", n}}), "");
    ASSERT_EQ(run("canvasSplit.remove", {{"id", n}}), "");
    EXPECT_TRUE(live("canvas_note", n));
    ASSERT_EQ(run("canvasNote.remove", {{"id", n}}), "");
    EXPECT_FALSE(live("canvas_note", n));
}

MutationRequest request_of(std::string_view json) { return MutationRequest(MUST(wire::read_text<ExecuteMutationInput>(json))); }

// Expected sets hold pairs of resource type and id. In the group update, four members go in and
// two pairs come out, since split and file members add nothing.
TEST(EmbeddingSkipSet, MovesAndRegroupingsOnly) {
    using Set = EmbeddingSkipSet;
    EXPECT_EQ(agent_resource_embedding_skip_set(request_of(R"({"name":"canvasApp.updateRect","args":{"id":"a1"}})")),
              (Set{{"canvas_app", "a1"}}));
    EXPECT_EQ(agent_resource_embedding_skip_set(request_of(R"({"name":"canvasNote.updateRect","args":{"id":"n1"}})")),
              (Set{{"canvas_note", "n1"}}));
    EXPECT_EQ(agent_resource_embedding_skip_set(request_of(
                  R"({"name":"canvasGroup.update","args":{"contextId":"c","createGroups":[],"deleteGroupIds":[],"members":[
                      {"member":{"kind":"app","id":"a1"},"expectedGroupId":null,"groupId":null},
                      {"member":{"kind":"split","id":"s1"},"expectedGroupId":null,"groupId":null},
                      {"member":{"kind":"file","id":"f1"},"expectedGroupId":null,"groupId":null},
                      {"member":{"kind":"note","id":"n1"},"expectedGroupId":null,"groupId":null}]}})")),
              (Set{{"canvas_app", "a1"}, {"canvas_note", "n1"}}));
    for (const char* other : {R"({"name":"canvasSplit.updateRect","args":{"id":"s1"}})",
                              R"({"name":"canvasNote.update","args":{"id":"n1"}})",
                              R"({"name":"canvasFile.updatePosition","args":{"id":"f1","positionX":0,"positionY":0}})"})
        EXPECT_TRUE(agent_resource_embedding_skip_set(request_of(other)).empty()) << other;
    // The request names a canvas_app pair itself, yet that pair must not end up in the set.
    EXPECT_TRUE(agent_resource_embedding_skip_set(MutationRequest(AgentResourceEmbeddingRemove{"c", "canvas_app", "a1"})).empty());
}

class EmbeddingMutations : public MutationTest {
protected:
    // The base runs first because context() needs the fixture's database.
    void SetUp() override {
        MutationTest::SetUp();
        ctx = context();
    }
    // Only the leading component varies, which lets rows() tell vectors apart. The default length
    // is the one the column accepts; n must be at least 1, as v[0] is written unchecked.
    std::vector<double> vec(double first, std::size_t n = 1536) {
        std::vector<double> v(n, 0.25);
        v[0] = first;
        return v;
    }
    // Reads the leading component from the vector's text form: "[2,0.25,...]" loses its brackets
    // and is split at the comma, giving "2". The ordering keeps row positions stable.
    Rows rows() {
        return q("SELECT resource_type::text AS type, resource_key AS key, content_hash AS hash, "
                 "split_part(trim(both '[]' from embed_vector::text), ',', 1) AS first "
                 "FROM agent_resource_embedding ORDER BY resource_type, resource_key");
    }
    std::string ctx;
};

TEST_F(EmbeddingMutations, UpsertReplacesAndTheColumnRefusesOtherLengths) {
    ASSERT_EQ(run(AgentResourceEmbeddingUpsert{ctx, "k1", "canvas_note", vec(1), "h1"}), "");
    ASSERT_EQ(run(AgentResourceEmbeddingUpsert{ctx, "k1", "canvas_note", vec(2), "h2"}), "");
    auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["hash"], "h2");
    EXPECT_EQ(got[0]["first"], "2");

    // One component short. Just the prefix is compared, because the rest of the message comes from
    // the database.
    EXPECT_TRUE(run(AgentResourceEmbeddingUpsert{ctx, "k2", "canvas_note", vec(1, 1535), "h"})
                    .starts_with("failed to execute embedded DB mutation SQL: "));
    EXPECT_TRUE(run(AgentResourceEmbeddingUpsert{ctx, "k2", "no_such_type", vec(1), "h"})
                    .starts_with("failed to execute embedded DB mutation SQL: "));
    EXPECT_EQ(rows().size(), 1u);

    // Remove takes the type before the key, while the upsert takes the key before the type. Both
    // are strings, so a swap would still compile.
    ASSERT_EQ(run(AgentResourceEmbeddingRemove{ctx, "canvas_note", "k1"}), "");
    EXPECT_TRUE(rows().empty());
}

TEST_F(EmbeddingMutations, RemoveContextFilesKeepsListedKeysAndOtherTypes) {
    const auto other = context("Other");
    // The last key contains a quote and SQL text; it has to be stored, matched against the list
    // and read back unchanged.
    for (const char* key : {"a.txt", "b.txt", "c.txt", "d'); DROP TABLE context; --"})
        ASSERT_EQ(run(AgentResourceEmbeddingUpsert{ctx, key, "file", vec(1), "h"}), "");
    ASSERT_EQ(run(AgentResourceEmbeddingUpsert{ctx, "a.txt", "canvas_note", vec(1), "h"}), "");
    ASSERT_EQ(run(AgentResourceEmbeddingUpsert{other, "a.txt", "file", vec(1), "h"}), "");

    // The list names the keys to keep, so a.txt and c.txt go. The same a.txt under another type or
    // in another context stays.
    ASSERT_EQ(run(AgentResourceEmbeddingRemoveContextFiles{ctx, {"b.txt", "d'); DROP TABLE context; --"}}), "");
    std::vector<std::string> left;
    // True sorts above false, so descending order puts this context's rows first.
    for (const auto& r : q("SELECT context_id::text AS c, resource_type::text AS t, resource_key AS k "
                           "FROM agent_resource_embedding ORDER BY context_id = $1::uuid DESC, t, k",
                           {ctx}))
        left.push_back((r["c"] == ctx ? "mine " : "other ") + r["t"].get<std::string>() + " " + r["k"].get<std::string>());
    EXPECT_EQ(left, (std::vector<std::string>{"mine canvas_note a.txt", "mine file b.txt",
                                              "mine file d'); DROP TABLE context; --", "other file a.txt"}));

    // An empty list keeps nothing: both remaining file rows of this context go, and the one
    // counted belongs to the other context.
    ASSERT_EQ(run(AgentResourceEmbeddingRemoveContextFiles{ctx, {}}), "");
    EXPECT_EQ(one("SELECT count(*) AS n FROM agent_resource_embedding WHERE resource_type = 'file'")["n"], 1);
}

} // namespace
} // namespace merivane::db
