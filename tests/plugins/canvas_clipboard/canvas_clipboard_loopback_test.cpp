// The canvas clipboard's commands over the loopback transport, as a page of the "main" window
// calls them, with the program's own registration, the system clipboard stand-in and the shared
// private database server.
#include <gtest/gtest.h>

#include "app/command_bodies.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/test_support.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_state.hpp"
#include "plugins/canvas_clipboard/pending_cut.hpp"
#include "plugins/auth/side_effect_entries.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "plugins/db/db_test_server.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "testing/event_registry.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::canvas_clipboard {
namespace loopback_cases {

using framework::testing::WsClient;

// Each change of the pending cut is published under this name, with its revision, operation id and
// sources as payload.
constexpr const char* kPendingCutEvent = "canvas-pending-cut-changed-event";
// kNoteA and kNoteB are the notes every test starts with. kNewA and kNewB are free ids for pasted
// copies, which may not reuse the ids of their sources.
const std::string kNoteA = "00000000-0000-4000-8000-00000000000a";
const std::string kNoteB = "00000000-0000-4000-8000-00000000000b";
const std::string kNewA = "00000000-0000-4000-8000-0000000000aa";
const std::string kNewB = "00000000-0000-4000-8000-0000000000bb";

class CanvasClipboardLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable belongs to the whole process, so TearDown unsets it again.
        env::set("APP_DATA_DIR", dir_.path().string());
        auto registry = std::make_shared<commands::CommandRegistry>();
        // The bodies are registered before the dispatcher and the application share the registry.
        app::register_command_bodies(*registry);
        framework::Builder builder;
        builder.manage(registry);
        builder.invoke_handler(commands::command_dispatcher(registry));
        running_ = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
        ASSERT_TRUE(running_);
        auto app = running_->handle();
        merivane::testing::mount_event_registry(app);
        app.manage(std::make_shared<db::EmbeddingDebounceState>());
        auto system_clipboard = clipboard::clipboard_state_new();
        // The same object the application uses. Through it a test can read what was written, make
        // the next opening or write fail, or act as another program.
        system_clipboard_ = system_clipboard->system;
        app.manage(system_clipboard);
        clipboard_state_ = canvas_clipboard_state_new();
        app.manage(clipboard_state_);
        app.manage(canvas_clipboard_owner_port());
        db::DbStateConfig config;
        config.worker.app = app;
        config.worker.start_engine = db::test::shared_server_migrated_host_for; // opened without migrating
        // The configuration is moved away here, so the application handle and the engine starter
        // have to be filled in before.
        db_ = std::make_shared<db::DbState>(db::db_state_init(std::move(config)));
        app.manage(db_);

        const std::string url = *app.page_url("main");
        // The token is taken from behind "token=", six characters, up to the end of the page
        // address, so it has to be the last parameter there.
        page_ = MUST(WsClient::connect(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6)));
        // From here on the helpers use sql(), which needs db_ to be open.
        context_ = context();
        // A second context, empty at first, that paste() writes into. A note's context therefore
        // tells whether it was moved.
        target_ = context();
        note(kNoteA, context_, "a", 1, 2.5);
        note(kNoteB, context_, "b", -3, 4);
    }
    void TearDown() override {
        // db_ is still null if SetUp stopped early because the application did not start; TearDown
        // runs in that case too.
        if (db_) db::db_state_shutdown(*db_);
        env::unset("APP_DATA_DIR");
    }

    // Sends one call and reads up to its reply; the events read on the way are kept in `events_`.
    Json call(const std::string& command, const Json& args = Json::object()) {
        // Ids start at 1, which keeps them apart from the 0 that a message without an id is read
        // as below.
        const auto id = ++next_id_;
        MUST(page_->send(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        for (;;) {
            // The limit applies to each message, so a call that receives many events may take
            // longer in all.
            auto message = MUST(page_->read_json(std::chrono::seconds(30)));
            // Events can arrive before the reply. They are kept in order of arrival, and one that
            // arrives after it is picked up by the next call.
            if (message.contains("event")) {
                events_.push_back(std::move(message));
                continue;
            }
            if (message.value("id", 0ull) == id) return message;
        }
    }
    // Covers all events kept since the test began or last cleared events_, so counts add up over
    // several calls.
    std::vector<Json> pending_cut_events() const {
        std::vector<Json> out;
        for (const auto& e : events_)
            if (e["event"] == kPendingCutEvent) out.push_back(e["payload"]);
        return out;
    }
    db::Rows sql(std::string statement, std::vector<Json> params = {}) {
        auto sender = MUST(db::db_state_worker_sender(*db_));
        // The statement runs in the worker's session and the rows come back as the result, so the
        // borrowed statement and parameters outlive their use. Inserts and updates of the tests
        // take this way too.
        return MUST(db::db_worker_call<db::Rows>(sender, db::DbWorkerRequestKind::readonly_query, [&](db::DbWorkerSession& s) {
            return s.executor().db_query(statement, params);
        }));
    }
    // The profile is inserted first because the context row refers to its id. Both get the same
    // owner, and the default null leaves them without one. The counter gives each profile its own
    // name: P1, P2 and so on.
    std::string context(const Json& owner = nullptr) {
        auto profile = sql("INSERT INTO cef_profile (name, user_id) VALUES ($1, $2::uuid) RETURNING id::text AS id",
                           {"P" + std::to_string(++profiles_), owner});
        return sql("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ('Work', '#112233', $1::uuid, $2::uuid) "
                   "RETURNING id::text AS id",
                   {profile[0]["id"], owner})[0]["id"];
    }
    // The colour is stored in lower case on purpose: snapshots are expected to give it as #AABBCC.
    void note(const std::string& id, const std::string& ctx, const std::string& content, double x, double y) {
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, scale, content, color) "
            "VALUES ($1::uuid, $2::uuid, $3, $4, 1, $5, '#aabbcc')",
            {id, ctx, x, y, content});
    }
    // Gives a null Json for a note that is missing or marked deleted, so comparing with Json()
    // checks for absence.
    Json note_row(const std::string& id) {
        auto rows = sql("SELECT context_id::text AS context_id, position_x, position_y, group_id::text AS group_id, content "
                        "FROM canvas_note WHERE id = $1::uuid AND deleted = false",
                        {id});
        return rows.empty() ? Json() : rows[0];
    }
    // Returns the bytes of the first custom entry as they are, without parsing, so that tests can
    // compare the exact text.
    std::optional<std::string> clipboard_custom_json() {
        for (const auto& entry : system_clipboard_->contents())
            if (const auto* custom = std::get_if<platform::clipboard::CustomEntry>(&entry))
                return std::string(custom->bytes.begin(), custom->bytes.end());
        return std::nullopt;
    }
    std::optional<std::string> clipboard_text() {
        for (const auto& entry : system_clipboard_->contents())
            if (const auto* text = std::get_if<platform::clipboard::TextEntry>(&entry)) return text->text;
        return std::nullopt;
    }
    // Keeps the order of the ids, which decides the order of roots and of the joined text.
    Json members(std::initializer_list<std::string> ids) {
        Json list = Json::array();
        for (const auto& id : ids) list.push_back({{"kind", "note"}, {"id", id}});
        return list;
    }
    // Reads the clipboard as the page does and pastes its content at (10, 20) and (30, 40).
    Json paste(const std::vector<std::string>& ids, std::optional<std::string> operation_id, const Json& scope = nullptr) {
        auto read = call("canvas_clipboard_read");
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(read.contains("ok")) << read.dump();
        const Json& content = read["ok"]["content"];
        Json placements = Json::array();
        // Each root is matched with the id wanted for it at the same index, so ids may not be
        // longer than the roots on the clipboard. Passing a note's own id asks for a move, which
        // needs the operation id of the cut; a new id asks for a copy.
        for (std::size_t i = 0; i < ids.size(); ++i)
            placements.push_back({{"entityId", content["roots"][i]["id"]},
                                  {"id", ids[i]},
                                  {"position", {{"x", 10.0 + 20.0 * i}, {"y", 20.0 + 20.0 * i}}}});
        // Without an explicit scope the paste uses the one just read and is therefore current.
        // Tests pass an older or invented scope to get a stale answer.
        Json args = {{"content", content},
                     {"contextId", target_},
                     {"placements", placements},
                     {"operationId", operation_id ? Json(*operation_id) : Json()},
                     {"scope", scope.is_null() ? read["ok"]["scope"] : scope}};
        return call("canvas_clipboard_paste", {{"args", args}});
    }

    // Declared first and so destroyed last, after the application and the database state that work
    // in it.
    db::test::TempDir dir_;
    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<CanvasClipboardState> clipboard_state_;
    // The session's clipboard the application's clipboard state opens.
    std::shared_ptr<platform::clipboard::SystemClipboard> system_clipboard_;
    std::shared_ptr<db::DbState> db_;
    std::unique_ptr<WsClient> page_;
    std::uint64_t next_id_ = 0;
    int profiles_ = 0;
    std::vector<Json> events_;
    std::string context_;
    std::string target_;
};

TEST_F(CanvasClipboardLoopback, CopyPutsTheExactCompactContentAndTheJoinedTextOnTheClipboard) {
    auto reply = call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA, kNoteB})}, {"cut", false}}}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(clipboard_text(), "a\nb");
    auto custom = clipboard_custom_json();
    ASSERT_TRUE(custom);
    // The searched text is 15 characters long, so adding 15 lands on the first character of the
    // id, and 36 is the length of a UUID in text form.
    const auto op_at = custom->find("\"operationId\":\"") + 15;
    const std::string op = custom->substr(op_at, 36);
    // Comparing the whole string fixes the key order, the absence of blanks, and the number
    // format: the stored 1 appears as 1.0 and -3 as -3.0.
    EXPECT_EQ(*custom,
              "{\"app\":\"merivane\",\"operationId\":\"" + op + "\",\"roots\":[{\"kind\":\"note\",\"id\":\"" + kNoteA +
                  "\"},{\"kind\":\"note\",\"id\":\"" + kNoteB + "\"}],\"entities\":[{\"kind\":\"note\",\"id\":\"" + kNoteA +
                  "\",\"position\":{\"x\":1.0,\"y\":2.5},\"scale\":1.0,\"content\":\"a\",\"color\":\"#AABBCC\"},"
                  "{\"kind\":\"note\",\"id\":\"" + kNoteB +
                  "\",\"position\":{\"x\":-3.0,\"y\":4.0},\"scale\":1.0,\"content\":\"b\",\"color\":\"#AABBCC\"}]}");
    EXPECT_EQ(op.size(), 36u);
    // Two groups of 8 and 4 digits and two hyphens come before index 14, which is where a UUID
    // carries its version digit.
    EXPECT_EQ(op[14], '4') << "a version-4 operation id";
    EXPECT_TRUE(pending_cut_events().empty()) << "a copy with no cut pending publishes nothing";

    auto read = call("canvas_clipboard_read");
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    EXPECT_EQ(read["ok"]["payload"], (Json{{"text", "a\nb"}, {"customJson", *custom}}));
    EXPECT_EQ(read["ok"]["content"]["operationId"], op);
    // The revision is still 0, because a copy with no cut pending changes nothing in the pending
    // state.
    EXPECT_EQ(read["ok"]["pending"], (Json{{"revision", 0}, {"operationId", nullptr}, {"sources", Json::array()}}));
    EXPECT_EQ(read["ok"]["scope"], (Json{{"generation", 0}, {"ownerId", nullptr}}));
}

TEST_F(CanvasClipboardLoopback, SnapshotTakesNotesInTheirStoredNormalForms) {
    // Written around the note handlers, as an older version or another device may have left them.
    sql("UPDATE canvas_note SET content = $2 WHERE id = $1::uuid", {kNoteA, "x\r\ny\rz"});
    // 1500 characters in all; the different ending makes a shortened text visible in the
    // comparison.
    sql("UPDATE canvas_note SET content = $2 WHERE id = $1::uuid", {kNoteB, std::string(1400, 'b') + std::string(100, 'c')});
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA, kNoteB})}, {"cut", false}}}})["ok"], true);
    // Both the CR LF pair and the lone CR of the first note come out as a single line feed, and
    // the long note is taken whole.
    EXPECT_EQ(clipboard_text(), "x\ny\nz\n" + std::string(1400, 'b') + std::string(100, 'c'));
    auto content = call("canvas_clipboard_read")["ok"]["content"];
    ASSERT_TRUE(content.is_object()) << "what the snapshot wrote passes the content checks";
    EXPECT_EQ(content["entities"][0]["color"], "#AABBCC");
}

TEST_F(CanvasClipboardLoopback, CopyPastedOverItsOwnIdsIsRefusedAndWritesNothing) {
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", false}}}})["ok"], true);
    // No operation id makes this a copy, and a copy under its source's id would collide with the
    // note that is still there.
    auto reply = paste({kNoteA}, std::nullopt);
    EXPECT_EQ(reply["err"], (Json{{"code", 702}, {"message", "Canvas clipboard database operation failed: copies must have new ids"}}));
    EXPECT_EQ(note_row(kNoteA)["context_id"], context_);
    // The refused paste must leave no row behind in the target context.
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note WHERE context_id = $1::uuid", {target_})[0]["n"], 0);

    // The same clipboard content pastes well under a new id, so the refusal did not use it up.
    auto copied = paste({kNewA}, std::nullopt);
    EXPECT_EQ(copied["ok"], "applied") << copied.dump();
    EXPECT_EQ(note_row(kNewA)["context_id"], target_);
    EXPECT_EQ(note_row(kNewA)["content"], "a");
    EXPECT_EQ(note_row(kNoteA)["context_id"], context_) << "a copy leaves its source in place";
}

TEST_F(CanvasClipboardLoopback, SelectionFailuresAreDatabaseErrorsWithTheirText) {
    sql("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {kNoteB});
    // The context belongs to some user while the page has no owner, so its note must look just as
    // unavailable as the deleted one.
    const std::string foreign_ctx = context("00000000-0000-4000-8000-0000000000ff");
    const std::string foreign_note = "00000000-0000-4000-8000-0000000000fe";
    note(foreign_note, foreign_ctx, "x", 0, 0);
    struct Case {
        Json members;
        std::string text;
    };
    // Covers an empty selection, an unknown kind, a deleted note, another owner's note and the
    // same note named twice.
    const std::vector<Case> cases = {
        {Json::array(), "invalid clipboard roots"},
        {Json::array({{{"kind", "app"}, {"id", kNoteA}}}), "unsupported clipboard kind"},
        {members({kNoteB}), "clipboard source is unavailable"},
        {members({foreign_note}), "clipboard source is unavailable"},
        {members({kNoteA, kNoteA}), "duplicate clipboard identity"},
    };
    for (const auto& c : cases) {
        // Asks for a cut, so that a failure also has to show that no cut was left pending.
        auto reply = call("canvas_clipboard_write", {{"args", {{"members", c.members}, {"cut", true}}}});
        EXPECT_EQ(reply["err"], (Json{{"code", 702}, {"message", "Canvas clipboard database operation failed: " + c.text}}))
            << c.members.dump();
    }
    EXPECT_TRUE(system_clipboard_->contents().empty()) << "nothing reached the system clipboard";
    EXPECT_TRUE(pending_cut_events().empty());
}

TEST_F(CanvasClipboardLoopback, CutMovesOnceWithItsIdsThenAsksForACopyPlan) {
    sql("INSERT INTO canvas_group (id, context_id, color) VALUES ('00000000-0000-4000-8000-00000000c001', $1::uuid, '#48C2FF')",
        {context_});
    // Has no WHERE clause, so both notes join the group, which belongs to the source context.
    sql("UPDATE canvas_note SET group_id = '00000000-0000-4000-8000-00000000c001'");
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA, kNoteB})}, {"cut", true}}}})["ok"], true);
    auto cut = pending_cut_events();
    ASSERT_EQ(cut.size(), 1u);
    // The first cut raises the revision from 0 to 1; ending it later raises it to 2.
    EXPECT_EQ(cut[0]["revision"], 1);
    const std::string op = cut[0]["operationId"];
    ASSERT_EQ(cut[0]["sources"].size(), 2u);
    EXPECT_EQ(cut[0]["sources"][0]["contextId"], context_);
    EXPECT_EQ(cut[0]["sources"][1]["entity"]["id"], kNoteB);
    EXPECT_EQ(note_row(kNoteA)["context_id"], context_) << "a cut moves nothing by itself";

    // Only events of the paste should count from here on.
    events_.clear();
    auto moved = paste({kNoteA, kNoteB}, op);
    EXPECT_EQ(moved["ok"], "applied") << moved.dump();
    // The note keeps its id and content but takes the first placement, (10, 20). Its group is
    // cleared, since the group stays behind in the old context.
    EXPECT_EQ(note_row(kNoteA), (Json{{"content", "a"}, {"context_id", target_}, {"group_id", nullptr}, {"position_x", 10.0}, {"position_y", 20.0}}));
    EXPECT_EQ(note_row(kNoteB)["context_id"], target_);
    EXPECT_TRUE(note_row(kNoteB)["group_id"].is_null());
    bool changes_event = false;
    for (const auto& e : events_) changes_event = changes_event || e["event"] == "db-pool-changes-event";
    EXPECT_TRUE(changes_event) << "the move reaches the windows as a mutation's changes do";
    auto ended = pending_cut_events();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], (Json{{"revision", 2}, {"operationId", nullptr}, {"sources", Json::array()}}));

    // The cut was used up by the first paste, so its operation id no longer allows a move and the
    // page is asked for new ids. The unchanged event count shows that this attempt altered no
    // pending state.
    EXPECT_EQ(paste({kNoteA, kNoteB}, op)["ok"], "needsCopyPlan");
    EXPECT_EQ(pending_cut_events().size(), 1u);
}

TEST_F(CanvasClipboardLoopback, EditedCutNoteAsksForACopyPlanAndWritesNothing) {
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", true}}}})["ok"], true);
    const std::string op = pending_cut_events().at(0)["operationId"];
    // Position and content both change after the cut recorded the note, so the stored row no
    // longer equals what was cut.
    sql("UPDATE canvas_note SET position_x = 99 WHERE id = $1::uuid", {kNoteA});
    sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {kNoteA});
    EXPECT_EQ(paste({kNoteA}, op)["ok"], "needsCopyPlan");
    // The note stays in its own context: an edited source is never moved on the strength of the
    // old record.
    EXPECT_EQ(note_row(kNoteA)["context_id"], context_);
    EXPECT_TRUE(pending_cut_events().back()["operationId"].is_null()) << "the tried move ends the cut";
}

TEST_F(CanvasClipboardLoopback, StaleScopesAndReplacedClipboardsAnswerStaleAndKeepTheCut) {
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", true}}}})["ok"], true);
    const std::string op = pending_cut_events().at(0)["operationId"];
    // The real scope is generation 0 with no owner. This call differs in the generation and the
    // next one in the owner, so each part is shown to matter by itself.
    EXPECT_EQ(paste({kNoteA}, op, Json{{"generation", 7}, {"ownerId", nullptr}})["ok"], "stale");
    EXPECT_EQ(paste({kNoteA}, op, Json{{"generation", 0}, {"ownerId", "00000000-0000-4000-8000-0000000000ff"}})["ok"], "stale");
    EXPECT_EQ(note_row(kNoteA)["context_id"], context_);
    // The single event is the one from the cut itself; a stale answer comes before the cut is
    // touched.
    EXPECT_EQ(pending_cut_events().size(), 1u) << "the cut is kept";

    // A sign-in of another user raises the generation and ends the cut: a scope read before is
    // stale. A refresh of the same sign-in changes nothing.
    auto before = call("canvas_clipboard_read")["ok"]["scope"];
    const std::optional<std::string> user = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // The second call with the same user stands for the refresh. If it counted as a change, the
    // generation below would be 2.
    auth::canvas_clipboard_set_owner_entry(running_->handle(), user);
    auth::canvas_clipboard_set_owner_entry(running_->handle(), user);
    // A plain copy under a new id, so the answer comes from the old scope alone and not from the
    // cut that has ended.
    EXPECT_EQ(paste({kNewA}, std::nullopt, before)["ok"], "stale");
    EXPECT_EQ(note_row(kNewA), Json());
    EXPECT_EQ(call("canvas_clipboard_read")["ok"]["scope"]["generation"], 1);
    auto events = pending_cut_events();
    // One event from the cut and one from the change of owner; the repeated owner adds none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (Json{{"revision", 2}, {"operationId", nullptr}, {"sources", Json::array()}}));
}

TEST_F(CanvasClipboardLoopback, PlainClipboardWriteDropsTheCutAndAFailedOneKeepsIt) {
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", true}}}})["ok"], true);
    // Only the next write fails, so the later one in this test goes through.
    system_clipboard_->fail_writes(1, "access denied");
    auto failed = call("clipboard_write", {{"payload", {{"text", "x"}, {"customJson", nullptr}}}});
    EXPECT_EQ(failed["err"], (Json{{"code", 603}, {"message", "Clipboard operation failed: access denied"}}));
    EXPECT_EQ(pending_cut_events().size(), 1u);
    // With both fields null there is nothing to write. The call is refused, and the event count
    // further down shows that it leaves the cut alone as well.
    EXPECT_EQ(call("clipboard_write", {{"payload", {{"text", nullptr}, {"customJson", nullptr}}}})["err"],
              (Json{{"code", 602}, {"message", "Clipboard payload is empty"}}));

    EXPECT_EQ(call("clipboard_write", {{"payload", {{"text", "plain"}, {"customJson", nullptr}}}})["ok"], nullptr);
    auto events = pending_cut_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (Json{{"revision", 2}, {"operationId", nullptr}, {"sources", Json::array()}}));
    EXPECT_EQ(clipboard_text(), "plain");
    // Asking for the state gives the same value as the last event, so a page may rely on either.
    EXPECT_EQ(call("canvas_pending_cut_get")["ok"], events[1]);
}

TEST_F(CanvasClipboardLoopback, CutReplacedByAnotherProgramBeforeTheReadBackIsNotPending) {
    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", true}}}})["ok"], true);
    // The hook runs once the cut's write is done but before the command reads the clipboard back,
    // so the command finds text that is not its own.
    system_clipboard_->after_next_write([this] { system_clipboard_->other_program_sets({platform::clipboard::TextEntry{"elsewhere"}}); });
    // The answer is false, not an error: the write succeeded, but the cut no longer owns the
    // clipboard.
    EXPECT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteB})}, {"cut", true}}}})["ok"], false);
    auto events = pending_cut_events();
    ASSERT_EQ(events.size(), 2u) << "the earlier cut is dropped, no new one stored";
    // The revision goes from 1 to 2 only, so the failed second cut was never published, not even
    // for a moment.
    EXPECT_EQ(events[1], (Json{{"revision", 2}, {"operationId", nullptr}, {"sources", Json::array()}}));
    auto read = call("canvas_clipboard_read")["ok"];
    EXPECT_EQ(read["payload"], (Json{{"text", "elsewhere"}, {"customJson", nullptr}}));
    // Foreign text has no custom entry, so there is no canvas content to offer.
    EXPECT_TRUE(read["content"].is_null());
}

TEST_F(CanvasClipboardLoopback, PendingCutEndsWhenTheClipboardChangesElsewhere) {
    auto start = call("canvas_pending_cut_get");
    EXPECT_EQ(start["ok"], (Json{{"revision", 0}, {"operationId", nullptr}, {"sources", Json::array()}}));
    // With no cut pending there is nothing to compare with the clipboard, so the command does not
    // need to open it.
    EXPECT_EQ(system_clipboard_->openings(), 0) << "answered without the system clipboard";

    ASSERT_EQ(call("canvas_clipboard_write", {{"args", {{"members", members({kNoteA})}, {"cut", true}}}})["ok"], true);
    const std::string op = pending_cut_events().at(0)["operationId"];
    EXPECT_EQ(call("canvas_pending_cut_get")["ok"]["operationId"], op);
    // Cancelling works only with the id of the current cut, so a late cancel cannot end a newer
    // one.
    EXPECT_EQ(call("canvas_pending_cut_cancel", {{"operationId", "00000000-0000-4000-8000-000000000000"}})["ok"], nullptr);
    EXPECT_EQ(pending_cut_events().size(), 1u) << "another id changes nothing";

    system_clipboard_->other_program_sets({platform::clipboard::TextEntry{"copied elsewhere"}});
    // The change is noticed when the state is asked for: the stored cut is compared with the
    // clipboard, found replaced, ended, and published with revision 2.
    auto got = call("canvas_pending_cut_get");
    EXPECT_EQ(got["ok"], (Json{{"revision", 2}, {"operationId", nullptr}, {"sources", Json::array()}}));
    EXPECT_EQ(pending_cut_events().size(), 2u);
}

TEST_F(CanvasClipboardLoopback, ClipboardFailuresReachThePageUnchanged) {
    // Only one opening fails, which lets the second read show that the failure is not remembered.
    system_clipboard_->fail_openings(1, "the clipboard is held by another program");
    EXPECT_EQ(call("canvas_clipboard_read")["err"],
              (Json{{"code", 601}, {"message", "Failed to open clipboard: the clipboard is held by another program"}}));
    auto read = call("canvas_clipboard_read");
    // An empty clipboard is a successful read with null fields, not an error.
    EXPECT_EQ(read["ok"]["payload"], (Json{{"text", nullptr}, {"customJson", nullptr}})) << "the next call opens again";
}

} // namespace loopback_cases
} // namespace merivane::canvas_clipboard
