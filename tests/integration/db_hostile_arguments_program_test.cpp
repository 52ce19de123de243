/*
 * Seeds the running program with one context, one note and one search history entry, then sends it
 * mistyped, SQL-like, oversized and badly encoded commands. Requests that the Json type can
 * express go through call(); those it cannot are assembled as raw text and sent on ws directly.
 * After a hostile request expect_answered() reads the seeded history entry back, and each test
 * finishes by comparing the stored rows with the ones it meant to write. Where a request ends the
 * connection, the test has to put a new one in ws first, because the helpers talk through that
 * same member.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "integration/running_program.hpp"
#include "support/json.hpp"

// Arguments no page of ours sends, given to the database commands of the running program: each
// call gets its error, writes nothing, and the next call is answered as before.
namespace merivane::testing::db_hostile_arguments_program_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

// These three ids are valid UUIDs, so SetUp can store rows under them, and they differ from the
// ids that the tests try to write.
constexpr const char* kContext = "00000000-0000-4000-8000-0000000000c1";
constexpr const char* kNote = "00000000-0000-4000-8000-0000000000c2";
constexpr const char* kHistory = "00000000-0000-4000-8000-0000000000c3";

// The content is taken as Json rather than as a string so that a case can pass a number or an
// array in its place. The result is a plain object that callers may still edit, for example by
// erasing contextId.
Json note_args(const std::string& id, const Json& content) {
    return {{"id", id}, {"contextId", kContext}, {"positionX", 0}, {"positionY", 0}, {"content", content}};
}

Json mutation(const std::string& name, const Json& args) { return {{"input", {{"name", name}, {"args", args}}}}; }

class HostileDbArguments : public RunningProgramTest {
protected:
    HostileDbArguments() : RunningProgramTest("mv-hostile-", MERIVANE_BINARY) { expect_clean_exit = true; }

    void SetUp() override {
        RunningProgramTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the probe below would run with a setup that is known to be incomplete.
        if (HasFatalFailure()) return;
        const Json probe = call("probe_db_embedded", Json::object(), 60s);
        ASSERT_TRUE(probe.contains("ok")) << probe.dump();
        // The order matters: the note and the history entry both name kContext, so the context is
        // created first.
        for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
                 {"context.create", {{"id", kContext}, {"title", "Work"}, {"color", "#112233"}}},
                 {"canvasNote.create", note_args(kNote, "kept")},
                 {"searchHistory.record", {{"id", kHistory}, {"contextId", kContext}, {"query", "kept query"}}}}) {
            const Json done = call("db_execute_mutation", mutation(name, args));
            // A successful mutation replies with "ok": null. The default "missing" stands in when
            // the key is absent, so an error reply does not compare equal to null.
            ASSERT_EQ(done.value("ok", Json("missing")), nullptr) << name << ": " << done.dump();
        }
    }

    // Gives the base class's call a default timeout of 30 seconds; the tests with payloads of
    // several megabytes pass 60 seconds instead.
    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = 30s) {
        return RunningProgramTest::call(cmd, args, timeout);
    }


    // The program still answers a read with what SetUp wrote: the call after a hostile one.
    void expect_answered(const std::string& after) {
        // The assertions here return from this helper only, so after a fatal failure the calling
        // loop goes on with its next case.
        const Json entries = call("db_query_last_search_history_entries", {{"contextId", kContext}});
        ASSERT_TRUE(entries.contains("ok")) << "after " << after << ": " << entries.dump();
        // Exactly one entry is expected, so this also notices a hostile call that added a history
        // entry to the context or removed the seeded one.
        ASSERT_EQ(entries["ok"].size(), 1u) << "after " << after << ": " << entries.dump();
        EXPECT_EQ(entries["ok"][0]["query"], "kept query") << "after " << after;
    }

    // The canvas notes of the context, by id, with their content.
    std::map<std::string, std::string> notes() {
        std::map<std::string, std::string> out;
        for (const auto& [id, row] : pool_rows("pool.canvasNote.byContext", kContext)) out[id] = row["content"].get<std::string>();
        return out;
    }
};

// Failure messages show at most 300 bytes of a reply, since a reply in these tests may echo a
// payload of several megabytes.
std::string head(const Json& reply) { return reply.dump().substr(0, 300); }

TEST_F(HostileDbArguments, ArgumentsOfTheWrongShapeAreRefusedByNameAndWriteNothing) {
    const std::string bad_note = "00000000-0000-4000-8000-0000000000d1";
    // error_start fixes which argument of which command is blamed, and error_part, looked for
    // anywhere in the text, fixes the reason. Keeping them apart leaves the wording between them
    // free.
    struct Case {
        std::string cmd;
        Json args;
        std::string error_start;
        std::string error_part;
    };
    const std::string mutation_args = "invalid args `input` for command `db_execute_mutation`: ";
    const std::string history_args = "invalid args `contextId` for command `db_query_last_search_history_entries`: ";
    const std::string search_args = "invalid args `input` for command `db_query_global_search`: ";
    Json text_position = note_args(bad_note, "x");
    // This is the JSON string "1e999", so it parses and is then refused for its type. The bare
    // number 1e999 takes another path and is tested after the loop.
    text_position["positionX"] = "1e999";
    Json listed_content = note_args(bad_note, Json::array({"a"}));
    Json no_context = note_args(bad_note, "x");
    no_context.erase("contextId");
    const std::vector<Case> cases = {
        {"db_execute_mutation", {{"input", 5}}, mutation_args, "integer `5`"},
        {"db_execute_mutation", {{"input", {{"name", 5}, {"args", Json::object()}}}}, mutation_args, "integer `5`"},
        {"db_execute_mutation", mutation("nosuch.thing", Json::object()), mutation_args, "unknown variant `nosuch.thing`"},
        {"db_execute_mutation", mutation("canvasNote.create", "x"), mutation_args, "expected struct CanvasNoteCreateArgs"},
        {"db_execute_mutation", mutation("canvasNote.create", note_args(bad_note, 7)), mutation_args, "integer `7`"},
        {"db_execute_mutation", mutation("canvasNote.create", listed_content), mutation_args, "invalid type: sequence"},
        {"db_execute_mutation", mutation("canvasNote.create", text_position), mutation_args, "expected f64"},
        {"db_execute_mutation", mutation("canvasNote.create", no_context), mutation_args, "contextId"},
        {"db_execute_mutation", mutation("canvasNote.create", [&] {
             // The helper takes the id as a string only, so a numeric id has to be patched in
             // afterwards.
             Json args = note_args(bad_note, "x");
             args["id"] = 5;
             return args;
         }()),
         mutation_args, "integer `5`"},
        {"db_execute_mutation", mutation("canvasNote.create", note_args("not-a-uuid", "x")), "failed to execute embedded DB mutation SQL: ",
         "invalid input syntax for type uuid"},
        {"db_query_last_search_history_entries", {{"contextId", 5}}, history_args, "integer `5`"},
        {"db_query_last_search_history_entries", Json::array(), history_args, "missing required key contextId"},
        {"db_query_last_search_history_entries", {{"contextId", nullptr}}, history_args, "null"},
        {"db_query_global_search", {{"input", {{"query", 5}}}}, search_args, "integer `5`"},
        {"db_query_global_search", {{"input", {{"query", "x"}, {"limits", "many"}}}}, search_args, "expected struct DbSearchLimits"},
        {"db_subscribe_pool_changes", {{"input", {{"name", "pool.nosuch"}}}}, "unknown DB pool changes subscription: pool.nosuch", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args.dump());
        const Json reply = call(c.cmd, c.args);
        ASSERT_TRUE(reply.contains("err")) << head(reply);
        // The error has to be a plain string: the conversion on the next line throws for another
        // JSON type.
        ASSERT_TRUE(reply["err"].is_string()) << head(reply);
        const std::string error = reply["err"];
        EXPECT_TRUE(error.starts_with(c.error_start)) << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        expect_answered(c.cmd);
    }
    // A number no double holds is refused as the frame is read, with the call's id.
    for (const std::string number : {"1e999", "-1e400"}) {
        SCOPED_TRACE(number);
        const int id = ++next_id;
        // The frame is written by hand because a Json number cannot hold 1e999: it would be
        // infinity, which dump() writes as null.
        ASSERT_TRUE(ws->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"db_execute_mutation","args":{"input":{"name":"canvasNote.create","args":{"id":")" +
                             bad_note + R"(","contextId":")" + kContext + R"(","positionX":)" + number + R"(,"positionY":0,"content":"x"}}}})"));
        // Accepts the first message with an id, whatever the id is, so that a reply under a wrong
        // id fails the comparison below instead of being skipped until the timeout.
        auto reply = ws->read_until([](const Json& m) { return m.contains("id"); }, 15s);
        ASSERT_TRUE(reply.has_value()) << reply.error().render();
        EXPECT_EQ((*reply)["id"], id) << reply->dump();
        ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump();
        EXPECT_TRUE((*reply)["err"].get<std::string>().starts_with("malformed IPC message: number out of range")) << reply->dump();
        expect_answered(number);
    }
    // Comparing the whole map shows both that bad_note was never stored by one of the cases and
    // that the seeded note is unchanged.
    EXPECT_EQ(notes(), (std::map<std::string, std::string>{{kNote, "kept"}}));
}

TEST_F(HostileDbArguments, SqlTextIsKeptAsTextAndRefusedWhereAnIdBelongs) {
    const std::vector<std::string> texts = {"'); DROP TABLE context; --", "'; DELETE FROM canvas_note; --", "' OR 1=1 --",
                                            "$1 $2::uuid \\", "\"quoted\"; SELECT pg_sleep(10)"};
    std::map<std::string, std::string> written = {{kNote, "kept"}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The prefix has 35 characters and the index adds the last one, so "e0" to "e4" end the
        // five ids. An eleventh text would give a two-digit index and an id one character too
        // long.
        const std::string id = "00000000-0000-4000-8000-0000000000e" + std::to_string(i);
        const Json done = call("db_execute_mutation", mutation("canvasNote.create", note_args(id, texts[i])));
        ASSERT_EQ(done.value("ok", Json("missing")), nullptr) << texts[i] << ": " << done.dump();
        written[id] = texts[i];
    }
    const Json titled = call("db_execute_mutation", mutation("context.update", {{"id", kContext}, {"title", texts[0]}}));
    ASSERT_EQ(titled.value("ok", Json("missing")), nullptr) << titled.dump();
    // Had one of the texts run as SQL, this comparison would show it: the DELETE, for instance,
    // would take the seeded note and the earlier ones with it.
    EXPECT_EQ(notes(), written);
    const auto contexts = pool_rows("pool.context");
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.at(kContext)["title"], texts[0]);

    // Where an id belongs, the text is refused as no id, never run; a sleep in it takes no time.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"db_query_last_search_history_entries", {{"contextId", texts[2]}}},
        {"db_remove_context_with_cef_cleanup", {{"contextId", texts[0]}}},
        {"db_subscribe_pool_changes", {{"input", {{"name", "pool.canvasNote.byContext"}, {"contextId", texts[4]}}}}},
        {"db_execute_mutation", mutation("canvasNote.remove", {{"id", kNote + std::string("' OR true --")}})},
    };
    for (const auto& [cmd, args] : refused) {
        SCOPED_TRACE(cmd + " " + args.dump());
        const auto started = std::chrono::steady_clock::now();
        const Json reply = call(cmd, args);
        // The subscription case carries pg_sleep(10), so a call that ran it would take at least 10
        // seconds and miss the limit of 5.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        ASSERT_TRUE(reply.contains("err")) << head(reply);
        EXPECT_NE(reply["err"].dump().find("invalid input syntax for type uuid"), std::string::npos) << head(reply);
        expect_answered(cmd);
    }
    // The last refused call asks to remove a valid note id followed by extra text. The seeded note
    // is still in this map, so the valid beginning was not enough to remove it.
    EXPECT_EQ(notes(), written);
    EXPECT_EQ(pool_rows("pool.context").size(), 1u);
}

TEST_F(HostileDbArguments, HugeStringsAreAnsweredAndAFrameOverTheLimitEndsOnlyItsConnection) {
    const std::string big_note = "00000000-0000-4000-8000-0000000000f1";
    std::string big(8u << 20, 'x');
    // Nine characters replace nine, so the length stays at 8 MiB (8,388,608 bytes) while the start
    // becomes recognisable.
    big.replace(0, 9, "big note ");
    const Json stored = call("db_execute_mutation", mutation("canvasNote.create", note_args(big_note, big)), 60s);
    ASSERT_EQ(stored.value("ok", Json("missing")), nullptr) << head(stored);
    const auto kept = notes();
    ASSERT_TRUE(kept.contains(big_note));
    EXPECT_FALSE(kept.at(big_note).empty());
    // The pool may show less than the stored text, so the test asks for a non-empty beginning of
    // it and not for equality.
    EXPECT_TRUE(big.starts_with(kept.at(big_note))) << "the pool shows the note's own text";
    expect_answered("an 8 MiB note");

    const Json long_id = call("db_query_last_search_history_entries", {{"contextId", std::string(4u << 20, 'y')}}, 60s);
    ASSERT_TRUE(long_id.contains("err")) << head(long_id);
    EXPECT_NE(long_id["err"].dump().find("invalid input syntax for type uuid"), std::string::npos) << head(long_id);
    expect_answered("a 4 MiB id");

    // The percent sign is a wildcard in SQL LIKE. If it reached the pattern as one, the seeded
    // context "Work" would match, so the empty list of contexts shows that it is searched for
    // literally.
    const Json long_query = call("db_query_global_search", {{"input", {{"query", std::string(4u << 20, '%')}}}}, 60s);
    ASSERT_TRUE(long_query.contains("ok")) << head(long_query);
    EXPECT_EQ(long_query["ok"]["contexts"], Json::array()) << head(long_query);
    expect_answered("a 4 MiB search");

    // Over the transport's 64 MiB bound the message is not read: the server ends that connection,
    // and the page's next connection is answered.
    const std::string over = R"({"id":900,"cmd":"db_execute_mutation","args":)" +
                             mutation("canvasNote.create", note_args("00000000-0000-4000-8000-0000000000f2", std::string(65u << 20, 'z'))).dump() + "}";
    (void)ws->send(over);
    // The payload alone is 65 MiB, over the bound of 64. The result of send() is ignored because
    // the server may close the connection while the message is still being written; what counts is
    // that no reply with an id arrives.
    EXPECT_FALSE(ws->read_until([](const Json& m) { return m.contains("id"); }, 20s).has_value());
    auto again = WsClient::connect(window.port, "/ipc?token=" + window.token);
    ASSERT_TRUE(again.has_value()) << again.error().render();
    // The fixture's helpers use ws, so the new connection must replace the ended one before
    // expect_answered() is called.
    ws = std::move(*again);
    expect_answered("a message over the bound");
    // Two notes remain, the seeded one and the 8 MiB one; the note ending in f2 was not stored.
    EXPECT_EQ(notes().size(), 2u);
}

TEST_F(HostileDbArguments, TextThatIsNotUnicodeIsRefusedAndAPairIsKept) {
    // An escaped lone surrogate is well-formed JSON naming no character: refused with the call's id.
    for (const std::string escaped : {R"("\ud800")", R"("a\udfffb")", R"("\ude00\ud83d")"}) {
        SCOPED_TRACE(escaped);
        const int id = ++next_id;
        // The escape is spliced into the frame as text, so that the program's parser meets it and
        // not the test's. The third case holds both halves of a pair, but in the wrong order,
        // which makes each of them a lone surrogate.
        ASSERT_TRUE(ws->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"db_execute_mutation","args":{"input":{"name":"canvasNote.create","args":{"id":"00000000-0000-4000-8000-0000000000a1","contextId":")" +
                             kContext + R"(","positionX":0,"positionY":0,"content":)" + escaped + "}}}}"));
        auto reply = ws->read_until([](const Json& m) { return m.contains("id"); }, 15s);
        ASSERT_TRUE(reply.has_value()) << reply.error().render();
        EXPECT_EQ((*reply)["id"], id);
        ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump();
        EXPECT_TRUE((*reply)["err"].get<std::string>().starts_with("malformed IPC message: ")) << reply->dump();
        expect_answered(escaped);
    }
    const std::string pair = "00000000-0000-4000-8000-0000000000a2";
    const int id = ++next_id;
    ASSERT_TRUE(ws->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"db_execute_mutation","args":{"input":{"name":"canvasNote.create","args":{"id":")" +
                         pair + R"(","contextId":")" + kContext + R"(","positionX":0,"positionY":0,"content":"\ud83d\ude00 \u00e9"}}}})"));
    // Waits for this id alone, so an unrelated message cannot be taken for the reply.
    auto paired = ws->read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, 15s);
    ASSERT_TRUE(paired.has_value()) << paired.error().render();
    EXPECT_EQ(paired->value("ok", Json("missing")), nullptr) << paired->dump();

    // Bytes that are not UTF-8 in a text message break the WebSocket protocol: that connection
    // ends, and the page's next one is answered.
    for (const std::string& raw : {std::string("\xff\xfe"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"), std::string("a\x80")}) {
        // PrintToString escapes the raw bytes, which keeps the trace readable. The four cases are
        // bytes that UTF-8 never uses, an overlong form, an encoded surrogate and a continuation
        // byte with no lead byte.
        SCOPED_TRACE(::testing::PrintToString(raw));
        (void)ws->send(R"({"id":901,"cmd":"db_execute_mutation","args":{"input":{"name":"canvasNote.create","args":{"id":"00000000-0000-4000-8000-0000000000a3","contextId":")" +
                       std::string(kContext) + R"(","positionX":0,"positionY":0,"content":")" + raw + "\"}}}}");
        EXPECT_FALSE(ws->read_until([](const Json& m) { return m.contains("id"); }, 10s).has_value());
        auto again = WsClient::connect(window.port, "/ipc?token=" + window.token);
        ASSERT_TRUE(again.has_value()) << again.error().render();
        ws = std::move(*again);
        expect_answered("bytes that are not UTF-8");
    }
    // The escaped pair d83d, de00 names U+1F600: 0x10000 + (0x3d << 10) + 0x200. It comes back as
    // the four bytes F0 9F 98 80, and the escaped e9 as C3 A9, so the pair was joined and not
    // stored as two halves.
    EXPECT_EQ(notes(), (std::map<std::string, std::string>{{kNote, "kept"}, {pair, "\xF0\x9F\x98\x80 \xC3\xA9"}}));
}

} // namespace
} // namespace merivane::testing::db_hostile_arguments_program_test
