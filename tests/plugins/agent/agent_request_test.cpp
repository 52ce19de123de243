// One agent request with a scripted model and a test tool that collects documents: the single
// request, the re-ask with the merged documents, its failure prefix, and the session folder.
#include <mutex>

#include <gtest/gtest.h>

#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/runtime/agent_request.hpp"
#include "plugins/agent/runtime/agent_runtime.hpp"
#include "plugins/agent/runtime/prompts.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent {
namespace {

using merivane::testing::HttpServer;
namespace fs = std::filesystem;

// Wraps one delta as a complete event stream: a single chunk, the blank line that ends the event,
// and the [DONE] marker.
HttpServer::Reply stream_of(const Json& delta) {
    HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\ndata: [DONE]\n\n";
    return reply;
}
HttpServer::Reply text_reply(const std::string& text) { return stream_of({{"content", text}}); }
// The model asks for one tool, with an empty JSON object as its arguments. The whole call arrives
// in a single chunk, so nothing has to be joined.
HttpServer::Reply tool_reply(const std::string& name) {
    return stream_of({{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}});
}

// Calls run_agent_request directly, with no application or command around it. A test sets the
// server's handler to play the model, optionally sets services.tools, and then reads the answer
// and the requests the server received. With no tools set, services stands for an install that has
// none.
class AgentRequestTest : public ::testing::Test {
protected:
    AgentRequestTest() {
        auto built = llm::LlmClient::build(server.base_url() + "/v1", llm::SecretText("key"));
        // The client needs the server's address, so it is an optional that is filled here once the
        // server exists.
        client.emplace(std::move(*built));
        services.local_data_folder = [this]() -> Result<fs::path> { return dir.path(); };
    }
    AgentRequestInput input(std::string prompt, std::vector<fs::path> attachments = {}) {
        // The request borrows the client by pointer, so the input must not outlive the fixture.
        // The error code is the one a failing request is expected to carry.
        return AgentRequestInput{.client = &*client,
                                 .model = "m",
                                 .app = framework::AppHandle(nullptr),
                                 .source_chat_id = "chat",
                                 .prompt = std::move(prompt),
                                 .history = std::vector<Json>{{{"role", "assistant"}, {"content", "earlier"}}},
                                 .attachments = std::move(attachments),
                                 .error_code = 4614};
    }
    // A tool that queues these documents, and saves one article in the session folder.
    void collecting(std::vector<fs::path> documents) {
        // The factory receives the request's own setup. Documents and setup are copied into the
        // tool body because it runs later, after the factory has returned.
        services.tools = [this, documents](const AgentToolSetup& setup) {
            return std::vector<llm::Tool>{llm::Tool{
                .name = "collect",
                .call = llm::json_tool_body([this, documents, setup](const Json&) -> Result<std::string> {
                    // A document queued twice must load without an error each time, since
                    // duplicates are dropped later, when the lists are merged.
                    for (const auto& d : documents) EXPECT_TRUE(load_agent_document(setup.context, d));
                    // The id becomes the file name, so this article shows up as app-1.html.
                    auto saved = save_article(setup.session_dir->path(), "app-1", "Page", "<p>article</p>");
                    if (!saved) return fail(saved.error());
                    // Remembered so that a test can check after the request that the folder is
                    // gone.
                    session_folder = saved->parent_path();
                    return *attach_document(setup.context, *saved);
                })}};
        };
    }

    testing::AgentTempDir dir;
    HttpServer server;
    std::optional<llm::LlmClient> client;
    AgentRequestServices services;
    fs::path session_folder;
};

// Missing tools are logged once per runtime: a second runtime (another application's) logs again.
TEST_F(AgentRequestTest, MissingToolsAreLoggedOncePerRuntime) {
    constexpr std::string_view kMissing = "agent tools are not available in this build";
    server.set_handler([](const HttpServer::Received&) { return text_reply("only"); });
    AgentRuntime first;
    AgentRuntime second;
    // The marker comes from the runtime and not from the request, which is why the second request
    // below stays silent.
    services.missing_tools_logged = first.missing_tools_logged;
    {
        merivane::testing::LogCapture log;
        ASSERT_TRUE(run_agent_request(services, input("q")));
        EXPECT_TRUE(log.contains(kMissing));
    }
    {
        merivane::testing::LogCapture log;
        ASSERT_TRUE(run_agent_request(services, input("q")));
        EXPECT_FALSE(log.contains(kMissing)) << "once per runtime";
    }
    // Only the marker changes hands here; the services are otherwise the same, so the new log line
    // is due to the other runtime.
    services.missing_tools_logged = second.missing_tools_logged;
    merivane::testing::LogCapture log;
    ASSERT_TRUE(run_agent_request(services, input("q")));
    EXPECT_TRUE(log.contains(kMissing)) << "the other runtime logs its own";
}

TEST_F(AgentRequestTest, NoDocumentMeansOneRequest) {
    server.set_handler([](const HttpServer::Received&) { return text_reply("only"); });
    auto answer = run_agent_request(services, input("q"));
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "only");
    EXPECT_EQ(server.request_count(), 1u);
    // The tool mode prompt is used although no tools are offered.
    EXPECT_EQ(Json::parse(server.received()[0].body)["messages"][0]["content"], std::string(TOOL_MODE_SYSTEM_PROMPT));
}

// A request whose tools write nothing leaves no folder and logs nothing about one, however many
// tools it calls.
TEST_F(AgentRequestTest, ToolsThatWriteNothingLeaveNoFolderAndNoWarning) {
    int calls = 0;
    services.tools = [&](const AgentToolSetup&) {
        return std::vector<llm::Tool>{llm::Tool{.name = "collect", .call = llm::json_tool_body([&](const Json&) -> Result<std::string> {
                                                    ++calls;
                                                    return std::string("nothing");
                                                })}};
    };
    server.set_handler([](const HttpServer::Received& request) {
        // The handler keeps no state. A last message with the role "tool" means the result has
        // come back, so the model answers; otherwise it asks for the tool.
        return Json::parse(request.body)["messages"].back()["role"] == "tool" ? text_reply("answered") : tool_reply("collect");
    });
    merivane::testing::LogCapture log;
    auto answer = run_agent_request(services, input("q"));
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "answered");
    // Proves that the tool really ran, without which the missing folder below would say nothing.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "agent"));
    EXPECT_FALSE(log.contains("[remove_session_dir]"));
    EXPECT_FALSE(log.contains("[artifacts_dir]"));
}

TEST_F(AgentRequestTest, CollectedDocumentsAreMergedOnceAndReasked) {
    auto user = dir.text("u.txt", "user file");
    auto extra = dir.text("c.txt", "collected");
    // The user's own file and a repeated one are among the collected documents. With the article,
    // four are queued, but only c.txt and app-1.html are new.
    collecting({extra, user, extra});
    server.set_handler([](const HttpServer::Received& request) {
        const Json body = Json::parse(request.body);
        // A body without "tools" is how the handler recognises the re-ask.
        if (!body.contains("tools")) return text_reply("second");
        return body["messages"].back()["role"] == "tool" ? text_reply("first") : tool_reply("collect");
    });
    merivane::testing::LogCapture log;
    auto answer = run_agent_request(services, input("what is in them?", {user}));
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "second");
    // The tool call, the answer after its result, and the re-ask with the documents. The answer
    // "first" is replaced by "second".
    ASSERT_EQ(server.request_count(), 3u);
    // Three after merging: the user's u.txt comes first, then c.txt once, then the article.
    EXPECT_TRUE(log.contains("[ask_for_agent] 3 document(s) attached, re-asking with them: [\"u.txt\", \"c.txt\", \"app-1.html\"]"));

    const Json reask = Json::parse(server.received()[2].body);
    EXPECT_FALSE(reask.contains("tools"));
    const Json& messages = reask["messages"];
    ASSERT_EQ(messages.size(), 3u) << "system, the history as sent, the document message";
    EXPECT_EQ(messages[0]["content"], std::string(ATTACHMENT_MODE_SYSTEM_PROMPT));
    EXPECT_EQ(messages[1], (Json{{"role", "assistant"}, {"content", "earlier"}}));
    const Json& parts = messages[2]["content"];
    // The question and one part for each of the three documents.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["text"], "what is in them?");
    EXPECT_EQ(parts[1]["text"], "Attached file: u.txt\n\nuser file");
    EXPECT_EQ(parts[2]["text"], "Attached file: c.txt\n\ncollected");
    EXPECT_NE(parts[3]["text"].get<std::string>().find("<title>Page</title>"), std::string::npos);
    ASSERT_FALSE(session_folder.empty());
    EXPECT_FALSE(fs::exists(session_folder)) << "the session folder goes with the request";
}

TEST_F(AgentRequestTest, FailingReaskFailsTheWholeRequest) {
    // The list is empty, but the tool still saves and attaches its article, so there is a document
    // to re-ask with.
    collecting({});
    server.set_handler([](const HttpServer::Received& request) {
        const Json body = Json::parse(request.body);
        if (!body.contains("tools")) return HttpServer::Reply{.status = 502, .body = "bad gateway"};
        return body["messages"].back()["role"] == "tool" ? text_reply("first") : tool_reply("collect");
    });
    auto answer = run_agent_request(services, input("q"));
    ASSERT_FALSE(answer);
    // The answer "first" is not used as a fallback. The code is the one given in the input, and
    // the prefix names the document request to tell it from a failure of the first one.
    EXPECT_EQ(types::record_of(answer.error()), (types::Error{4614, "OpenAI document request failed: status 502: bad gateway"}));
}

TEST_F(AgentRequestTest, CollectedDocumentsBeyondTheLimitDoNotFailAnAnsweredRequest) {
    std::vector<fs::path> user;
    // Ten files are exactly the maximum, so the first request is accepted and anything collected
    // afterwards is too much.
    for (int i = 0; i < 10; ++i) user.push_back(dir.text("u" + std::to_string(i) + ".txt", "u"));
    collecting({dir.text("extra.txt", "x")});
    server.set_handler([](const HttpServer::Received& request) {
        const Json body = Json::parse(request.body);
        if (!body.contains("tools")) return text_reply("from the documents");
        return body["messages"].back()["role"] == "tool" ? text_reply("first") : tool_reply("collect");
    });
    auto answer = run_agent_request(services, input("q", user));
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "from the documents");
    const Json parts = Json::parse(server.received().back().body)["messages"].back()["content"];
    // One text part for the question plus ten files make eleven.
    ASSERT_EQ(parts.size(), 11u) << "the user's ten files";
    // Ten files, extra.txt and the article make 12. The surplus is left out and named in the
    // question's text, so the model learns what it was not given.
    EXPECT_EQ(parts[0]["text"], "q\n\n[The following attachments could not be processed and were skipped:\n"
                                "- extra.txt: Too many attachments: 12 (maximum 10)\n"
                                "- app-1.html: Too many attachments: 12 (maximum 10)]");
}

TEST_F(AgentRequestTest, AttachmentRulesStillFailTheFirstRequest) {
    server.set_handler([](const HttpServer::Received&) { return text_reply("unused"); });
    std::vector<fs::path> eleven;
    // One file over the limit of ten. Unlike collected documents, the user's own attachments are
    // not trimmed: the request fails.
    for (int i = 0; i < 11; ++i) eleven.push_back(dir.text("f" + std::to_string(i), "x"));
    auto answer = run_agent_request(services, input("q", eleven));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), 4625);
    // The limit is checked before anything is sent to the model.
    EXPECT_EQ(server.request_count(), 0u);
}

} // namespace
} // namespace merivane::agent
