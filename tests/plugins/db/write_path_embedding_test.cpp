/*
 * Tests how the embedding check decides, from the rows a write changed, which resources need a new
 * embedding and which embeddings to remove. A resource's text is trimmed and hashed, and it is
 * listed as dirty when that hash differs from the stored one. The fixture keeps one transaction
 * open in which the helpers and the check both run, so the check sees uncommitted rows. A counting
 * executor wrapped around that transaction shows when the check gets by without a statement,
 * either because a row is skipped or because the live batch already read it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.hpp"
#include "plugins/db/worker/embedding_dirty.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "schema_fixture.hpp"

namespace merivane::db {
namespace {

// Counts the statements that reach the transaction.
class CountingExecutor final : public DbSqlExecutor {
public:
    explicit CountingExecutor(DbSqlExecutor& inner) : inner_(inner) {}
    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params) override {
        // Counted before it is forwarded, so a statement that fails counts too.
        ++statements;
        return inner_.db_query(sql, params);
    }
    Result<> db_exec_batch(std::string_view sql) override {
        // A batch counts as one, however many statements its text holds.
        ++statements;
        return inner_.db_exec_batch(sql);
    }
    // Public so that a test can set it back to 0 between two checks on the same executor.
    int statements = 0;

private:
    DbSqlExecutor& inner_;
};

TEST(AgentResourceContentHash, IsLowerCaseSha256HexOfTheUtf8Bytes) {
    EXPECT_EQ(agent_resource_content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(agent_resource_content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The length does not depend on the input: 32 digest bytes at two hex digits each give 64
    // characters.
    EXPECT_EQ(agent_resource_content_hash("\xc3\xa9").size(), 64u);
}

TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Spaces between words stay. In the last case the spaces lie inside the stray bytes, so
    // neither end has white space to remove.
    for (const auto& c : std::vector<Case>{
             {"  a b  ", "a b"},
             {"\t\r\n\v\fx\x0b", "x"},
             {"\xc2\xa0\xe3\x80\x80word\xe2\x80\x83", "word"},      // no-break, ideographic, em space
             {"\xe2\x80\x8bword", "\xe2\x80\x8bword"},               // zero-width space is not white space
             {"   ", ""},
             {"\xc3\xa9 ", "\xc3\xa9"},
             {"\xff ab \xfe", "\xff ab \xfe"},                         // stray bytes are kept
         }) {
        EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
    }
}

// Holds the transaction that the helpers share. Rows a test stores are undone at its end unless
// the test commits them itself.
class EmbeddingDirtyCheck : public test::SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        tx_ = MUST(DbTransaction::begin(*db_));
        ctx_ = context();
    }
    void TearDown() override {
        // A test may have ended the transaction itself, so only one that is still open is rolled
        // back.
        if (tx_ && tx_->is_open()) (void)tx_->rollback();
    }

    Rows run(std::string_view sql, const std::vector<Json>& params = {}) { return MUST(tx_->db_query(sql, params)); }
    // Stores an embedding as if made from a text with the given hash. The 1536 zeros are filler:
    // what these tests compare is the hash, found by context, type and key.
    void store_embedding(const std::string& ctx, const char* type, const std::string& key, const std::string& hash) {
        std::string vector = "[";
        for (int i = 0; i < 1536; ++i) vector += i ? ",0" : "0";
        vector += "]";
        run("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
            "VALUES ($1::uuid, $2, $3::agent_resource_type, $4::vector, $5)",
            {ctx, key, type, vector, hash});
    }
    // Counts over all contexts and types, so a test expecting 0 must not have stored any other
    // embedding.
    long embeddings() {
        return MUST(tx_->db_query("SELECT count(*)::int8 AS n FROM agent_resource_embedding"))[0]["n"].get<long>();
    }
    // Inserts a note with this exact content, untrimmed, and returns the id the database gave it.
    // The insert always returns its row, so the optional is dereferenced unchecked.
    std::string note_with(const std::string& content) {
        return *MUST(tx_->db_query_optional_text(
            "INSERT INTO canvas_note (context_id, position_x, position_y, content) VALUES ($1::uuid, 0, 0, $2) "
            "RETURNING id::text AS id",
            {ctx_, content}));
    }
    // Passes no rows read beforehand, so the check has to read each row itself. A failed check
    // ends in MUST; a test that expects a failure calls the function directly.
    EmbeddingDirtyReport check(const std::vector<ChangedRowRef>& rows, const EmbeddingSkipSet& skip = {}) {
        return MUST(agent_resource_embedding_detect_dirty(*tx_, rows, skip));
    }
    // Always names the fixture's context. Rows of a table without a context, such as
    // messenger_chat, are built by hand in the tests.
    ChangedRowRef changed(const char* table, const std::string& id, bool deleted = false) {
        return ChangedRowRef{table, id, ctx_, deleted};
    }

    std::unique_ptr<DbTransaction> tx_;
    std::string ctx_;
};

TEST_F(EmbeddingDirtyCheck, NoteIsListedUnlessItsTrimmedContentIsEmptyOrAlreadyEmbedded) {
    const auto blank = note_with("  \n ");
    const auto current = note_with("  Groceries ");
    store_embedding(ctx_, "canvas_note", current, agent_resource_content_hash("Groceries"));
    const auto edited = note_with("new text");
    store_embedding(ctx_, "canvas_note", edited, agent_resource_content_hash("old text"));
    // The first note trims to nothing and the second to "Groceries", whose hash is stored. Only
    // the third has a text that differs from its stored hash, and it is reported with that text.
    auto report = check({changed("canvas_note", blank), changed("canvas_note", current), changed("canvas_note", edited)});
    ASSERT_EQ(report.dirty.size(), 1u);
    EXPECT_EQ(std::get<EmbeddingDirtyResource>(report.dirty[0]),
              (EmbeddingDirtyResource{edited, ctx_, "new text", AgentResourceType::canvas_note}));
    EXPECT_TRUE(report.removed.empty());
}

TEST_F(EmbeddingDirtyCheck, AppTextIsTrimmedNameSpaceTrimmedAddress) {
    const auto id = app(ctx_);
    // Each part must be trimmed before joining. Trimming only the joined text would leave two
    // spaces after "Mail", and the hash would not match.
    run("UPDATE canvas_app SET name = '  Mail ', url = 'https://mail.example ' WHERE id = $1::uuid", {id});
    store_embedding(ctx_, "canvas_app", id, agent_resource_content_hash("Mail https://mail.example"));
    EXPECT_TRUE(check({changed("canvas_app", id)}).dirty.empty()) << "the stored hash is of the bare name and address";
    EXPECT_TRUE(MUST(agent_resource_embedding_content_unchanged(*tx_, ctx_, AgentResourceType::canvas_app, id,
                                                                "Mail https://mail.example")));
    // Context, id and text are the same as above; only the type differs, so no stored embedding is
    // found and the text counts as changed.
    EXPECT_FALSE(MUST(agent_resource_embedding_content_unchanged(*tx_, ctx_, AgentResourceType::canvas_note, id,
                                                                 "Mail https://mail.example")))
        << "the type is part of the identity";
}

TEST_F(EmbeddingDirtyCheck, SkippedRowsRunNoStatementButTheirRemovalStillCounts) {
    const auto moved = note_with("text");
    const auto removed = note_with("gone");
    store_embedding(ctx_, "canvas_note", removed, "h");
    run("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {removed});
    CountingExecutor counting(*tx_);
    // Both notes are in the skip set, so the different outcomes below come from the deleted flag
    // alone.
    const EmbeddingSkipSet skip = {{"canvas_note", moved}, {"canvas_note", removed}};
    auto report = MUST(agent_resource_embedding_detect_dirty(counting, {changed("canvas_note", moved)}, skip));
    EXPECT_TRUE(report.dirty.empty());
    EXPECT_EQ(counting.statements, 0);
    report = MUST(agent_resource_embedding_detect_dirty(counting, {changed("canvas_note", removed, true)}, skip));
    EXPECT_EQ(report.removed, (std::vector<EmbeddingRemoval>{EmbeddingRemovedResource{ctx_, removed, AgentResourceType::canvas_note}}));
    EXPECT_EQ(embeddings(), 0);
}

TEST_F(EmbeddingDirtyCheck, RemovalDeletesTheRowInTheSameTransaction) {
    const auto id = app(ctx_);
    store_embedding(ctx_, "canvas_app", id, "h");
    // The embedding has to be committed before the removal. Otherwise the rollback below would
    // undo its insert as well, and the final count would be 0 instead of 1.
    MUST(tx_->commit());
    tx_ = MUST(DbTransaction::begin(*db_));
    run("UPDATE canvas_app SET deleted = true WHERE id = $1::uuid", {id});
    auto report = check({changed("canvas_app", id, true)});
    EXPECT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(embeddings(), 0);
    MUST(tx_->rollback()); // the write failed later
    EXPECT_EQ(one("SELECT count(*)::int8 AS n FROM agent_resource_embedding")["n"], 1) << "rolled back with the write";
}

TEST_F(EmbeddingDirtyCheck, AddedChatRemovalWithoutContextIsOnlyLogged) {
    test::LogCapture logs;
    const std::string chat = "00000000-0000-4000-8000-00000000c4a7";
    CountingExecutor counting(*tx_);
    // An embedding is stored under its context, so without one the check cannot tell which row to
    // delete. It logs this once and reports no removal instead of failing.
    auto report = MUST(agent_resource_embedding_detect_dirty(
        counting, {ChangedRowRef{"messenger_added_chat", chat, std::nullopt, true}}, {}));
    EXPECT_TRUE(report.removed.empty());
    EXPECT_EQ(counting.statements, 0);
    EXPECT_EQ(logs.count("[agent_resource_embedding] dirty messenger_added_chat row " + chat +
                         " has no context_id, skipping embedding removal"),
              1u);
}

TEST_F(EmbeddingDirtyCheck, CachedChatTitleChangeListsTheChatOnceUnlessEveryAdditionIsCurrent) {
    const auto second = context("Second");
    const std::string chat = "00000000-0000-4000-8000-0000000000c1";
    run("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) VALUES ($1::uuid, 'Telegram', 'a', 'c', "
        "'{\"title\": \" Family \"}')",
        {chat});
    const std::string add1 = "00000000-0000-4000-8000-0000000000a1", add2 = "00000000-0000-4000-8000-0000000000a2";
    run("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
        "VALUES ($1::uuid, $2::uuid, $3::uuid, 'Telegram', 'a', 'c', 'Family')", {add1, ctx_, chat});
    run("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
        "VALUES ($1::uuid, $2::uuid, $3::uuid, 'Telegram', 'a', 'c', 'Family')", {add2, second, chat});
    // An added chat's embedding has the type messenger_chat but the key of the addition, not of
    // the cached chat. One chat added to two contexts therefore has two embeddings.
    store_embedding(ctx_, "messenger_chat", add1, agent_resource_content_hash("Family"));
    const ChangedRowRef cached{"messenger_chat", chat, std::nullopt, false};
    // The second context's addition has no embedding yet, which is enough to list the chat. It
    // appears once, under the chat's own id and with the title trimmed from " Family ".
    auto report = check({cached});
    EXPECT_EQ(report.dirty, (std::vector<EmbeddingDirtyEntry>{EmbeddingDirtyChat{chat, "Family"}}));
    store_embedding(second, "messenger_chat", add2, agent_resource_content_hash("Family"));
    EXPECT_TRUE(check({cached}).dirty.empty());
    // The additions themselves: current, so nothing.
    EXPECT_TRUE(check({changed("messenger_added_chat", add1)}).dirty.empty());
}

TEST_F(EmbeddingDirtyCheck, DeletedCachedChatIsAChatRemovalWithoutStatement) {
    CountingExecutor counting(*tx_);
    // The id need not be a uuid here, since no statement ever receives it.
    auto report = MUST(agent_resource_embedding_detect_dirty(
        counting, {ChangedRowRef{"messenger_chat", "chat-1", std::nullopt, true}, ChangedRowRef{"context", ctx_, std::nullopt, false}},
        {}));
    EXPECT_EQ(report.removed, (std::vector<EmbeddingRemoval>{EmbeddingRemovedChat{"chat-1"}}));
    EXPECT_EQ(counting.statements, 0) << "other tables are ignored";
}

// The batch's take reads each note, app and added chat the write left: the check then reads
// none of them again and reports what its own reads would.
TEST_F(EmbeddingDirtyCheck, RowsReadByTheBatchTakeAreCheckedWithoutAStatementAsTheirOwnReadWould) {
    const std::string chat = "00000000-0000-4000-8000-0000000000c2", added = "00000000-0000-4000-8000-0000000000a3";
    run("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) VALUES ($1::uuid, 'Telegram', 'a', 'c', "
        "'{\"title\": \" Team \"}')",
        {chat});
    const auto current = note_with("kept");
    store_embedding(ctx_, "canvas_note", current, agent_resource_content_hash("kept"));
    const auto removed = note_with("gone");
    store_embedding(ctx_, "canvas_note", removed, "h");
    // Only changes made from here to the collect belong to the batch. The cached chat and the two
    // embedded notes were inserted before, so those inserts are not among its changed rows.
    const auto batch = MUST(db_live_batch_begin(*tx_, kLiveSourceLocal));
    const auto created = note_with("  fresh ");
    const auto blank = note_with(" ");
    const auto edited = note_with("first");
    run("UPDATE canvas_note SET content = 'second' WHERE id = $1::uuid", {edited});
    // Moving the note makes it a changed row, but its text still has the stored hash, so it is
    // read and not listed.
    run("UPDATE canvas_note SET position_x = 1 WHERE id = $1::uuid", {current});
    run("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {removed});
    const auto application = app(ctx_);
    run("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
        "VALUES ($1::uuid, $2::uuid, $3::uuid, 'Telegram', 'a', 'c', 'Team')", {added, ctx_, chat});
    run("UPDATE context SET title = 'Renamed' WHERE id = $1::uuid", {ctx_});
    const auto set = MUST(db_live_batch_collect(batch, *tx_));
    // The six are the moved, fresh, blank and edited notes, the app and the added chat. The edited
    // note was inserted and updated in the batch but counts once; the renamed context is in no
    // table the check reads.
    EXPECT_EQ(set.resource_reads.size(), 6u) << "every note, app and added chat the write left in its table";
    EXPECT_FALSE(set.resource_reads.contains({"canvas_note", removed}));
    // The blank note has an entry too, so the check knows it was read and need not look again,
    // although there is nothing to embed.
    EXPECT_TRUE(set.resource_reads.at({"canvas_note", blank}).is_object());

    CountingExecutor counting(*tx_);
    const auto taken = MUST(agent_resource_embedding_detect_dirty(counting, set.changed_rows, {}, &set.resource_reads));
    EXPECT_EQ(counting.statements, 1) << "only the removal of the deleted note's embedding";
    counting.statements = 0;
    // The first check already deleted the removed note's embedding. The delete runs again and
    // finds nothing, yet the removal is still reported, because it follows from the changed row
    // and not from what was deleted.
    const auto own = MUST(agent_resource_embedding_detect_dirty(counting, set.changed_rows, {}));
    EXPECT_EQ(counting.statements, 7) << "the removal and a read of each of the six rows";
    EXPECT_EQ(taken.dirty, own.dirty);
    EXPECT_EQ(taken.removed, own.removed);
    EXPECT_EQ(taken.removed, (std::vector<EmbeddingRemoval>{EmbeddingRemovedResource{ctx_, removed, AgentResourceType::canvas_note}}));
    // The moved note is missing because its hash is current, the blank one because its text is
    // empty.
    const std::vector<EmbeddingDirtyEntry> expected = {
        EmbeddingDirtyResource{application, ctx_, "Mail https://mail.example", AgentResourceType::canvas_app},
        EmbeddingDirtyResource{created, ctx_, "fresh", AgentResourceType::canvas_note},
        EmbeddingDirtyResource{edited, ctx_, "second", AgentResourceType::canvas_note},
        EmbeddingDirtyResource{added, ctx_, "Team", AgentResourceType::messenger_chat}};
    EXPECT_EQ(taken.dirty.size(), expected.size());
    // The order is left open here; the comparison with the check's own reads above does require
    // the same order.
    for (const auto& entry : expected) EXPECT_NE(std::ranges::find(taken.dirty, entry), taken.dirty.end());
}

// However many rows the take read, each is found there: the check runs no statement for them and
// reports what its own reads would.
TEST_F(EmbeddingDirtyCheck, EveryRowReadByTheTakeIsFoundWhateverTheirCount) {
    // Both rounds share one transaction, but each begins its own batch, so the second collects 12
    // notes and not 15.
    for (const int notes : {3, 12}) {
        const auto batch = MUST(db_live_batch_begin(*tx_, kLiveSourceLocal));
        for (int i = 0; i < notes; ++i) note_with("note " + std::to_string(i));
        const auto set = MUST(db_live_batch_collect(batch, *tx_));
        ASSERT_EQ(set.resource_reads.size(), static_cast<std::size_t>(notes));
        CountingExecutor counting(*tx_);
        const auto taken = MUST(agent_resource_embedding_detect_dirty(counting, set.changed_rows, {}, &set.resource_reads));
        EXPECT_EQ(counting.statements, 0) << notes << " notes";
        // The first check changed nothing, so this one sees the same state. It needs one read per
        // note, and every note is dirty because none has an embedding.
        const auto own = MUST(agent_resource_embedding_detect_dirty(counting, set.changed_rows, {}));
        EXPECT_EQ(counting.statements, notes);
        EXPECT_EQ(taken.dirty.size(), static_cast<std::size_t>(notes));
        EXPECT_EQ(taken.dirty, own.dirty) << notes << " notes";
    }
}

TEST_F(EmbeddingDirtyCheck, FailingStatementFailsTheCheck) {
    // The id cannot be cast to uuid, so the read fails and the error must reach the caller instead
    // of the row being passed over. PostgreSQL then refuses further statements in this transaction
    // until the rollback in TearDown.
    auto r = agent_resource_embedding_detect_dirty(*tx_, {changed("canvas_note", "not-a-uuid")}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().render().find("uuid"), std::string::npos) << r.error().render();
}

} // namespace
} // namespace merivane::db
