#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/fs_tools/fs_delete_file.hpp"
#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "plugins/agent/tools/fs_tools/fs_search_files.hpp"
#include "plugins/agent/tools/fs_tools/fs_utils.hpp"
#include "plugins/agent/tools/fs_tools/fs_write_file.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "plugins/agent/tools/mod.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "plugins/agent/agent_temp_dir.hpp"

namespace merivane::agent::tools {
namespace {

struct GuardCase {
    std::string sql;
    std::optional<std::string_view> refusal;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.sql; }

class ReadonlyGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ReadonlyGuardTest, RefusesOrPasses) { EXPECT_EQ(readonly_sql_guard(GetParam().sql), GetParam().refusal); }

std::vector<ReadonlyGuardTest::ParamType> readonly_guard_test_statements() {
    return {GuardCase{"  SELECT 1 AS one  ", std::nullopt}, GuardCase{" \xe2\x80\x83 \n", kSqlEmpty},
            GuardCase{"\xc2\xa0SELECT 1\xe3\x80\x80", std::nullopt},
            GuardCase{"WITH x AS (SELECT 1 AS a) SELECT * FROM x", std::nullopt},
            GuardCase{"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", kSqlWrite},
            GuardCase{"SELECT 1;", kSqlSemicolon}, GuardCase{"SELECT ';'", kSqlSemicolon},
            GuardCase{"INSERT INTO t VALUES (1);", kSqlSemicolon}, GuardCase{"SELECT\n1", std::nullopt},
            GuardCase{"SELECT\t1", kSqlNotSelect}, GuardCase{"-- c\nSELECT 1", kSqlNotSelect},
            GuardCase{"(SELECT 1)", kSqlNotSelect}, GuardCase{"select created_at from context", std::nullopt},
            GuardCase{"SELECT ' drop '", kSqlWrite}, GuardCase{"SELECT 1 AS update", std::nullopt},
            GuardCase{"SELECT 1 AS update FROM t", kSqlWrite},
            GuardCase{"select * into mv_evil from context", std::nullopt}};
}
INSTANTIATE_TEST_SUITE_P(Statements, ReadonlyGuardTest, ::testing::ValuesIn(readonly_guard_test_statements()));

TEST(ReadonlyQueryResultTest, ColumnsByFirstAppearanceKeysSorted) {
    ReadonlyQuery query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
        return std::vector<Json>{Json{{"b", 2}, {"a", 1}}, Json(3), Json{{"c", nullptr}, {"a", 4}}};
    };
    auto result = run_readonly_query(query, "SELECT 2 AS b, 1 AS a");
    ASSERT_TRUE(result);
    EXPECT_EQ(sorted_compact_json(*result),
              R"({"columns":[{"name":"a","typeName":null},{"name":"b","typeName":null},{"name":"c","typeName":null}],)"
              R"("rowCount":3,"rows":[{"a":1,"b":2},3,{"a":4,"c":null}]})");
    ReadonlyQuery empty = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> { return std::vector<Json>{}; };
    EXPECT_EQ(sorted_compact_json(*run_readonly_query(empty, "SELECT 1 WHERE false")), R"({"columns":[],"rowCount":0,"rows":[]})");
}

// The model's text of a tool's output is the JSON of the value with every object's keys in
// ascending byte order, written byte for byte as the JSON library writes such a sorted value:
// escapes, text beyond ASCII, invalid UTF-8 replaced, numbers of every kind, nesting.
TEST(SortedCompactJsonTest, WritesWhatTheLibraryWritesForTheSortedValue) {
    const std::vector<Json> values{
        Json::object(), Json::array(), nullptr, true, false, 0, -7, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300, 0.1, "", "plain text", "quote \" back \\ slash",
        "line\nbreak\ttab\x01\x1f\x7f", "caf\u00e9 \xF0\x9F\x99\x82", std::string("bad \xff\xfe utf8"), std::string("nul \0 inside", 12),
        Json{{"b", 2}, {"a", 1}, {"B", 3}, {"\u00e9", 4}, {"a\"q", 5}, {"", 6}, {"\x01", 7}},
        Json{{"rows", Json::array({Json{{"z", nullptr}, {"y", Json::array({1, "two", 3.25})}}, 4})}, {"columns", Json::array()}}};
    for (const auto& value : values) {
        const nlohmann::json sorted(value);
        EXPECT_EQ(sorted_compact_json(value), sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << sorted.dump();
    }
}

// A tool call path over a real event registry: what the model reads, and the events sent.
class ToolCallPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry&) {});
        ASSERT_TRUE(app->started());
        app->handle().listen("agent-tool-progress-event", [this](const Json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(payload);
        });
    }
    std::vector<Json> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    AgentTool query_tool() {
        return db_query_readonly_tool([this](std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
            sent.push_back(sql);
            if (!params.empty()) return fail(Error("unexpected parameters"));
            return std::vector<Json>{Json{{"one", 1}}};
        });
    }
    std::unique_ptr<commands::testing::CommandApp> app;
    std::mutex mutex;
    std::vector<Json> events;
    std::vector<std::string> sent;
};

TEST_F(ToolCallPathTest, ResultsFailuresAndDecodingAsTheModelReadsThem) {
    auto tool = query_tool();
    ProgressReporter reporter{app->handle(), "chat-1"};
    EXPECT_EQ(call_agent_tool(tool, R"({"sql":"  SELECT 1 AS one  "})", &reporter),
              R"({"columns":[{"name":"one","typeName":null}],"rowCount":1,"rows":[{"one":1}]})");
    ASSERT_EQ(sent, std::vector<std::string>{"  SELECT 1 AS one  "});
    auto started_finished = take_events();
    ASSERT_EQ(started_finished.size(), 2u);
    EXPECT_EQ(started_finished[0].dump(), R"({"chatId":"chat-1","toolName":"db_query_readonly","status":"started"})");
    EXPECT_EQ(started_finished[1].dump(), R"({"chatId":"chat-1","toolName":"db_query_readonly","status":"finished"})");

    EXPECT_EQ(call_agent_tool(tool, R"({"sql":"SELECT 1;"})", &reporter),
              "Toolset error: ToolCallError: ToolCallError: Only a single SQL statement without semicolon is allowed");
    EXPECT_EQ(take_events().size(), 2u);
    EXPECT_EQ(sent.size(), 1u);

    for (const char* undecodable : {"", "null", " null ", R"({"sql":1})", R"({"sql":"SELECT 1","params":null})"}) {
        auto text = call_agent_tool(tool, undecodable, &reporter);
        EXPECT_TRUE(text.starts_with("Toolset error: ToolCallError: JsonError: ")) << undecodable << " -> " << text;
        EXPECT_TRUE(take_events().empty()) << undecodable;
    }
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(call_agent_tool(tool, "", &reporter).find("missing field"), std::string::npos);
    EXPECT_NE(call_agent_tool(tool, "null", &reporter).find("expected a struct"), std::string::npos);

    // The ask set has no reporter: the same call sends nothing.
    EXPECT_TRUE(call_agent_tool(tool, R"(["SELECT 1 AS one"])", nullptr).starts_with(R"({"columns")"));
    EXPECT_TRUE(take_events().empty());
}

TEST_F(ToolCallPathTest, NullArgumentsRunAsAnEmptyObjectWhenNothingIsRequired) {
    AgentTool tool;
    tool.definition = shared_tool_definition("bare", "", Json::object());
    tool.prepare = [](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        if (!arguments.is_object()) return fail(std::string("invalid type: expected a struct"));
        return [] { return ToolResult<Json>(Json("plain \"text\"")); };
    };
    ProgressReporter reporter{app->handle(), std::nullopt};
    EXPECT_EQ(call_agent_tool(tool, " null ", &reporter), "plain \"text\"");
    auto events_sent = take_events();
    ASSERT_EQ(events_sent.size(), 2u);
    EXPECT_TRUE(events_sent[0]["chatId"].is_null());
}

// A request's tool set: the fourteen tools in registration order with their written list entries;
// each set's calls reach its own environment and reporter, again on a second call, and an entry
// kept alone keeps its set's tool alive.
TEST_F(ToolCallPathTest, ToolSetListsTheToolsInOrderAndCallsReachTheirOwnSet) {
    auto answering = [](int value) {
        FsToolEnv env;
        env.query = [value](std::string, std::vector<Json>) -> Result<std::vector<Json>> { return std::vector<Json>{Json{{"v", value}}}; };
        env.context_path = [](const std::string& id) -> Result<std::string> { return "/nonexistent/" + id; };
        return env;
    };
    const AgentToolSetup chat{.context = new_agent_tool_context(app->handle(), nullptr, "chat-1")};
    const AgentToolSetup ask{.context = new_agent_tool_context(app->handle(), nullptr, std::nullopt)};
    auto first = agent_tool_set(answering(1), chat);
    auto second = agent_tool_set(answering(2), ask);

    const std::vector<std::string> order{"read_canvas_page_content", "sync_context_summary", "db_scheme_with_description",
                                         "db_query_readonly", "fs_search_files", "fs_write_file", "fs_copy_file", "fs_move_file",
                                         "fs_delete_file", "telegram_list_chats", "telegram_list_unread_chats",
                                         "telegram_get_chat_messages", "telegram_get_unread_messages", "fs_read_file"};
    const auto whole = build_agent_tools(answering(3), ask);
    ASSERT_EQ(whole.size(), order.size());
    for (const auto* set : {&first, &second}) {
        ASSERT_EQ(set->size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ((*set)[i].name, order[i]);
            EXPECT_EQ(whole[i].definition->name, order[i]);
            ASSERT_TRUE((*set)[i].listed) << order[i];
            EXPECT_EQ((*set)[i].listed, whole[i].definition->listed) << "the definition's entry, written once";
            EXPECT_TRUE((*set)[i].call) << order[i];
        }
    }

    constexpr std::string_view kSql = R"({"sql":"SELECT 1 AS v"})";
    auto rows_of = [](int value) { return R"({"columns":[{"name":"v","typeName":null}],"rowCount":1,"rows":[{"v":)" + std::to_string(value) + "}]}"; };
    auto query_entry = [](std::vector<llm::Tool>& set) -> llm::Tool& { return set[3]; };
    EXPECT_EQ(query_entry(first).call(std::string(kSql)), rows_of(1));
    EXPECT_EQ(take_events().size(), 2u) << "the chat's set reports its calls";
    EXPECT_EQ(query_entry(second).call(std::string(kSql)), rows_of(2));
    EXPECT_TRUE(take_events().empty()) << "the ask set reports nothing";
    EXPECT_EQ(query_entry(first).call(std::string(kSql)), rows_of(1)) << "a later call of the same set";
    EXPECT_EQ(take_events().size(), 2u);

    llm::Tool kept = query_entry(second);
    second.clear();
    EXPECT_EQ(kept.call(std::string(kSql)), rows_of(2)) << "the entry holds its set";
    EXPECT_TRUE(first[4].call("{}").starts_with("Toolset error: ")) << "another tool of the set, built on its first call";
}

// Argument texts as the model may send them: the reader's refusals end the call before the
// tool runs; what the record does not read may repeat.
struct ArgumentTextCase {
    std::string label;
    std::string text;
    std::string expected; // the whole answer, or its beginning when `prefix`
    bool prefix = false;
};
void PrintTo(const ArgumentTextCase& c, std::ostream* os) { *os << c.label; }

class ArgumentTextTest : public ::testing::TestWithParam<ArgumentTextCase> {};

TEST_P(ArgumentTextTest, DecodedOrRefusedByTheReader) {
    std::size_t ran = 0;
    auto tool = db_query_readonly_tool([&](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
        ++ran;
        return std::vector<Json>{Json{{"one", 1}}};
    });
    const auto answer = call_agent_tool(tool, GetParam().text, nullptr);
    if (GetParam().prefix) EXPECT_TRUE(answer.starts_with(GetParam().expected)) << answer;
    else EXPECT_EQ(answer, GetParam().expected);
    EXPECT_EQ(ran, GetParam().expected.starts_with("{") ? 1u : 0u) << answer;
}

const std::string kOneRow = R"({"columns":[{"name":"one","typeName":null}],"rowCount":1,"rows":[{"one":1}]})";
std::vector<ArgumentTextTest::ParamType> argument_text_test_texts() {
    return {ArgumentTextCase{"repeated_field", R"({"sql":"SELECT 1","sql":"SELECT 2"})",
                             "Toolset error: ToolCallError: JsonError: duplicate field `sql` at line 1 column 23"},
            ArgumentTextCase{"repeated_escaped_field", R"({"sql":"SELECT 1","\u0073ql":"SELECT 2"})",
                             "Toolset error: ToolCallError: JsonError: duplicate field `sql` at line 1 column 28"},
            ArgumentTextCase{"repeated_unread_key", R"({"sql":"SELECT 1","x":1,"x":2})", kOneRow},
            ArgumentTextCase{"repeated_key_inside_a_value", R"({"sql":"SELECT 1","params":[{"a":1,"a":2}]})", kOneRow},
            ArgumentTextCase{"nesting_past_the_bound", R"({"sql":"SELECT 1","params":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
                             "Toolset error: ToolCallError: JsonError: recursion limit exceeded at line 1 column ", true},
            ArgumentTextCase{"trailing_text", R"({"sql":"SELECT 1"} x)",
                             "Toolset error: ToolCallError: JsonError: trailing characters at line 1 column 20"},
            ArgumentTextCase{"unclosed", R"({"sql":"SELECT 1")",
                             "Toolset error: ToolCallError: JsonError: EOF while parsing an object at line 1 column 17"}};
}
INSTANTIATE_TEST_SUITE_P(Texts, ArgumentTextTest, ::testing::ValuesIn(argument_text_test_texts()),
    [](const auto& info) { return info.param.label; });

// Write targets beneath a context folder reached through a scripted active-context row.
class WritableContextPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "data" / "ctx");
        std::filesystem::create_directories(dir.path() / "outside");
        env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
            return std::vector<Json>{Json{{"active_context_id", "ctx"}}};
        };
        env.context_path = [this](const std::string& id) -> Result<std::string> { return (dir.path() / "data" / id).string(); };
        context_folder = std::filesystem::canonical(dir.path() / "data" / "ctx");
    }
    testing::AgentTempDir dir;
    FsToolEnv env;
    std::filesystem::path context_folder;
};

TEST_F(WritableContextPathTest, ALinkPointingOutMakesNothingOutside) {
    std::filesystem::create_directory_symlink(dir.path() / "outside", context_folder / "link");
    const auto outside = std::filesystem::canonical(dir.path() / "outside");
    // Named by its canonical parent: the deepest existing ancestor resolved, the rest joined.
    for (const auto& [target, parent] : {std::pair{"link/new/evil.txt", outside / "new"}, std::pair{"link/a/b/evil.txt", outside / "a" / "b"},
                                         std::pair{"link/evil.txt", outside}}) {
        auto resolved = resolve_writable_context_path(env, target);
        ASSERT_FALSE(resolved) << target;
        EXPECT_EQ(resolved.error().render(), parent.string() + " resolves outside the active context");
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing made outside";
}

TEST_F(WritableContextPathTest, InsideTargetsAndRefusals) {
    auto made = resolve_writable_context_path(env, "notes/sub/plan.md");
    ASSERT_TRUE(made) << made.error().render();
    EXPECT_EQ(*made, (context_folder / "notes" / "sub" / "plan.md").string());
    EXPECT_TRUE(std::filesystem::is_directory(context_folder / "notes" / "sub"));

    auto climbing = resolve_writable_context_path(env, "../outside.txt");
    ASSERT_FALSE(climbing);
    EXPECT_TRUE(climbing.error().render().ends_with(" is outside the active context. This tool can only write inside the active context; "
                                           "copy external files in first with fs_copy_file."));
    auto existing = resolve_existing_context_path(env, "../../outside");
    ASSERT_FALSE(existing);
    EXPECT_TRUE(existing.error().render().ends_with(" is outside the active context. Copy it into the context first with fs_copy_file, then retry."));

    env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> { return std::vector<Json>{Json{{"active_context_id", nullptr}}}; };
    EXPECT_EQ(resolve_writable_context_path(env, "a.txt").error().render(), kNoActiveContext);
}

TEST_F(WritableContextPathTest, PrivateFoldersAreRefusedBeforeAsking) {
    bool asked = false;
    env.approve = [&](const AgentToolContext&, types::AgentFsOperation, const std::string&, const std::optional<std::string>&,
                      const std::string&) -> Result<bool> {
        asked = true;
        return true;
    };
    env.private_paths = {(dir.path() / "outside").string()};
    AgentToolContext context{framework::AppHandle(nullptr), nullptr, std::nullopt, nullptr};
    auto environ = resolve_fs_path(env, context, types::AgentFsOperation::Read, "/proc/self/environ", "");
    ASSERT_FALSE(environ);
    EXPECT_TRUE(environ.error().render().ends_with(" is not available to the agent")) << environ.error().render();
    auto secret = resolve_fs_path(env, context, types::AgentFsOperation::Read, (dir.path() / "outside").string(), "");
    ASSERT_FALSE(secret);
    EXPECT_FALSE(asked);
    auto inside = resolve_fs_path(env, context, types::AgentFsOperation::Read, ".", "");
    ASSERT_TRUE(inside) << inside.error().render();
    EXPECT_EQ(*inside, context_folder.string());
    EXPECT_FALSE(asked);
}

// A private file is told by its device and inode under any name: the private path itself (named
// through a link or not) or a file anywhere beneath a private folder. A file reached there only
// through a link inside the folder, a plain file of two names and a file of one are not private.
TEST_F(WritableContextPathTest, PrivateFilesAreToldByDeviceAndInode) {
    namespace fs = std::filesystem;
    const fs::path root = dir.path();
    auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    };
    const fs::path key = write(root / "config" / "credentials.key", "KEY");
    const fs::path deep = write(root / "store" / "a" / "b" / "c" / "deep.txt", "DEEP");
    const fs::path outside = write(root / "outside" / "target.txt", "OUT");
    fs::create_directory_symlink(root / "outside", root / "store" / "link-out");
    fs::create_directory_symlink(root / "store", root / "store-alias");
    const fs::path plain = write(root / "elsewhere" / "plain.txt", "PLAIN");
    const fs::path single = write(root / "elsewhere" / "single.txt", "ONE");
    const std::vector<std::string> private_paths = {key.string(), (root / "store-alias").string()};

    struct Case {
        std::string name;
        fs::path linked; // the file given a second name in the context folder; none: opened as it is
        fs::path opened;
        bool is_private;
    };
    const std::vector<Case> cases = {
        {"a file deep in a private folder", deep, {}, true},
        {"the private file itself", key, {}, true},
        {"a private file by its own path, once it has a second name", {}, deep, true},
        {"a file reached through a link inside a private folder", outside, {}, false},
        {"a plain file of two names", plain, {}, false},
        {"a file of one name", {}, single, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = c.opened;
        if (!c.linked.empty()) {
            path = context_folder / (c.linked.filename().string() + ".link");
            fs::create_hard_link(c.linked, path);
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        auto found = is_private_file(private_paths, st);
        ASSERT_TRUE(found) << found.error().render();
        EXPECT_EQ(*found, c.is_private);
        files::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        const auto refused = refuse_private_file(private_paths, fd.get(), "shown");
        EXPECT_EQ(refused, c.is_private ? std::optional<std::string>("shown is not available to the agent") : std::nullopt);
    }
    // The file tools' own open refuses the same links inside the context folder.
    env.private_paths = private_paths;
    auto opened = open_resolved_for_reading(env, (context_folder / "deep.txt.link").string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().render(), (context_folder / "deep.txt.link").string() + " is not available to the agent");
    EXPECT_TRUE(open_resolved_for_reading(env, (context_folder / "plain.txt.link").string()));
}

TEST_F(WritableContextPathTest, WriteFileReplacesWholeInsideAndRefusesFolders) {
    auto tool = fs_write_file_tool(env);
    auto written = call_agent_tool(tool, R"({"path":"notes/plan.md","content":"h\u00e9llo"})", nullptr);
    EXPECT_EQ(written, R"({"bytesWritten":6,"path":")" + (context_folder / "notes" / "plan.md").string() + R"("})");
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes/plan.md","content":""})", nullptr).find("\"bytesWritten\":0"), 1u);
    EXPECT_EQ(std::filesystem::file_size(context_folder / "notes" / "plan.md"), 0u);
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes","content":"x"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: Path is a directory, not a file: " + (context_folder / "notes").string());
    EXPECT_TRUE(call_agent_tool(tool, R"({"path":"../outside.txt","content":"x"})", nullptr)
                    .ends_with("copy external files in first with fs_copy_file."));
    std::filesystem::create_directory_symlink(dir.path() / "outside", context_folder / "link");
    EXPECT_TRUE(call_agent_tool(tool, R"({"path":"link/new/evil.txt","content":"x"})", nullptr)
                    .ends_with(" resolves outside the active context"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside" / "new"));
    // A link at the name gives way to a plain file of a new file's mode: nothing of the set-uid
    // file it names.
    const auto named = dir.path() / "outside" / "setuid";
    std::ofstream(named) << "kept";
    ASSERT_EQ(::chmod(named.c_str(), 04777), 0);
    std::filesystem::create_symlink(named, context_folder / "notes" / "out.md");
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes/out.md","content":"new"})", nullptr).find("\"bytesWritten\":3"), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat((context_folder / "notes" / "out.md").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(named.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04777u);
    EXPECT_EQ(std::filesystem::file_size(named), 4u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(context_folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".merivane-tmp-")) << entry.path();
}

TEST_F(WritableContextPathTest, DeleteAsksWithTheRelativePathAndRemovesOnlyTheFileShown) {
    std::filesystem::create_directories(context_folder / "notes");
    std::ofstream(context_folder / "notes" / "plan.md") << "plan";
    std::ofstream(dir.path() / "outside" / "keep.txt") << "keep";
    std::vector<std::pair<std::string, std::optional<std::string>>> asked;
    std::function<void()> while_waiting;
    bool answer = true;
    env.approve = [&](const AgentToolContext&, types::AgentFsOperation operation, const std::string& path,
                      const std::optional<std::string>& relative, const std::string&) -> Result<bool> {
        EXPECT_EQ(operation, types::AgentFsOperation::Delete);
        asked.emplace_back(path, relative);
        if (while_waiting) while_waiting();
        return answer;
    };
    auto tool = fs_delete_file_tool(env, AgentToolContext{framework::AppHandle(nullptr), nullptr, "chat-1", nullptr});
    const auto plan = (context_folder / "notes" / "plan.md").string();

    answer = false;
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes/plan.md"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: User rejected file deletion: " + plan);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(plan, std::optional<std::string>("notes/plan.md")));
    EXPECT_TRUE(std::filesystem::exists(plan));

    // Swapped for a link to an outside file while the user looked: nothing is deleted.
    answer = true;
    while_waiting = [&] {
        std::filesystem::remove(plan);
        std::filesystem::create_symlink(dir.path() / "outside" / "keep.txt", plan);
    };
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes/plan.md"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: " + plan + " changed while waiting for approval; nothing was deleted");
    EXPECT_TRUE(std::filesystem::is_symlink(plan));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "keep.txt"));

    // Replaced by another file of the same name (the first one kept elsewhere): also left alone.
    std::filesystem::remove(plan);
    std::ofstream(plan) << "first";
    while_waiting = [&] {
        std::filesystem::rename(plan, context_folder / "first.md");
        std::ofstream(plan) << "second";
    };
    EXPECT_TRUE(call_agent_tool(tool, R"({"path":"notes/plan.md"})", nullptr).ends_with("nothing was deleted"));
    EXPECT_TRUE(std::filesystem::exists(plan));
    EXPECT_TRUE(std::filesystem::exists(context_folder / "first.md"));

    while_waiting = nullptr;
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes/plan.md","reason":"done"})", nullptr),
              R"({"deleted":true,"path":")" + plan + R"("})");
    EXPECT_FALSE(std::filesystem::exists(plan));
    EXPECT_TRUE(std::filesystem::is_directory(context_folder / "notes"));

    asked.clear();
    EXPECT_EQ(call_agent_tool(tool, R"({"path":"notes"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: Path is not a regular file: " + (context_folder / "notes").string());
    EXPECT_TRUE(call_agent_tool(tool, R"({"path":"../../outside/keep.txt"})", nullptr).ends_with("then retry."));
    EXPECT_TRUE(asked.empty());
}

TEST_F(WritableContextPathTest, CopyMoveAndReadStayInsideOrAsk) {
    std::ofstream(dir.path() / "outside" / "secret.txt") << "secret";
    std::filesystem::create_directory_symlink(dir.path() / "outside", context_folder / "link");
    std::vector<std::string> asked;
    bool answer = false;
    env.approve = [&](const AgentToolContext&, types::AgentFsOperation, const std::string& path, const std::optional<std::string>& relative,
                      const std::string&) -> Result<bool> {
        EXPECT_FALSE(relative.has_value());
        asked.push_back(path);
        return answer;
    };
    AgentToolContext context = new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt);
    auto copy = fs_copy_file_tool(env, context);
    auto move = fs_move_file_tool(env);
    auto read = fs_read_file_tool(env, context);
    const auto secret = std::filesystem::canonical(dir.path() / "outside" / "secret.txt").string();

    EXPECT_EQ(call_agent_tool(copy, R"({"sourcePath":"link/secret.txt","destinationPath":"in/copy.txt","reason":"r"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: User rejected filesystem access: " + secret);
    EXPECT_EQ(asked, std::vector<std::string>{secret});
    EXPECT_FALSE(std::filesystem::exists(context_folder / "in"));

    asked.clear();
    EXPECT_EQ(call_agent_tool(move, R"({"sourcePath":"link/secret.txt","destinationPath":"moved.txt"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: " + secret +
                  " is outside the active context. Copy it into the context first with fs_copy_file, then retry.");
    EXPECT_TRUE(asked.empty());

    answer = true;
    EXPECT_EQ(call_agent_tool(copy, R"({"sourcePath":"link/secret.txt","destinationPath":"in/copy.txt"})", nullptr),
              R"({"bytesCopied":6,"destinationPath":")" + (context_folder / "in" / "copy.txt").string() + R"(","sourcePath":")" +
                  secret + R"("})");
    EXPECT_TRUE(call_agent_tool(copy, R"({"sourcePath":"link/secret.txt","destinationPath":"in/copy.txt"})", nullptr)
                    .ends_with(". Pass overwrite=true to replace it."));
    EXPECT_EQ(call_agent_tool(move, R"({"sourcePath":"in/copy.txt","destinationPath":"in/renamed.txt"})", nullptr),
              R"({"destinationPath":")" + (context_folder / "in" / "renamed.txt").string() + R"(","sourcePath":")" +
                  (context_folder / "in" / "copy.txt").string() + R"("})");
    EXPECT_FALSE(std::filesystem::exists(context_folder / "in" / "copy.txt"));

    auto attached = call_agent_tool(read, R"({"path":"in/renamed.txt","maxBytes":1})", nullptr);
    EXPECT_NE(attached.find(R"("sizeBytes":6,"truncated":false)"), std::string::npos) << attached;
    EXPECT_NE(attached.find(R"("encoding":"attachment","mimeType":"text/plain")"), std::string::npos) << attached;
    call_agent_tool(read, R"({"path":"in/renamed.txt"})", nullptr);
    auto taken = take_agent_documents(context).value();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].path, context_folder / "in" / "renamed.txt");
    EXPECT_TRUE(taken[0].opened) << "queued with the file as it was opened";
    EXPECT_TRUE(call_agent_tool(read, R"({"path":"in/renamed.txt","maxBytes":-1})", nullptr).starts_with("Toolset error: ToolCallError: JsonError: "));
}

TEST_F(WritableContextPathTest, OnlyRegularFilesAreReadOrCopied) {
    ASSERT_EQ(::mkfifo((context_folder / "pipe").c_str(), 0600), 0);
    AgentToolContext context = new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt);
    auto read = fs_read_file_tool(env, context);
    EXPECT_EQ(call_agent_tool(read, R"({"path":"pipe"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: Path is not a regular file: " + (context_folder / "pipe").string());
    EXPECT_TRUE(take_agent_documents(context).value().empty());
    auto copy = fs_copy_file_tool(env, context);
    EXPECT_EQ(call_agent_tool(copy, R"({"sourcePath":"pipe","destinationPath":"p2"})", nullptr),
              "Toolset error: ToolCallError: ToolCallError: Source path is not a regular file: " + (context_folder / "pipe").string());
}

TEST_F(WritableContextPathTest, CopyStreamsALargeFileWithoutHoldingIt) {
    const std::uint64_t size = 192ull * 1024 * 1024;
    {
        std::ofstream(dir.path() / "data" / "ctx" / "big.bin").close();
        std::filesystem::resize_file(context_folder / "big.bin", size);
    }
    auto rss_kib = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const auto before = rss_kib();
    auto copy = fs_copy_file_tool(env, new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt));
    auto copied = call_agent_tool(copy, R"({"sourcePath":"big.bin","destinationPath":"big-copy.bin"})", nullptr);
    EXPECT_TRUE(copied.starts_with(R"({"bytesCopied":201326592,)")) << copied;
    EXPECT_EQ(std::filesystem::file_size(context_folder / "big-copy.bin"), size);
    EXPECT_LT(rss_kib() - before, 64 * 1024) << "peak memory grew by the file's size";
}

TEST_F(WritableContextPathTest, SearchMergesHitsStopsAtFiftyAndSkipsFolderLinks) {
    std::filesystem::create_directories(context_folder / "docs");
    std::ofstream(context_folder / "docs" / "a.txt") << "alpha";
    std::filesystem::create_directory_symlink(dir.path() / "outside", context_folder / "linked");
    std::ofstream(dir.path() / "outside" / "alpha.txt") << "alpha";
    std::vector<std::string> roots;
    std::size_t sent_after_stop = 0;
    env.file_search = [&](const AgentFileSearchRequest& request) -> Result<> {
        roots.push_back(request.root);
        EXPECT_EQ(request.query, "alpha");
        EXPECT_EQ(request.max_depth, std::optional<std::uint64_t>(8));
        const auto a = (context_folder / "docs" / "a.txt").string();
        request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Filename>,
                                                types::SearchNameMatch{.path = a}));
        request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Content>,
                                                types::SearchContentMatch{.path = a, .snippets = {"alpha"}}));
        request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Filename>,
                                                types::SearchNameMatch{.path = a}));
        request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Filename>,
                                                types::SearchNameMatch{.path = (context_folder / "linked" / "alpha.txt").string()}));
        for (int i = 0; i < 60; ++i) {
            if (request.stop->load()) ++sent_after_stop;
            if (sent_after_stop > 2) return fail(std::string("Cancelled"));
            request.on_event(types::SearchEventData(std::in_place_index<types::SearchEventData::Dirname>,
                                                    types::SearchNameMatch{.path = (context_folder / ("gone-" + std::to_string(100 + i))).string()}));
        }
        return {};
    };
    auto tool = fs_search_files_tool(env, new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt));
    auto text = call_agent_tool(tool, R"({"query":" alpha "})", nullptr);
    ASSERT_EQ(roots, std::vector<std::string>{context_folder.string()});
    auto result = Json::parse(text);
    EXPECT_EQ(result["query"], " alpha ");
    EXPECT_EQ(result["truncated"], true);
    EXPECT_EQ(sent_after_stop, 3u);
    const auto& hits = result["results"];
    ASSERT_FALSE(hits.empty());
    std::string previous;
    for (const auto& hit : hits) {
        EXPECT_LT(previous, hit["path"].get<std::string>());
        previous = hit["path"];
        EXPECT_EQ(hit["path"].get<std::string>().find("/linked/"), std::string::npos) << "listed through a folder link";
    }
    const auto& first = hits[0];
    EXPECT_EQ(first.dump(), R"({"isDirectory":false,"matchedBy":["filename","content"],"name":"a.txt","path":")" +
                                (context_folder / "docs" / "a.txt").string() + R"(","sizeBytes":5,"snippets":["alpha"]})");
    EXPECT_EQ(hits[1]["sizeBytes"], nullptr);
    EXPECT_EQ(call_agent_tool(tool, R"({"query":"   "})", nullptr), "Toolset error: ToolCallError: ToolCallError: File search query is empty");
}

} // namespace
} // namespace merivane::agent::tools
