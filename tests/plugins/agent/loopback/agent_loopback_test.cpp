// The agent's commands as the pages call them over the loopback transport, with the program's
// own registration: provider rows in the private database, the key in the credential store
// under its reference, and the scripted model service.
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "plugins/agent/loopback/agent_loopback_fixture.hpp"
#include "plugins/agent/runtime/prompts.hpp"

namespace merivane::agent {
namespace loopback_cases {

TEST_F(AgentLoopback, ProviderModelsWithTheStoredKey) {
    server_.set_handler([](const HttpServer::Received&) {
        Json data = Json::array();
        for (const char* id : {"GPT-5.5", "gpt-4o", "claude-haiku-4-5-20251001", "gpt-5.5"})
            data.push_back({{"id", id}, {"created", 1}, {"owned_by", "o"}});
        return HttpServer::Reply{.body = Json{{"object", "list"}, {"data", data}}.dump()};
    });
    auto listed = call(*agent_, "agent_list_provider_models", {{"agentId", kAgent}});
    EXPECT_EQ(listed["ok"], (Json::array({{{"id", "GPT-5.5"}, {"displayName", "GPT-5.5"}},
                                          {{"id", "claude-haiku-4-5-20251001"}, {"displayName", "claude-haiku-4-5-20251001"}},
                                          {{"id", "gpt-5.5"}, {"displayName", "gpt-5.5"}}})))
        << listed.dump();
    ASSERT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(server_.received()[0].target, "/v1/models");
    EXPECT_EQ(server_.received()[0].headers.at("authorization"), std::string("Bearer ") + kKey);

    auto bad = call(*agent_, "agent_list_provider_models", {{"agentId", "x"}});
    EXPECT_EQ(bad["err"]["code"], 4615) << bad.dump();
    EXPECT_TRUE(bad["err"]["message"].get<std::string>().starts_with("Failed to load agent config: ")) << bad.dump();
    const std::string unknown = "00000000-0000-4000-8000-0000000000ff";
    EXPECT_EQ(call(*agent_, "agent_list_provider_models", {{"agentId", unknown}})["err"], err(4616, "Agent " + unknown + " not found"));
    EXPECT_EQ(call(*agent_, "agent_list_provider_models", {{"agentId", kBareAgent}})["err"],
              err(4617, "Agent provider has no stored API key reference"));
}

TEST_F(AgentLoopback, ChatTurnOverTheTransport) {
    reply_text("answered");
    Json history = Json::array({{{"role", "assistant"}, {"content", "a"}},
                                {{"role", "Assistant"}, {"content", "b"}},
                                {{"role", "system"}, {"content", "c"}}});
    auto answer = call(*agent_, "agent_ask_for_chat", chat_args(" Hi ", history));
    EXPECT_EQ(answer["ok"], "answered") << answer.dump();
    ASSERT_EQ(server_.request_count(), 1u);
    Json body = Json::parse(server_.received()[0].body);
    EXPECT_EQ(body["model"], "gpt-chat");
    EXPECT_EQ(body["messages"], (Json::array({{{"role", "system"}, {"content", std::string(TOOL_MODE_SYSTEM_PROMPT)}},
                                              {{"role", "assistant"}, {"content", "a"}},
                                              {{"role", "user"}, {"content", "b"}},
                                              {{"role", "user"}, {"content", "c"}},
                                              {{"role", "user"}, {"content", " Hi "}}})));
    EXPECT_EQ(runtime_->active_requests.load(), 0u);

    EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("  "))["err"], err(4602, "Prompt is empty"));
    EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("q", Json::array(), {"nope"}))["err"], err(4650, "Unknown or expired attachment"));
    const auto file = dir_.path() / "dropped.txt";
    std::ofstream(file) << "x";
    auto dropped = call(*main_, "agent_register_attachment_paths", {{"paths", {file.string()}}});
    ASSERT_EQ(dropped["ok"].size(), 1u) << dropped.dump();
    EXPECT_EQ(call(*main_, "agent_ask_for_chat", chat_args("q", Json::array(), {dropped["ok"][0]["id"]}))["err"],
              err(4651, "Attachment was not selected by this window"));
    events_.clear();
    EXPECT_EQ(call(*main_, "agent_pick_attachments")["err"], err(4653, "Attachment picker is only available from the agent window"));
    for (const auto& event : events_) EXPECT_NE(event["event"], "browser-file-dialog-event");
}

TEST_F(AgentLoopbackOnDesktop, PickedAttachmentsAreThePortalsFiles) {
    const auto first = dir_.path() / "notes.txt";
    const auto second = dir_.path() / "a b.pdf";
    std::ofstream(first) << "x";
    std::ofstream(second) << "y";
    portal_->answer_next({0, {"file://" + first.string(), "file://" + dir_.path().string() + "/a%20b.pdf"}});
    events_.clear();
    auto picked = call(*agent_, "agent_pick_attachments");
    ASSERT_TRUE(picked.contains("ok")) << picked.dump();
    ASSERT_EQ(picked["ok"].size(), 2u) << picked.dump();
    EXPECT_EQ(picked["ok"][0]["name"], "notes.txt");
    EXPECT_EQ(picked["ok"][1]["name"], "a b.pdf");
    auto requests = portal_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "OpenFile");
    EXPECT_TRUE(requests[0].multiple);
    std::vector<bool> states;
    for (const auto& event : events_)
        if (event["event"] == "browser-file-dialog-event") states.push_back(event["payload"]["open"]);
    EXPECT_EQ(states, (std::vector<bool>{true, false}));

    portal_->answer_next({1, {}});
    EXPECT_EQ(call(*agent_, "agent_pick_attachments")["ok"], Json::array());
}

TEST_F(AgentLoopback, ProviderFailureNeverCarriesTheKey) {
    server_.set_handler([](const HttpServer::Received& request) {
        return HttpServer::Reply{.status = 500, .body = Json{{"error", {{"message", "echo " + request.headers.at("authorization")}}}}.dump()};
    });
    auto failed = call(*agent_, "agent_ask_for_chat", chat_args("q"));
    EXPECT_EQ(failed["err"], err(4614, "OpenAI request failed: status 500: echo Bearer ***")) << failed.dump();
    EXPECT_FALSE(log_.contains(kKey));
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content.find(kKey), std::string::npos) << entry.path();
    }
}

TEST_F(AgentLoopback, OneShotAskAndBridgeAnswers) {
    EXPECT_EQ(call(*main_, "agent_ask", {{"prompt", ""}})["err"], err(4602, "Prompt is empty"));
    EXPECT_EQ(call(*main_, "agent_ask", {{"prompt", "hi"}})["err"],
              err(4601, "OPENAI_API_KEY is not set. Add it to the environment before starting the app."));
    EXPECT_EQ(call(*main_, "agent_bridge_resolve", {{"requestId", "r"}, {"result", {{"type", "fsApproval"}, {"data", {{"approved", true}}}}}})["err"],
              err(4613, "Agent bridge request was not found: r"));
    EXPECT_EQ(call(*main_, "agent_bridge_reject", {{"requestId", "r"}, {"message", "no"}})["err"],
              err(4613, "Agent bridge request was not found: r"));

    stop();
    start(server_.base_url() + "/v1");
    reply_text("pong");
    EXPECT_EQ(call(*main_, "agent_ask", {{"prompt", "ping"}})["ok"], "pong");
    Json body = Json::parse(server_.received().back().body);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["messages"].size(), 2u);
}

// The model calls the workspace tools: one response asks for tool calls, the next answers.
TEST_F(AgentLoopback, ChatTurnCallsTheTools) {
    const std::vector<Json> script = {
        Json::array({Json::array({"db_query_readonly", R"({"sql":"  SELECT 1 AS one  "})"}),
                     Json::array({"db_query_readonly", R"({"sql":"SELECT 1;"})"}),
                     Json::array({"db_query_readonly", R"({"sql":"select * into mv_evil from context"})"}),
                     Json::array({"db_query_readonly", ""}),
                     Json::array({"db_scheme_with_description", "{}"})}),
    };
    std::mutex mutex;
    std::size_t turn = 0;
    server_.set_handler([&](const HttpServer::Received&) {
        std::lock_guard lock(mutex);
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        if (turn < script.size()) {
            Json calls = Json::array();
            for (std::size_t i = 0; i < script[turn].size(); ++i)
                calls.push_back({{"index", i},
                                 {"id", "call-" + std::to_string(i)},
                                 {"type", "function"},
                                 {"function", {{"name", script[turn][i][0]}, {"arguments", script[turn][i][1]}}}});
            reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", calls}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
        } else {
            reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", "done"}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
        }
        ++turn;
        return reply;
    });
    events_.clear();
    auto answer = call(*agent_, "agent_ask_for_chat", chat_args("use the tools"));
    EXPECT_EQ(answer["ok"], "done") << answer.dump();
    ASSERT_EQ(server_.request_count(), 2u);

    Json first = Json::parse(server_.received()[0].body);
    std::vector<std::string> names;
    for (const auto& tool : first["tools"]) {
        names.push_back(tool["function"]["name"]);
        EXPECT_EQ(tool["function"]["parameters"]["additionalProperties"], false) << tool.dump();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"read_canvas_page_content", "sync_context_summary", "db_scheme_with_description",
                                               "db_query_readonly", "fs_search_files", "fs_write_file", "fs_copy_file", "fs_move_file",
                                               "fs_delete_file", "telegram_list_chats", "telegram_list_unread_chats",
                                               "telegram_get_chat_messages", "telegram_get_unread_messages", "fs_read_file"}));

    Json second = Json::parse(server_.received()[1].body);
    std::vector<std::string> results;
    for (const auto& message : second["messages"])
        if (message["role"] == "tool") results.push_back(message["content"]);
    ASSERT_EQ(results.size(), 5u) << second.dump();
    EXPECT_EQ(results[0], R"({"columns":[{"name":"one","typeName":null}],"rowCount":1,"rows":[{"one":1}]})");
    EXPECT_EQ(results[1], "Toolset error: ToolCallError: ToolCallError: Only a single SQL statement without semicolon is allowed");
    EXPECT_TRUE(results[2].starts_with("Toolset error: ToolCallError: ToolCallError: ")) << results[2];
    EXPECT_TRUE(results[3].starts_with("Toolset error: ToolCallError: JsonError: ")) << results[3];
    auto schema = Json::parse(results[4]);
    ASSERT_TRUE(schema.is_array());
    std::string previous;
    bool context_described = false;
    for (const auto& table : schema) {
        EXPECT_LT(previous, table["name"].get<std::string>());
        previous = table["name"];
        EXPECT_NE(table["name"], "mv_evil");
        if (table["name"] == "context") {
            context_described = table["description"] ==
                                "User workspace/context. This is the top-level entity for canvas, files, chats and onboarding context.";
            EXPECT_EQ(table["columns"][0].dump(), R"({"dataType":"uuid","description":"Context id.","name":"id","nullable":false})");
        }
    }
    EXPECT_TRUE(context_described);

    // Four decoded calls, each "started" then "finished" with the chat's id; none for the undecodable one.
    std::vector<std::string> progress;
    for (const auto& event : events_)
        if (event["event"] == "agent-tool-progress-event") {
            EXPECT_EQ(event["payload"]["chatId"], kChat);
            progress.push_back(event["payload"]["toolName"].get<std::string>() + ":" + event["payload"]["status"].get<std::string>());
        }
    EXPECT_EQ(progress, (std::vector<std::string>{"db_query_readonly:started", "db_query_readonly:finished", "db_query_readonly:started",
                                                  "db_query_readonly:finished", "db_query_readonly:started", "db_query_readonly:finished",
                                                  "db_scheme_with_description:started", "db_scheme_with_description:finished"}));
}

TEST_F(AgentLoopback, ContextSummaryIsCreatedThenUnchanged) {
    const std::string context = "00000000-0000-4000-8000-0000000000d1";
    activate_context(context, "Work");
    std::mutex mutex;
    std::size_t summaries = 0;
    server_.set_handler([&](const HttpServer::Received& received) {
        std::lock_guard lock(mutex);
        const Json body = Json::parse(received.body);
        const auto& messages = body["messages"];
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        if (messages[0]["content"].get<std::string>().starts_with("You maintain a concise Markdown overview")) {
            ++summaries;
            EXPECT_EQ(body["max_completion_tokens"], 6000);
            EXPECT_FALSE(body.contains("tools"));
            reply.body = sse({{"content", "```markdown\n# Work\n\nNothing yet.\n```"}});
        } else if (messages.back()["role"] == "tool") {
            reply.body = sse({{"content", messages.back()["content"]}});
        } else {
            reply.body = call_tool("sync_context_summary");
        }
        return reply;
    });
    auto created = call(*agent_, "agent_ask_for_chat", chat_args("summarise"));
    auto first = Json::parse(created["ok"].get<std::string>());
    EXPECT_EQ(first["status"], "created") << first.dump();
    EXPECT_EQ(first["processed"], (Json{{"apps", 0}, {"batches", 1}, {"deletions", 0}, {"notes", 0}}));
    EXPECT_EQ(summaries, 1u);
    const fs::path file = first["path"].get<std::string>();
    EXPECT_EQ(file.filename(), "CONTEXT.md");
    EXPECT_EQ(file.parent_path().filename(), context);
    EXPECT_TRUE(file.string().starts_with(dir_.path().string())) << "inside the test's own folders";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "last_sync: " + first["lastSync"].get<std::string>() + "\n\n# Work\n\nNothing yet.\n");

    auto again = Json::parse(call(*agent_, "agent_ask_for_chat", chat_args("again"))["ok"].get<std::string>());
    EXPECT_EQ(again["status"], "unchanged");
    EXPECT_EQ(again["lastSync"], first["lastSync"]);
    EXPECT_EQ(summaries, 1u);
    std::ifstream reread(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reread)), {}), bytes);
}

// The summary reads the context's notes and apps out of the program's database as their records.
TEST_F(AgentLoopback, ContextSummaryReadsTheNotesAndAppsOfTheDatabase) {
    const std::string context = "00000000-0000-4000-8000-0000000000d4";
    const std::string note = "00000000-0000-4000-8000-0000000000f4";
    const std::string app = "00000000-0000-4000-8000-0000000000e4";
    activate_context(context, "Harbour");
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, 'Spring tides')",
        {note, context});
    sql("INSERT INTO canvas_app (id, context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2::uuid, 'Tides', 0, 0, "
        "'https://tides.test/')",
        {app, context});
    std::mutex mutex;
    std::optional<Json> summary_request;
    server_.set_handler([&](const HttpServer::Received& received) {
        std::lock_guard lock(mutex);
        const Json body = Json::parse(received.body);
        const auto& messages = body["messages"];
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        if (messages[0]["content"].get<std::string>().starts_with("You maintain a concise Markdown overview")) {
            summary_request = Json::parse(messages.back()["content"].get<std::string>());
            reply.body = sse({{"content", "# Harbour"}});
        } else if (messages.back()["role"] == "tool") {
            reply.body = sse({{"content", messages.back()["content"]}});
        } else {
            reply.body = call_tool("sync_context_summary");
        }
        return reply;
    });
    auto answer = call(*agent_, "agent_ask_for_chat", chat_args("summarise"));
    auto result = Json::parse(answer["ok"].get<std::string>());
    EXPECT_EQ(result["status"], "created") << result.dump();
    EXPECT_EQ(result["processed"]["notes"], 1) << result.dump();
    ASSERT_EQ(result["skippedApps"].size(), 1u) << "the app has no open tab: " << result.dump();
    EXPECT_EQ(result["skippedApps"][0]["id"], app);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(summary_request);
    const std::string changed = (*summary_request)["changedEntities"];
    EXPECT_NE(changed.find(R"("content":"Spring tides","deleted":false,"id":")" + note + "\""), std::string::npos) << changed;
}

TEST_F(AgentLoopback, FileToolsStayInTheContextAndAskTheUser) {
    const fs::path folder = active_context_folder("00000000-0000-4000-8000-0000000000d2", "Files");
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "TOP SECRET";
    fs::create_directory_symlink(outside, folder / "link");
    const std::string secret = (outside / "secret.txt").string();

    auto tool_call = [](const std::string& name, const Json& arguments) {
        return ScriptedCall{name, arguments.is_string() ? arguments.get<std::string>() : arguments.dump()};
    };
    const std::vector<std::vector<ScriptedCall>> script = {
        {tool_call("fs_write_file", {{"path", "notes/plan.md"}, {"content", "h\u00e9llo"}}),
         tool_call("fs_write_file", {{"path", "link/new/evil.txt"}, {"content", "x"}}),
         tool_call("fs_write_file", {{"path", "../outside.txt"}, {"content", "x"}}),
         tool_call("fs_move_file", {{"sourcePath", "link/secret.txt"}, {"destinationPath", "moved.txt"}}),
         tool_call("fs_write_file", Json(""))},
        {tool_call("fs_copy_file", {{"sourcePath", secret}, {"destinationPath", "copy.txt"}})},
        {tool_call("fs_read_file", {{"path", secret}})},
        {tool_call("fs_delete_file", {{"path", "notes/plan.md"}})},
    };
    // The agent window asks; the main window answers each request: copy refused, the rest approved.
    auto turn = run_tool_turn(script, [](const Json& request) { return request["operation"] != "copy"; });
    const Json& answer = turn.answer;
    const auto& asked = turn.asked;
    const auto& bodies = turn.bodies;
    const auto& seen = turn.events;
    EXPECT_EQ(answer["ok"], "read it") << answer.dump();

    ASSERT_EQ(asked.size(), 3u) << "copy, read and delete are asked; nothing else";
    EXPECT_EQ(asked[0]["operation"], "copy");
    EXPECT_EQ(asked[0]["path"], secret);
    EXPECT_TRUE(asked[0]["contextRelativePath"].is_null());
    EXPECT_TRUE(asked[0]["reason"].is_string());
    EXPECT_EQ(asked[0]["sourceChatId"], kChat);
    EXPECT_EQ(asked[1]["operation"], "read");
    EXPECT_EQ(asked[2]["operation"], "delete");
    EXPECT_EQ(asked[2]["contextRelativePath"], "notes/plan.md");

    std::vector<std::string> results;
    const Json& last_tool_turn = bodies.at(bodies.size() - 2);
    for (const auto& message : last_tool_turn["messages"])
        if (message["role"] == "tool") results.push_back(message["content"]);
    ASSERT_EQ(results.size(), 8u) << last_tool_turn.dump();
    const std::string plan = (fs::canonical(folder) / "notes" / "plan.md").string();
    EXPECT_EQ(results[0], Json({{"bytesWritten", 6}, {"path", plan}}).dump());
    EXPECT_EQ(results[1], "Toolset error: ToolCallError: ToolCallError: " + (fs::canonical(outside) / "new").string() +
                              " resolves outside the active context");
    EXPECT_FALSE(fs::exists(outside / "new")) << "no folder made outside";
    EXPECT_TRUE(results[2].starts_with("Toolset error: ToolCallError: ToolCallError: ")) << results[2];
    EXPECT_FALSE(fs::exists(dir_.path() / "xdg" / "com.merivane.merivane" / "outside.txt"));
    EXPECT_TRUE(results[3].ends_with("is outside the active context. Copy it into the context first with fs_copy_file, then retry."))
        << results[3];
    EXPECT_TRUE(results[4].starts_with("Toolset error: ToolCallError: JsonError: ")) << results[4];
    EXPECT_EQ(results[5], "Toolset error: ToolCallError: ToolCallError: User rejected filesystem access: " + secret);
    EXPECT_FALSE(fs::exists(folder / "copy.txt"));
    EXPECT_TRUE(results[7].starts_with(R"({"deleted":true)")) << results[7];
    EXPECT_FALSE(fs::exists(folder / "notes" / "plan.md"));

    // The approved outside read is sent again with the file attached.
    const Json& reask = bodies.back();
    EXPECT_FALSE(reask.contains("tools"));
    EXPECT_NE(reask.dump().find(Json("Attached file: secret.txt\n\nTOP SECRET").dump()), std::string::npos) << reask.dump();

    // Decoded calls report "started" and "finished" with the chat's id; the undecodable one reports nothing.
    std::size_t started = 0, finished = 0;
    for (const auto& event : seen)
        if (event["event"] == "agent-tool-progress-event") {
            EXPECT_EQ(event["payload"]["chatId"], kChat);
            (event["payload"]["status"] == "started" ? started : finished)++;
        }
    EXPECT_EQ(started, 7u);
    EXPECT_EQ(finished, 7u);
}

// Arguments and paths as a hostile model sends them: each is refused before any work, nothing is
// made or written, and the program's private folders are never offered for approval.
TEST_F(AgentLoopback, HostileToolArgumentsAndPrivateFoldersAreRefused) {
    const fs::path folder = active_context_folder("00000000-0000-4000-8000-0000000000d4", "Hostile");
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, folder / "link");
    std::ofstream(folder / "a") << "NOT THIS FILE";
    // The program's own folders: browser profiles, database and logs below the data root, and the
    // logs' fallback below the local data folder.
    const std::vector<fs::path> private_files = {dir_.path() / "data" / "User Data" / "Default" / "Cookies",
                                                 dir_.path() / "data" / "db" / "PG_VERSION",
                                                 dir_.path() / "data" / "logs" / "merivane.log",
                                                 dir_.path() / "xdg" / "com.merivane.merivane" / "logs" / "merivane.log"};
    for (const auto& file : private_files) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "PRIVATE BYTES";
    }
    std::vector<ScriptedCall> calls = {
        {"fs_write_file", R"({"path":"a.txt","content":"x","path":"b.txt"})"},
        {"fs_write_file", R"({"path":"a\u0000b","content":"x"})"},
        {"fs_read_file", R"({"path":"a\u0000b"})"},
        {"fs_write_file", R"({"path":"link/new/evil.txt","content":"x"})"},
    };
    for (const auto& file : private_files) calls.push_back({"fs_read_file", Json{{"path", file.string()}}.dump()});
    auto turn = run_tool_turn({calls}, [](const Json&) { return true; });
    EXPECT_EQ(turn.answer["ok"], "done") << turn.answer.dump();
    EXPECT_TRUE(turn.asked.empty()) << turn.asked.size() << " approval request(s)";

    const auto results = tool_results(turn);
    ASSERT_EQ(results.size(), calls.size());
    const std::string refused = "Toolset error: ToolCallError: ToolCallError: ";
    EXPECT_EQ(results[0], "Toolset error: ToolCallError: JsonError: duplicate field `path` at line 1 column 36");
    EXPECT_EQ(results[1], refused + "Failed to resolve filesystem path a" + std::string(1, '\0') + "b: file name contained an unexpected NUL byte");
    EXPECT_EQ(results[2], results[1]);
    EXPECT_EQ(results[3], refused + (fs::canonical(outside) / "new").string() + " resolves outside the active context");
    for (std::size_t i = 0; i < private_files.size(); ++i)
        EXPECT_EQ(results[4 + i], refused + fs::canonical(private_files[i]).string() + " is not available to the agent");

    for (const char* name : {"a.txt", "b.txt"}) EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(outside / "new")) << "nothing made outside";
    EXPECT_EQ(turn.bodies.size(), 2u) << "nothing attached, so no re-ask";
    for (const auto& body : turn.bodies) {
        EXPECT_EQ(body.dump().find("PRIVATE BYTES"), std::string::npos);
        EXPECT_EQ(body.dump().find("NOT THIS FILE"), std::string::npos);
    }
    // The call with the repeated key never ran: the other calls reported, it did not.
    std::size_t started = 0;
    for (const auto& event : turn.events)
        if (event["event"] == "agent-tool-progress-event" && event["payload"]["status"] == "started") ++started;
    EXPECT_EQ(started, calls.size() - 1);
}

// An approved search above the private folders finds what lies beside them and nothing in them.
TEST_F(AgentLoopback, SearchAboveThePrivateFoldersListsNoneOfThem) {
    active_context_folder("00000000-0000-4000-8000-0000000000d6", "Search");
    const fs::path data = dir_.path() / "data";
    for (const auto& file : {data / "User Data" / "Default" / "Login Data", data / "db" / "postgresql.conf", data / "logs" / "merivane.log",
                             data / "notes" / "plain.txt"}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "needle in here";
    }
    auto turn = run_tool_turn({{{"fs_search_files", Json{{"query", "needle"}, {"rootPath", data.string()}}.dump()}}},
                              [](const Json& request) { return request["operation"] == "search"; });
    EXPECT_EQ(turn.answer["ok"], "done") << turn.answer.dump();
    ASSERT_EQ(turn.asked.size(), 1u);
    auto results = tool_results(turn);
    ASSERT_EQ(results.size(), 1u);
    auto found = Json::parse(results[0]);
    std::vector<std::string> paths;
    for (const auto& hit : found["results"]) paths.push_back(hit["path"]);
    EXPECT_EQ(paths, std::vector<std::string>{(fs::canonical(data) / "notes" / "plain.txt").string()}) << results[0];
}

// Hard links of private files inside the active context are those files: fs_read_file and
// fs_copy_file refuse them once open, and a search lists none of them, whether the link's name
// says so or not. A plain file of two names is read and found as before, nothing private reaches
// the model, and the next call answers.
TEST_F(AgentLoopback, HardLinksToPrivateFilesAreRefusedByTheFileTools) {
    const fs::path folder = active_context_folder("00000000-0000-4000-8000-0000000000d7", "Links");
    const fs::path key = store_->key_file();
    ASSERT_TRUE(fs::is_regular_file(key)) << "the store keeps its key once a secret is stored";
    const std::vector<fs::path> private_files = {dir_.path() / "data" / "logs" / "merivane.log",
                                                 dir_.path() / "data" / "User Data" / "Default" / "Cookies",
                                                 dir_.path() / "xdg" / "com.merivane.merivane" / "logs" / "merivane.log"};
    for (const auto& file : private_files) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "PRIVATE needle";
    }
    const std::vector<std::pair<std::string, fs::path>> links = {
        {"key.bin", key}, {"log.txt", private_files[0]}, {"notes/cookies.txt", private_files[1]}, {"fallback.txt", private_files[2]}};
    fs::create_directories(folder / "notes");
    for (const auto& [name, target] : links) fs::create_hard_link(target, folder / name);
    std::ofstream(folder / "plain.txt") << "plain needle";
    fs::create_hard_link(folder / "plain.txt", folder / "notes" / "plain-again.txt");

    std::vector<ScriptedCall> calls;
    for (const auto& link : links) calls.push_back({"fs_read_file", Json{{"path", link.first}}.dump()});
    calls.push_back({"fs_copy_file", Json{{"sourcePath", "log.txt"}, {"destinationPath", "copy.txt"}}.dump()});
    calls.push_back({"fs_search_files", Json{{"query", "needle"}}.dump()});
    auto turn = run_tool_turn({calls, {{"fs_read_file", Json{{"path", "notes/plain-again.txt"}}.dump()}}},
                              [](const Json&) { return true; });
    EXPECT_EQ(turn.answer["ok"], "read it") << turn.answer.dump();
    EXPECT_TRUE(turn.asked.empty()) << "all inside the context";

    const fs::path canonical = fs::canonical(folder);
    ASSERT_GE(turn.bodies.size(), 3u);
    std::vector<std::string> first;
    for (const auto& message : turn.bodies[1]["messages"])
        if (message["role"] == "tool") first.push_back(message["content"]);
    ASSERT_EQ(first.size(), calls.size()) << turn.bodies[1].dump();
    const std::string refused = "Toolset error: ToolCallError: ToolCallError: ";
    for (std::size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(first[i], refused + (canonical / links[i].first).string() + " is not available to the agent");
    EXPECT_EQ(first[links.size()], refused + (canonical / "log.txt").string() + " is not available to the agent");
    EXPECT_FALSE(fs::exists(folder / "copy.txt"));
    auto found = Json::parse(first[links.size() + 1]);
    std::vector<std::string> paths;
    for (const auto& hit : found["results"]) paths.push_back(hit["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{(canonical / "notes" / "plain-again.txt").string(), (canonical / "plain.txt").string()}))
        << first[links.size() + 1];

    const Json& reask = turn.bodies.back();
    EXPECT_FALSE(reask.contains("tools"));
    EXPECT_NE(reask.dump().find(Json("Attached file: plain-again.txt\n\nplain needle").dump()), std::string::npos) << reask.dump();
    for (const auto& body : turn.bodies) EXPECT_EQ(body.dump().find("PRIVATE"), std::string::npos) << body.dump();

    auto next = run_tool_turn({}, [](const Json&) { return true; });
    EXPECT_EQ(next.answer["ok"], "done") << next.answer.dump();
}

// A file approved for reading is opened once, when approved, and the re-ask carries the bytes
// of that opening: a link swapped in during the approval fails the open, one swapped in after
// it changes nothing.
TEST_F(AgentLoopback, ApprovedOutsideFileIsAttachedAsOpenedOnce) {
    active_context_folder("00000000-0000-4000-8000-0000000000d5", "Swap");
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    const fs::path secret = outside / "secret.txt";
    const fs::path root_only = outside / "root-only.txt";
    std::ofstream(root_only) << "ROOT ONLY";
    fs::permissions(root_only, fs::perms::owner_read | fs::perms::owner_write);
    auto swap_for_link = [&] {
        fs::remove(secret);
        fs::create_symlink(root_only, secret);
    };
    auto never_root_only = [](const std::vector<Json>& bodies) {
        for (const auto& body : bodies) EXPECT_EQ(body.dump().find("ROOT ONLY"), std::string::npos) << body.dump();
    };
    const std::vector<std::vector<ScriptedCall>> read_secret = {{{"fs_read_file", Json{{"path", secret.string()}}.dump()}}};

    // Swapped while the user is asked: the open refuses the link.
    std::ofstream(secret) << "TOP SECRET";
    auto during = run_tool_turn(read_secret, [&](const Json& request) {
        EXPECT_EQ(request["path"], secret.string());
        swap_for_link();
        return true;
    });
    EXPECT_EQ(during.answer["ok"], "done") << during.answer.dump();
    ASSERT_EQ(during.asked.size(), 1u);
    auto refused = tool_results(during);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with("Toolset error: ToolCallError: ToolCallError: ")) << refused[0];
    never_root_only(during.bodies);

    // Swapped once approved, before the re-ask: the bytes of the opening are attached.
    fs::remove(secret);
    std::ofstream(secret) << "TOP SECRET";
    auto after = run_tool_turn(read_secret, [](const Json&) { return true; }, [&](const Json& body) {
        if (body.contains("tools") && body["messages"].back()["role"] == "tool" && !fs::is_symlink(secret)) swap_for_link();
    });
    EXPECT_EQ(after.answer["ok"], "read it") << after.answer.dump();
    ASSERT_TRUE(fs::is_symlink(secret)) << "swapped before the re-ask";
    EXPECT_FALSE(after.bodies.back().contains("tools"));
    EXPECT_NE(after.bodies.back().dump().find(Json("Attached file: secret.txt\n\nTOP SECRET").dump()), std::string::npos)
        << after.bodies.back().dump();
    never_root_only(after.bodies);
}

// The page-reading tool through the browser's tabs in Debian's Chromium: an app of the active
// context without a tab of its own is read in a hidden reading tab of its profile, which is
// closed once read.
TEST_F(AgentLoopback, CanvasPageIsReadInAHiddenChromiumTab) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    std::string article = "<!doctype html><html><head><title>Tide tables</title></head><body><article><h1>Tide tables</h1>";
    for (int i = 0; i < 12; ++i)
        article += "<p>The harbour keeps its tide tables by the quay, and every paragraph here explains, at some length and with "
                   "commas, how the spring tides rise higher than the neap tides through the long year.</p>";
    article += "</article></body></html>";
    HttpServer pages([article](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        reply.body = article;
        return reply;
    }, HttpServer::Serving::thread_per_connection);
    if (::geteuid() == 0) fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
    // A browser starting beside other cases on two cores may take longer than the tool's usual
    // five seconds for the hidden tab's first page; the wait ends at the load all the same.
    runtime_->read_tab_load_wait = std::chrono::seconds(20);
    // The browser area's start: its engine, with the profiles in this test's folder.
    start_area("browser");
    engine_started_ = true;
    ASSERT_TRUE(browser_->tab_service()) << "the engine did not start";

    const std::string context = "00000000-0000-4000-8000-0000000000d3";
    const std::string app = "00000000-0000-4000-8000-0000000000e3";
    const std::string url = pages.base_url() + "/tides";
    activate_context(context, "Sea");
    sql("INSERT INTO canvas_app (id, context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2::uuid, 'Tides', 0, 0, $3)",
        {app, context, url});

    std::mutex mutex;
    std::optional<Json> tool_result;
    server_.set_handler([&](const HttpServer::Received& received) {
        std::lock_guard lock(mutex);
        const Json body = Json::parse(received.body);
        const auto& messages = body["messages"];
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        if (!body.contains("tools")) {
            reply.body = sse({{"content", "read with the page attached"}});
        } else if (messages.back()["role"] == "tool") {
            tool_result = Json::parse(messages.back()["content"].get<std::string>());
            reply.body = sse({{"content", "read"}});
        } else {
            reply.body = call_tool("read_canvas_page_content");
        }
        return reply;
    });
    auto answer = call(*agent_, "agent_ask_for_chat", chat_args("what do the tides do?"));
    EXPECT_EQ(answer["ok"], "read with the page attached") << answer.dump();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(tool_result) << answer.dump();
    EXPECT_EQ((*tool_result)["status"], "ok") << tool_result->dump();
    ASSERT_EQ((*tool_result)["tabs"].size(), 1u) << tool_result->dump();
    const auto& tab = (*tool_result)["tabs"][0];
    EXPECT_EQ(tab["app_id"], app);
    EXPECT_EQ(tab["status"], "ok") << tab.dump();
    EXPECT_EQ(tab["final_url"], url);
    EXPECT_EQ(tab["artifact"], app + ".html");
    EXPECT_GE(pages.received().size(), 1u) << "Chromium loaded the page";
    EXPECT_TRUE(log_.contains("[log_load_outcome] tab agent-read:")) << "a reading tab was opened";
    EXPECT_FALSE(fs::is_empty(dir_.path() / "User Data")) << "the profile lives in this test's folder";
    // Closed once read: no reading tab is left that is not closing (the rest of the close runs on the
    // program's main thread, which this in-process application does not register).
    EXPECT_TRUE(browser_->tab_service()->select_tabs([](const browser::TabEntry& e) { return e.agent_read; }).empty());
}

} // namespace loopback_cases
} // namespace merivane::agent
