/*
 * Tests the sync that keeps a Markdown overview of a context in CONTEXT.md, along with the text
 * and batching helpers below it. The fixture answers the queries from its members, records each
 * model request and supplies the clock, so a test can compare status, parameters, prompts and file
 * bytes exactly. A sync looks up the active context, loads notes and apps, sends the changed
 * records to the model in batches and writes the answer under a last_sync line. Later tests call
 * the splitting, batching and chaining functions directly, to pin their character limits and the
 * mode of each request.
 */
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/tools/sync_context_summary.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "testing/poll.hpp"

namespace merivane::agent::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kContext = "00000000-0000-4000-8000-00000000c0c0";

// Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened reads as an
// empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Tabs by app id: HTML, or absent (the reader's error).
class SummaryBrowser final : public AgentPageBrowser {
public:
    std::map<std::string, std::string> html;
    CanvasTabState tab_state(const std::string&) override { return CanvasTabState::absent; }
    // No final address is supplied, and an app without an entry gets the error text that later
    // shows up as its reason in skippedApps.
    AgentResult<PageHtml> read_tab_source(const std::string& id) override {
        auto it = html.find(id);
        if (it == html.end()) return agent_fail(500, "The visible page is not an open browser tab");
        return PageHtml{it->second, std::nullopt};
    }
    bool create_read_tab(const std::string&, const CanvasAppRef&) override { return false; }
    PageLoadOutcome wait_for_load(const std::string&, milliseconds) override { return PageLoadOutcome::failed; }
    void close_read_tab(const std::string&) override {}
};

class ContextSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        browser = std::make_shared<SummaryBrowser>();
        setup.query = [this](std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
            // The lock test runs a sync on a second thread while the main thread polls queries, so
            // the recorded calls are guarded here and in the prompt.
            std::lock_guard lock(mutex);
            queries.push_back({sql, params});
            // Rows are chosen by a table name in the SQL: app_state gives the context row,
            // canvas_note the notes, and any other query the apps. A query that mentions two of
            // these names would be answered by the first match.
            if (sql.find("app_state") != std::string::npos) return std::vector<Json>{context_row ? *context_row : Json{{"contextId", context}}};
            if (sql.find("canvas_note") != std::string::npos) return notes;
            return apps;
        };
        setup.context_path = [this](const std::string& id) -> Result<std::string> { return (dir.path() / id).string(); };
        setup.browser = browser;
        setup.prompt = [this](const std::string& system, const std::string& user, std::optional<std::uint32_t> tokens) -> llm::LlmResult<std::string> {
            std::lock_guard lock(mutex);
            EXPECT_EQ(tokens, 6000u);
            EXPECT_TRUE(system.starts_with("You maintain a concise Markdown overview"));
            requests.push_back(Json::parse(user));
            // Without a prepared answer the reply is numbered by request, so "overview 2" in a
            // file shows that it came from the second request. Prepared answers are used up from
            // the front.
            if (answers.empty()) return std::string("overview ") + std::to_string(requests.size());
            auto next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
        setup.lock = framework::AsyncMutex::create();
        // Reads the member at each call, so a test moves time by changing now.
        setup.now = [this] { return now; };
    }
    fs::path summary_path() const { return dir.path() / kContext / "CONTEXT.md"; }
    // An error is returned as a JSON string and a success as the result object, so both go through
    // the same comparisons.
    Json call() {
        auto result = sync_context_summary(setup);
        if (!result) return Json(result.error().render());
        return *result;
    }

    testing::AgentTempDir dir;
    std::shared_ptr<SummaryBrowser> browser;
    SyncContextSummarySetup setup;
    std::mutex mutex;
    // Held as Json rather than a string so that a test can set it to null, meaning no active
    // context.
    Json context = kContext;
    std::optional<Json> context_row; // the active context's row as given, instead of {"contextId": context}
    std::vector<Json> notes, apps;
    std::vector<std::pair<std::string, std::vector<Json>>> queries;
    std::vector<Json> requests;
    std::vector<llm::LlmResult<std::string>> answers;
    system_clock::time_point now = sys_days{2025y / 3 / 4} + 10h + 15min + 30s + 123ms;
};

TEST_F(ContextSummaryTest, CreatedThenUnchangedThenUpdatedByATombstone) {
    auto created = call();
    EXPECT_EQ(created["status"], "created");
    EXPECT_EQ(created["lastSync"], "2025-03-04T10:15:30.123Z");
    // An empty context still costs one batch: the model is asked once with "[]" so that there is
    // an overview to write.
    EXPECT_EQ(created["processed"], (Json{{"notes", 0}, {"apps", 0}, {"deletions", 0}, {"batches", 1}}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Json{{"changedEntities", "[]"}, {"existingOverview", ""}, {"mode", "full_rebuild"}}));
    EXPECT_EQ(slurp(summary_path()), "last_sync: 2025-03-04T10:15:30.123Z\n\noverview 1\n");
    // One sync makes three queries, so indexes 0 to 2 belong to the first call and 3 to 5 to the
    // second. Index 4 below is thus the counterpart of index 1, now with the old sync time as the
    // lower bound.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1].second, (std::vector<Json>{kContext, "2025-03-04T10:15:30.123Z"})) << "full mode: context and T";

    const auto bytes = slurp(summary_path());
    now += 1h;
    auto unchanged = call();
    EXPECT_EQ(unchanged["status"], "unchanged");
    // The clock moved on an hour but lastSync did not: with nothing changed, neither the model is
    // asked nor the file rewritten. The next sync therefore starts from the same lower bound and
    // misses nothing.
    EXPECT_EQ(unchanged["lastSync"], "2025-03-04T10:15:30.123Z");
    EXPECT_EQ(unchanged["overview"], "overview 1");
    EXPECT_EQ(unchanged["processed"]["batches"], 0);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(slurp(summary_path()), bytes);
    EXPECT_EQ(queries[4].second, (std::vector<Json>{kContext, "2025-03-04T10:15:30.123Z", "2025-03-04T11:15:30.123Z"}));

    // A deleted note counts under deletions and not under notes. Its content is left out of the
    // record sent, so the model learns the id and the time but never sees "gone".
    notes = {Json{{"id", "n1"}, {"content", "gone"}, {"deleted", true}, {"updatedAt", "2025-03-04 11:00:00+00"}}};
    auto updated = call();
    EXPECT_EQ(updated["status"], "updated");
    EXPECT_EQ(updated["processed"], (Json{{"notes", 0}, {"apps", 0}, {"deletions", 1}, {"batches", 1}}));
    EXPECT_EQ(requests.back()["changedEntities"], R"({"deleted":true,"id":"n1","type":"note","updatedAt":"2025-03-04 11:00:00+00"})");
    EXPECT_EQ(requests.back()["mode"], "incremental_update");
    EXPECT_EQ(requests.back()["existingOverview"], "overview 1");
    EXPECT_EQ(slurp(summary_path()), "last_sync: 2025-03-04T11:15:30.123Z\n\noverview 2\n");
}

TEST_F(ContextSummaryTest, InvalidFilesAreRebuiltAndCrLfIsRead) {
    fs::create_directories(summary_path().parent_path());
    // The first text lacks the space after the colon, the second has a time without a zone, and
    // the third is empty. Each makes the whole file invalid, overview included.
    for (const std::string text : {"last_sync:2025-03-04T10:15:30.123Z\n\nold\n", "last_sync: 2025-03-04T10:15:30\n\nold\n", ""}) {
        // The temporary stream truncates the valid file left by the round before and is closed at
        // the end of this statement, so the sync sees the complete text.
        std::ofstream(summary_path(), std::ios::binary) << text;
        auto result = call();
        EXPECT_EQ(result["status"], "rebuilt") << text;
        EXPECT_EQ(requests.back()["existingOverview"], "") << "the old text is not used";
    }
    // The offset form is accepted and turned into UTC: 12:15:30+02:00 becomes 10:15:30, with .000
    // added for the missing fraction. Line ends become LF and the outer blanks of the overview are
    // trimmed.
    std::ofstream(summary_path(), std::ios::binary) << "last_sync: 2025-03-04T12:15:30+02:00\r\n\r\n  kept\r\nline  \r\n";
    auto parsed = parse_context_summary(slurp(summary_path()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->overview, "kept\nline");
    EXPECT_EQ(sync_time_text(parsed->last_sync), "2025-03-04T10:15:30.000Z");
    EXPECT_EQ(call()["status"], "unchanged");
}

TEST_F(ContextSummaryTest, AppsReadFromTabsInOrderUnreadableOnesSkipped) {
    apps = {Json{{"id", "a1"}, {"name", "One"}, {"url", "https://one"}, {"deleted", false}, {"updatedAt", "t1"}},
            Json{{"id", "a2"}, {"name", "Two"}, {"url", "https://two"}, {"deleted", false}, {"updatedAt", "t2"}},
            Json{{"id", "a3"}, {"name", "Three"}, {"url", "https://three"}, {"deleted", true}, {"updatedAt", "t3"}}};
    notes = {Json{{"id", "n1"}, {"content", "text"}, {"deleted", false}, {"updatedAt", "t4"}}};
    browser->html["a2"] = "<p>two</p>";
    auto result = call();
    // App a1 has no open tab, so it is reported here and left out of both the apps count and the
    // records. The sync as a whole still succeeds.
    EXPECT_EQ(result["skippedApps"], Json::parse(R"([{"id":"a1","reason":"The visible page is not an open browser tab"}])"));
    EXPECT_EQ(result["processed"], (Json{{"notes", 1}, {"apps", 1}, {"deletions", 1}, {"batches", 1}}));
    // The records are joined by line feeds. The deleted a3 comes ahead of a2, although its row is
    // later, and the note follows the apps. A tombstone carries no name or address.
    EXPECT_EQ(requests[0]["changedEntities"],
              R"({"deleted":true,"id":"a3","type":"app","updatedAt":"t3"})"
              "\n"
              R"({"deleted":false,"html":"<p>two</p>","id":"a2","name":"Two","type":"app","updatedAt":"t2","url":"https://two"})"
              "\n"
              R"({"content":"text","deleted":false,"id":"n1","type":"note","updatedAt":"t4"})");
}

TEST_F(ContextSummaryTest, FailuresLeaveTheFileAsItWas) {
    context = nullptr;
    EXPECT_EQ(call(), "There is no active application context");
    context = kContext;
    notes = {Json{{"id", "n1"}, {"content", nullptr}, {"deleted", false}, {"updatedAt", "t"}}};
    EXPECT_EQ(call(), "Malformed context summary row: invalid type: null, expected a string");
    notes.clear();
    // A bare fence is stripped to nothing, which counts as an empty overview and must not be
    // written.
    answers = {std::string("```")};
    EXPECT_EQ(call(), "Context summarization returned an empty overview");
    EXPECT_FALSE(fs::exists(summary_path()));
    answers = {llm::LlmResult<std::string>(fail(std::string("status 500: down")))};
    EXPECT_EQ(call(), "Context summarization failed: status 500: down");
    // One character past the limit of 60000.
    answers = {std::string(60001, 'x')};
    EXPECT_EQ(call(), "Context summarization returned more than 60000 characters");
    EXPECT_FALSE(fs::exists(summary_path()));
    // No partial or temporary file may remain either. The iterator throws if the directory is
    // missing, so this also relies on the failed syncs having created it.
    for (const auto& entry : fs::directory_iterator(summary_path().parent_path()))
        ADD_FAILURE() << "left behind: " << entry.path();
    // A directory at the file's place makes reading fail with an error other than "not found". The
    // sync must stop there and not take it for a first run.
    fs::create_directories(summary_path());
    EXPECT_EQ(call(), "Failed to read " + summary_path().string() + ": Is a directory (os error 21)");
}

// The rows are read as their records: by key or in field order, an absent optional key as none,
// the first missing field in field order; any other row fails the call with the row's text.
struct SummaryRowCase {
    const char* name;
    // When empty, the fixture's normal context row is used, so the note and app cases get past the
    // context lookup.
    std::optional<Json> context_row;
    std::vector<Json> notes, apps;
    const char* failure; // or none: the summary is written
};
void PrintTo(const SummaryRowCase& c, std::ostream* os) { *os << c.name; }

class SummaryRowReading : public ContextSummaryTest, public ::testing::WithParamInterface<SummaryRowCase> {};

TEST_P(SummaryRowReading, RowsDecodeAsTheirRecords) {
    const auto& c = GetParam();
    context_row = c.context_row;
    notes = c.notes;
    apps = c.apps;
    auto result = call();
    if (c.failure) {
        EXPECT_EQ(result, c.failure);
        EXPECT_FALSE(fs::exists(summary_path()));
        return;
    }
    // Each case runs in a new fixture with its own temporary directory, so a row that decodes
    // leads to a first summary.
    EXPECT_EQ(result["status"], "created") << result.dump();
    EXPECT_EQ(result["processed"]["notes"], c.notes.size());
}

std::vector<SummaryRowReading::ParamType> summary_row_reading_rows() {
    // An absent contextId is treated like null, as no active context, and not as a malformed row.
    // In array form a note is id, content, deleted, updatedAt, and an app has name and url after
    // its id, five fields in all.
    return {SummaryRowCase{"context_key_absent", Json::object(), {}, {}, "There is no active application context"},
            SummaryRowCase{"context_in_field_order", Json::array({kContext}), {}, {}, nullptr},
            SummaryRowCase{"context_not_a_record", Json(5), {}, {},
                           "Malformed context summary row: invalid type: integer `5`, expected struct ActiveContextRow"},
            SummaryRowCase{"note_in_field_order", std::nullopt, {Json::parse(R"(["n1","text",false,"t4"])")}, {}, nullptr},
            SummaryRowCase{"note_deleted_missing_first",
                           std::nullopt,
                           {Json{{"id", "n1"}, {"content", "text"}}},
                           {},
                           "Malformed context summary row: missing field `deleted`"},
            SummaryRowCase{"app_short_array", std::nullopt, {}, {Json::parse(R"(["a1","One","https://one",true])")},
                           "Malformed context summary row: invalid length 4, expected struct AppRow with 5 elements"},
            SummaryRowCase{"app_deleted_not_boolean",
                           std::nullopt,
                           {},
                           {Json{{"id", "a1"}, {"name", "One"}, {"url", "https://one"}, {"deleted", "no"}, {"updatedAt", "t"}}},
                           "Malformed context summary row: invalid type: string \"no\", expected a boolean"}};
}
INSTANTIATE_TEST_SUITE_P(Rows, SummaryRowReading, ::testing::ValuesIn(summary_row_reading_rows()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextSummaryTest, OneSummaryAtATimeAndTheSecondTakesItsTimeAfterTheFirst) {
    // Holding the sync's own lock stands in for a first summary still running, so the second
    // thread has to wait before its first query.
    auto guard = setup.lock->lock();
    std::jthread second([this] { call(); });
    EXPECT_FALSE(merivane::testing::poll_until(
        [&] {
            std::lock_guard lock(mutex);
            return !queries.empty();
        },
        milliseconds(300)))
        << "no query before the lock is held";
    // The time moves while the lock is still held. A sync that took its time before waiting would
    // write 10:15 instead of 11:15. The member is not under the fixture's mutex, so it has to be
    // set before the release below.
    now += 1h;
    // Release before joining: the second thread is waiting for this lock, and the join would
    // otherwise never return.
    guard = {};
    second.join();
    EXPECT_EQ(slurp(summary_path()), "last_sync: 2025-03-04T11:15:30.123Z\n\noverview 1\n");
}

TEST(SummaryTextTest, FencesAndCharacterPieces) {
    // An md or markdown tag goes together with its line end, LF or CR LF. Another tag, such as
    // text, stays in the result. A missing closing fence does not keep the opening one from being
    // removed.
    EXPECT_EQ(strip_markdown_fence("```markdown\nline\n```"), "line\n");
    EXPECT_EQ(strip_markdown_fence("```md\r\nx```"), "x");
    EXPECT_EQ(strip_markdown_fence("```text\nx\n```"), "text\nx\n");
    EXPECT_EQ(strip_markdown_fence("```markdownish\nx"), "ish\nx");
    EXPECT_EQ(strip_markdown_fence("``"), "``");
    EXPECT_EQ(split_by_chars("", 3), std::vector<std::string>{});
    // Lengths are counted in code points and not bytes. The accented letter takes two bytes yet
    // counts as one, so the first piece is three bytes long and no character is cut in half.
    EXPECT_EQ(split_by_chars("h\xC3\xA9llo", 2), (std::vector<std::string>{"h\xC3\xA9", "ll", "o"}));
    EXPECT_EQ(char_count("h\xC3\xA9llo\xF0\x9F\x98\x80"), 6u);
}

TEST(SummaryBatchTest, LongRecordsBecomeFragmentsAndBatchesStayUnderTheLimit) {
    // The braces, keys and short values of this record take 33 characters, so the filler brings it
    // to exactly 200000.
    const std::string big = sorted_compact_json(Json{{"type", "app"}, {"id", "a"}, {"html", std::string(200000 - 33, 'h')}});
    ASSERT_EQ(char_count(big), 200000u);
    auto batches = batch_entity_fragments({"{\"id\":\"x\"}", big});
    std::vector<Json> items;
    for (const auto& batch : batches) {
        EXPECT_LE(char_count(batch), 80000u);
        std::size_t at = 0;
        // Each line of a batch must be a complete JSON value of its own, so the batch is cut at
        // line feeds and parsed piece by piece; a record split in the middle would fail to parse
        // here.
        while (at < batch.size()) {
            auto end = batch.find('\n', at);
            items.push_back(Json::parse(batch.substr(at, end == std::string::npos ? std::string::npos : end - at)));
            at = end == std::string::npos ? batch.size() : end + 1;
        }
    }
    // One small record and eight fragments. The small one is item 0, which is why the loop starts
    // at 1 and part equals the index.
    ASSERT_EQ(items.size(), 9u);
    std::string joined;
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i]["type"], "entity_fragment");
        EXPECT_EQ(items[i]["entityType"], "app");
        EXPECT_EQ(items[i]["entityId"], "a");
        EXPECT_EQ(items[i]["part"], i);
        EXPECT_EQ(items[i]["totalParts"], 8);
        joined += items[i]["serializedEntityFragment"].get<std::string>();
    }
    // Put together in order, the pieces give back the record exactly, so nothing is lost or
    // doubled at the cuts or between batches.
    EXPECT_EQ(joined, big);
    // Control characters write as six each: the pieces shrink until each fragment fits.
    const std::string controls = sorted_compact_json(Json{{"type", "note"}, {"id", "c"}, {"content", std::string(100000, '\x01')}});
    for (const auto& batch : batch_entity_fragments({controls})) EXPECT_LE(char_count(batch), 80000u);
}

TEST(SummaryChainTest, CondensingAndModes) {
    std::vector<Json> sent;
    ModelPrompt prompt = [&](const std::string&, const std::string& user, std::optional<std::uint32_t>) -> llm::LlmResult<std::string> {
        sent.push_back(Json::parse(user));
        return "o" + std::to_string(sent.size());
    };
    auto exact = summarize_context_chain(prompt, std::string(60000, 'x'), {"b1"}, true);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->requests, 1u) << "60000 characters are not condensed";
    // The answers are numbered from the size of sent, so clearing it makes the next chain start at
    // o1 again.
    sent.clear();
    auto condensed = summarize_context_chain(prompt, std::string(160001, 'x'), {"b1", "b2"}, true);
    ASSERT_TRUE(condensed);
    // The old overview is condensed in three requests, 160001 being one more than twice 80000, and
    // the two batches add two more.
    EXPECT_EQ(condensed->requests, 5u);
    ASSERT_EQ(sent.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i]["mode"], "full_rebuild");
        auto fragment = Json::parse(sent[i]["changedEntities"].get<std::string>());
        EXPECT_EQ(fragment["type"], "existing_overview_fragment");
        EXPECT_EQ(fragment["part"], i + 1);
        EXPECT_EQ(fragment["totalParts"], 3);
    }
    // Each answer becomes the existing overview of the next request: o3 is the last condensing
    // answer, and b1 turns it into o4 for b2.
    EXPECT_EQ(sent[3], (Json{{"changedEntities", "b1"}, {"existingOverview", "o3"}, {"mode", "incremental_update"}}));
    EXPECT_EQ(sent[4]["existingOverview"], "o4");
    sent.clear();
    // With the last argument false the first batch starts from nothing, and the later ones must
    // update its answer, or each would replace the work before it.
    auto fresh = summarize_context_chain(prompt, "", {"b1", "b2", "b3"}, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sent[0]["mode"], "full_rebuild");
    EXPECT_EQ(sent[1]["mode"], "incremental_update");
    EXPECT_EQ(sent[2]["mode"], "incremental_update");
    EXPECT_EQ(fresh->overview, "o3");
}

TEST(SummaryChainTest, RequestLimitAndQuoteHeavyBatchesSplit) {
    std::vector<std::string> sent;
    ModelPrompt prompt = [&](const std::string&, const std::string& user, std::optional<std::uint32_t>) -> llm::LlmResult<std::string> {
        sent.push_back(user);
        return std::string("ok");
    };
    // {"changedEntities":"<x>","existingOverview":"","mode":"full_rebuild"} is 66 characters around x.
    EXPECT_TRUE(summarize_context_batch(prompt, "", std::string(240000 - 66, 'x'), true));
    EXPECT_EQ(char_count(sent.back()), 240000u);
    EXPECT_EQ(summarize_context_batch(prompt, "", std::string(240000 - 65, 'x'), true).error().render(),
              "Context summary input exceeds the configured LLM context limit");
    // The input one character too long was refused before the prompt was called, so sent still
    // holds just the first request.
    EXPECT_EQ(sent.size(), 1u);

    // Two records of quotes, each under the batch limit, together past the request limit once escaped.
    const std::string record = sorted_compact_json(Json{{"content", std::string(39000, '"')}, {"id", "q"}});
    const std::string batch = record + "\n" + record;
    ASSERT_LE(char_count(batch), 160000u);
    sent.clear();
    auto chain = summarize_context_chain(prompt, "", {batch}, false);
    ASSERT_TRUE(chain) << chain.error().render();
    // The batch is split between its two records instead of being refused. The first half keeps
    // the full rebuild, and the second updates the overview that it produced.
    EXPECT_EQ(chain->requests, 2u);
    for (const auto& request : sent) EXPECT_LE(char_count(request), 240000u);
    EXPECT_EQ(Json::parse(sent[0])["mode"], "full_rebuild");
    EXPECT_EQ(Json::parse(sent[1])["mode"], "incremental_update");
}

} // namespace
} // namespace merivane::agent::tools
