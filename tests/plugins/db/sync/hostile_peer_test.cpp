#include "sync_fixture.hpp"

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "sync_peer.hpp"

// A sync backend that answers what no honest server would: bodies past the size bound, positions
// that try to become query parameters or carry control bytes, rows with columns the table lacks or
// values of the wrong kind, write answers of the wrong shape. Each is a failure of its tick, the
// database keeps what it had, and the next tick of an honest answer is applied.
namespace merivane::db::test {
namespace {

constexpr const char* kHostileToken = "hostile-token-41ad";
constexpr const char* kHostileNote = "5a5a5a5a-0000-4000-8000-000000000001";
constexpr const char* kHostileLocalNote = "5a5a5a5a-0000-4000-8000-000000000002";

Json insert_of(Json row) { return Json{{"headers", {{"operation", "insert"}}}, {"value", std::move(row)}}; }

class HostilePeerTest : public SyncDbTest {
protected:
    DbSyncTickEnvironment env() {
        return peer_tick_environment(peer_.api_url(), kHostileToken, pool_);
    }
    DbSyncTickOutput read_tick() {
        auto output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        return output ? *output : DbSyncTickOutput{};
    }
    DbSyncTickOutput write_tick() {
        auto output = sync_write_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        return output ? *output : DbSyncTickOutput{};
    }
    // The user's profile and context from the server, every shape live after it.
    void live_workspace() {
        peer_.rows("cef-profile", Json::array({insert_of(profile_row())}));
        peer_.rows("context", Json::array({insert_of(context_row())}));
        ASSERT_EQ(read_tick().status, DbSyncTickStatus::Applied);
        ASSERT_EQ(one("SELECT count(*) AS n FROM sync_shape_state WHERE status = 'live'")["n"], 10);
    }
    // The text a read tick ends with when `reply` answers the note shape: a transport refusal is its
    // terminal output, a refused apply the tick's error. Either way the shape records it.
    std::string failed_note_tick(testing::HttpServer::Reply reply) {
        peer_.script("canvas-note", std::move(reply));
        auto ended = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        std::string text;
        if (!ended) {
            text = ended.error().render();
        } else {
            EXPECT_EQ(ended->status, DbSyncTickStatus::TerminalFailure);
            text = ended->message.value_or("");
        }
        const auto shape = one("SELECT status, last_error FROM sync_shape_state WHERE shape_key = 'canvas_note'");
        EXPECT_EQ(shape["status"], "error");
        EXPECT_TRUE(text.ends_with(shape["last_error"].get<std::string>())) << text.substr(0, 300);
        return text;
    }
    // An honest answer after a hostile one: the note lands and the shape is live again.
    void next_tick_applies_a_note(const std::string& content) {
        peer_.rows("canvas-note", Json::array({insert_of(note_row(kHostileNote, content))}));
        const auto next = read_tick();
        EXPECT_EQ(next.status, DbSyncTickStatus::Applied) << next.message.value_or("");
        EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {kHostileNote})["content"], content);
        EXPECT_EQ(one("SELECT status FROM sync_shape_state WHERE shape_key = 'canvas_note'")["status"], "live");
    }
    std::int64_t notes() { return one("SELECT count(*) AS n FROM canvas_note")["n"].get<std::int64_t>(); }

    SyncPeer peer_;
    framework::BlockingPool pool_{"sync-hostile-test", 0, 16};
};

// Takes a test's handler off the peer before the locals it reads are gone.
struct OtherHandlerGuard {
    SyncPeer& peer;
    ~OtherHandlerGuard() { peer.set_other({}); }
};

testing::HttpServer::Reply json_body(std::string body) {
    return testing::HttpServer::Reply{200, {{"content-type", "application/json"}, {"electric-up-to-date", "true"}},
                                      std::move(body)};
}

TEST_F(HostilePeerTest, ARowPastTheBoundsIsRefusedAndTheNextResponseLands) {
    ASSERT_NO_FATAL_FAILURE(live_workspace());
    const std::string past_the_body_bound(kSyncMaxBody, 'x');
    EXPECT_EQ(failed_note_tick(json_body(Json::array({insert_of(note_row(kHostileNote, past_the_body_bound))}).dump())),
              "Invalid shape response: body exceeds 67108864 bytes");
    EXPECT_EQ(notes(), 0);
    next_tick_applies_a_note("after the body");

    // Sixteen MiB in one row passes the transport; the table's own bound refuses it, whole.
    const auto large = failed_note_tick(json_body(
        Json::array({insert_of(note_row(kHostileLocalNote, "beside it")), insert_of(note_row(kHostileNote, std::string(16u << 20, 'y')))})
            .dump()));
    EXPECT_TRUE(large.starts_with("shape apply failed for table canvas_note: failed to execute sync SQL: ERROR:  new row for "
                                  "relation \"canvas_note\" violates check constraint \"canvas_note_content_check\""))
        << large.substr(0, 300);
    EXPECT_LT(large.size(), 4096u) << "the refused row is not repeated whole in the error";
    EXPECT_EQ(notes(), 1);
    EXPECT_EQ(one("SELECT content FROM canvas_note")["content"], "after the body");
    next_tick_applies_a_note("after the row");
}

// A position is a header of the server's: it goes back as one encoded query value, never as
// parameters of its own, and one with bytes a header may not carry is no position.
TEST_F(HostilePeerTest, HostilePositionsStayOneQueryValueOrAreRefused) {
    ASSERT_NO_FATAL_FAILURE(live_workspace());
    struct Answer {
        const char* offset;
        const char* handle;
    };
    std::mutex mutex;
    std::optional<Answer> next;
    const OtherHandlerGuard guard{peer_};
    peer_.set_other([&](const testing::HttpServer::Received& r) -> std::optional<testing::HttpServer::Reply> {
        std::lock_guard lock(mutex);
        if (!next || !r.target.starts_with("/api/sync/shapes/canvas-note")) return std::nullopt;
        const auto answer = *std::exchange(next, std::nullopt);
        // Not up to date: the next request catches up, without live.
        return testing::HttpServer::Reply{200,
                                          {{"content-type", "application/json"},
                                           {"electric-handle", answer.handle},
                                           {"electric-offset", answer.offset},
                                           {"electric-schema", "{}"}},
                                          "[]"};
    });
    const auto answer = [&](Answer a) {
        std::lock_guard lock(mutex);
        next = a;
    };
    const auto note_query = [&] {
        for (const auto& s : peer_.seen())
            if (s.shape == "canvas-note") return s.query;
        return std::map<std::string, std::string>{};
    };

    const std::string injected = "7_0&live=true&handle=other&cursor=1";
    answer({injected.c_str(), "h-note"});
    EXPECT_EQ(read_tick().status, DbSyncTickStatus::Idle);
    const auto stored = one("SELECT \"offset\", status FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    EXPECT_EQ(stored["offset"], injected);
    EXPECT_EQ(stored["status"], "catching_up");
    peer_.forget();
    read_tick();
    EXPECT_EQ(note_query(), (std::map<std::string, std::string>{{"offset", injected}, {"handle", "h-note"}}));

    // A control byte: the response has no offset, the apply is refused and the stored position stays.
    const auto before = one("SELECT \"offset\" FROM sync_shape_state WHERE shape_key = 'canvas_note'")["offset"];
    ASSERT_TRUE(before.is_string());
    answer({"8_0\x01", "h-note"});
    auto failed = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "shape apply failed for table canvas_note: shape response is missing Electric cursor headers");
    const auto kept = one("SELECT \"offset\", status FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    EXPECT_EQ(kept["offset"], before);
    EXPECT_EQ(kept["status"], "error");

    // An empty offset is kept as given and counts as no position: the next request starts fresh.
    answer({"", "h-note"});
    EXPECT_EQ(read_tick().status, DbSyncTickStatus::Idle);
    EXPECT_EQ(one("SELECT \"offset\" FROM sync_shape_state WHERE shape_key = 'canvas_note'")["offset"], "");
    peer_.forget();
    read_tick();
    EXPECT_EQ(note_query(), (std::map<std::string, std::string>{{"offset", "-1"}}));
}

TEST_F(HostilePeerTest, ColumnsTheTableLacksAreNotWrittenAndTheKnownOnesLand) {
    ASSERT_NO_FATAL_FAILURE(live_workspace());
    auto row = note_row(kHostileNote, "known columns");
    row["\"content\" = 'x'; DROP TABLE canvas_note; --"] = "1";
    row["synced"] = false;
    row["new"] = true;
    row["user_id"] = kOtherUser;
    row["unknown_column"] = Json{{"nested", Json::array({1, 2})}};
    peer_.rows("canvas-note", Json::array({insert_of(row)}));
    const auto applied = read_tick();
    EXPECT_EQ(applied.status, DbSyncTickStatus::Applied) << applied.message.value_or("");
    const auto stored = one("SELECT content, synced, new, sent_to_server FROM canvas_note WHERE id = $1::uuid", {kHostileNote});
    EXPECT_EQ(stored["content"], "known columns");
    EXPECT_EQ(stored["synced"], true);
    EXPECT_EQ(stored["new"], false);
    EXPECT_EQ(stored["sent_to_server"], false);
    EXPECT_TRUE(sql("SELECT 1 FROM information_schema.columns WHERE table_name = 'canvas_note' AND column_name = "
                    "'unknown_column'")
                    .empty());
}

// Values the table cannot hold: each fails its tick whole, the table keeps its rows, and an honest
// answer after it lands.
TEST_F(HostilePeerTest, ValuesOfTheWrongKindFailTheirTickAndTheNextOneApplies) {
    ASSERT_NO_FATAL_FAILURE(live_workspace());
    struct Case {
        const char* name;
        Json message;
        const char* error;
    };
    auto number_as_text = note_row(kHostileNote, "x");
    number_as_text["position_x"] = "1e400; DROP TABLE canvas_note";
    auto injected_id = note_row("'; DROP TABLE canvas_note; --", "x");
    const std::vector<Case> cases = {
        {"text for a number", insert_of(number_as_text), "failed to execute sync SQL: ERROR:  \"1e400\" is out of range for type double precision"},
        {"an id that is no uuid", insert_of(injected_id), "failed to query sync SQL: ERROR:  invalid input syntax for type uuid"},
        {"a value that is a list", Json{{"headers", {{"operation", "insert"}}}, {"value", Json::array({1})}}, "shape upsert value must be object"},
        {"an operation of no kind", Json{{"headers", {{"operation", "upsert"}}}, {"value", note_row(kHostileNote, "x")}}, "unsupported shape operation upsert"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message =
            failed_note_tick(json_body(Json::array({insert_of(note_row(kHostileLocalNote, "kept?")), c.message}).dump()));
        EXPECT_TRUE(message.starts_with(std::string("shape apply failed for table canvas_note: ") + c.error)) << message;
        // Nothing of the failed response stayed, not even its honest row.
        EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kHostileLocalNote}).empty());
        next_tick_applies_a_note("honest " + std::to_string(++round));
    }
}

// Write answers of the wrong shape: the batch fails for good with the check's text, nothing of it
// is taken as applied, and a later change is sent and answered.
TEST_F(HostilePeerTest, WriteAnswersOfTheWrongShapeFailTheBatchAndTheNextChangeIsSent) {
    ASSERT_NO_FATAL_FAILURE(live_workspace());
    struct Case {
        const char* name;
        std::function<std::string(const Json& request)> body;
        const char* message;
    };
    const auto result_of = [](const Json& m, int index) {
        return Json{{"index", index},     {"table", m["table"]},        {"op", m["op"]}, {"client_mutation_id", m["client_mutation_id"]},
                    {"pk", m["pk"]},     {"status", "applied"},        {"affected_rows", 1}};
    };
    const auto answer_with = [&](const Json& request, Json results, Json accepted) {
        return Json{{"client_batch_id", request["client_batch_id"]}, {"results", std::move(results)},
                    {"accepted", std::move(accepted)}, {"rejected", Json::array()}}
            .dump();
    };
    const std::vector<Case> cases = {
        {"a list", [](const Json&) { return std::string("[]"); }, "sync write response client_batch_id mismatch"},
        {"results as an object",
         [&](const Json& r) { return answer_with(r, Json::object(), 0); }, "sync write response results must be array"},
        {"one result too many",
         [&](const Json& r) {
             Json results = Json::array();
             for (std::size_t i = 0; i < r["mutations"].size(); ++i) results.push_back(result_of(r["mutations"][i], int(i)));
             results.push_back(results.back());
             return answer_with(r, results, results.size());
         },
         "sync write response result count mismatch"},
        {"an index twice",
         [&](const Json& r) {
             Json results = Json::array();
             for (std::size_t i = 0; i < r["mutations"].size(); ++i) results.push_back(result_of(r["mutations"][i], 0));
             return answer_with(r, results, results.size());
         },
         "sync write result index mismatch"},
        {"another row's key",
         [&](const Json& r) {
             Json results = Json::array();
             for (std::size_t i = 0; i < r["mutations"].size(); ++i) results.push_back(result_of(r["mutations"][i], int(i)));
             results.back()["pk"] = results.front()["pk"];
             return answer_with(r, results, results.size());
         },
         "sync write result pk mismatch"},
        {"a fractional count",
         [&](const Json& r) {
             Json results = Json::array();
             for (std::size_t i = 0; i < r["mutations"].size(); ++i) results.push_back(result_of(r["mutations"][i], int(i)));
             return answer_with(r, results, 0.5);
         },
         "sync write response accepted count is invalid"},
    };
    std::mutex mutex;
    std::function<std::string(const Json&)> body;
    std::vector<Json> requests;
    const OtherHandlerGuard guard{peer_};
    peer_.set_other([&](const testing::HttpServer::Received& r) -> std::optional<testing::HttpServer::Reply> {
        if (!r.target.starts_with("/api/sync/writes")) return std::nullopt;
        std::lock_guard lock(mutex);
        auto request = MUST(parse_json(r.body));
        requests.push_back(request);
        return testing::HttpServer::Reply{200, {{"content-type", "application/json"}}, body(request)};
    });
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two notes a batch, so that a result can name the other's index or key.
        ++round;
        const std::vector<std::string> ids = {fmt::format("5b5b5b5b-0000-4000-8000-{:012}", 2 * round),
                                              fmt::format("5b5b5b5b-0000-4000-8000-{:012}", 2 * round + 1)};
        for (const auto& id : ids)
            sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
                "'local')",
                {id, kContext});
        {
            std::lock_guard lock(mutex);
            body = c.body;
        }
        const auto output = write_tick();
        EXPECT_EQ(output.status, DbSyncTickStatus::TerminalFailure);
        EXPECT_EQ(output.message, c.message);
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(requests.size(), std::size_t(round));
            ASSERT_EQ(requests.back()["mutations"].size(), 2u) << "only the new notes are sent";
            for (const auto& id : ids) EXPECT_NE(requests.back().dump().find(id), std::string::npos) << id;
        }
        const auto batch = one("SELECT b.status, b.last_error FROM sync_outbox_batch b JOIN sync_outbox_mutation m USING "
                               "(client_batch_id) WHERE m.pk_json ->> 'id' = $1",
                               {ids[0]});
        EXPECT_EQ(batch["status"], "failed_terminal");
        EXPECT_EQ(batch["last_error"], c.message);
        // Not taken as sent: the rows are still local changes.
        for (const auto& id : ids) {
            const auto row = one("SELECT synced, sent_to_server FROM canvas_note WHERE id = $1::uuid", {id});
            EXPECT_EQ(row["synced"], false);
            EXPECT_EQ(row["sent_to_server"], false);
        }
    }

    // An honest answer after them: the next change is sent alone and taken as applied.
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, 'later')",
        {kHostileLocalNote, kContext});
    {
        std::lock_guard lock(mutex);
        body = [&](const Json& r) {
            Json results = Json::array();
            for (std::size_t i = 0; i < r["mutations"].size(); ++i) results.push_back(result_of(r["mutations"][i], int(i)));
            return answer_with(r, results, results.size());
        };
    }
    const auto sent = write_tick();
    EXPECT_EQ(sent.status, DbSyncTickStatus::Sent) << sent.message.value_or("");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(requests.back()["mutations"].size(), 1u);
        EXPECT_EQ(requests.back()["mutations"][0]["pk"]["id"], kHostileLocalNote);
    }
    EXPECT_EQ(one("SELECT sent_to_server FROM canvas_note WHERE id = $1::uuid", {kHostileLocalNote})["sent_to_server"], true);
}

} // namespace
} // namespace merivane::db::test
