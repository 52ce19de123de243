// The agent's commands as the pages call them, with the scripted model service, a database
// port answering the provider rows and an in-memory secret store.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/agent_state.hpp"
#include "plugins/agent/fake_db_registration.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "plugins/agent/runtime/agent_commands.hpp"
#include "plugins/agent/runtime/file_picker.hpp"
#include "plugins/agent/runtime/prompts.hpp"
#include "types/db/row_records.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::agent {
namespace {

using merivane::testing::HttpServer;
namespace fs = std::filesystem;

// The stored key in plain text. Tests search the log and the files under the data folder for it,
// so it has to be a text that could not turn up there by chance.
constexpr const char* kKey = "sk-live-very-secret-4242";
const std::string kAgent = "00000000-0000-4000-8000-000000000001";
// This agent has a provider row, but its model and key reference are null, which separates "no key
// stored" from "no such agent".
const std::string kNoKeyAgent = "00000000-0000-4000-8000-000000000002";
const std::string kChat = "00000000-0000-4000-8000-0000000000c1";

// Looks just at the length and the first two dashes, which is enough to tell the ids used here
// from a value like "x". The database port uses it to decide between a syntax error and an empty
// result.
bool uuid_form(const std::string& s) { return s.size() == 36 && s[8] == '-' && s[13] == '-'; }

// Runs the agent's commands in a CommandApp with two windows, "main" and "agent". A call goes
// through the registered command to the ports built in start(), and from there to the fake
// database, the one stored key, the temporary folder or the local HTTP server. Tests keep shared
// pointers to the same runtime, registry, database and dialog that the application manages, so
// they can script them beforehand and inspect them afterwards. Each test calls start() before its
// first command.
class AgentCommandsTest : public ::testing::Test {
protected:
    // Called from the test body and not from a SetUp, so that a test can first build a runtime
    // from its own environment lookup, for instance one that needs the server's address.
    void start(std::shared_ptr<AgentRuntime> runtime = std::make_shared<AgentRuntime>()) {
        runtime_ = runtime;
        // The endpoint ends in a slash while the tests expect targets such as "/v1/models", so
        // joining the two must not double the slash.
        db_->endpoint = server_.base_url() + "/v1/";
        AgentPorts<FakeDb> ports{
            .readonly_query = [](const framework::AppHandle&, const FakeDb& db, std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
                // The port receives a const database, but the count has to change. The cast is
                // valid because start() works on db_, which was created as a non-const object.
                // Counting comes first, so a query that ends in an error is counted too.
                const_cast<FakeDb&>(db).queries++;
                // The active context query is recognised by its table name. This branch must stay
                // ahead of params.at(0), which throws when a query carries no parameters.
                if (sql.find("app_state") != std::string::npos)
                    return std::vector<Json>{{{"active_context_id", db.active_context}}};
                const std::string id = params.at(0).get<std::string>();
                // A malformed id is a failed query, while a well-formed id nobody knows falls
                // through to the empty list at the end. The commands report these as two different
                // codes, 4615 and 4616.
                if (!uuid_form(id)) return std::unexpected(Error("invalid input syntax for type uuid: \"" + id + "\""));
                if (id == kAgent) return std::vector<Json>{{{"endpoint", db.endpoint}, {"model", "gpt-chat"}, {"api_key_ref", "ref-1"}}};
                if (id == kNoKeyAgent) return std::vector<Json>{{{"endpoint", db.endpoint}, {"model", nullptr}, {"api_key_ref", nullptr}}};
                return std::vector<Json>{};
            },
            .read_secret = [this](const framework::AppHandle&, const std::string& key) -> SecretRead {
                // Any other reference is a successful read that found nothing: an empty optional,
                // not an error.
                if (key != "ref-1") return std::optional<std::vector<std::uint8_t>>();
                const std::string k = kKey;
                return std::optional(std::vector<std::uint8_t>(k.begin(), k.end()));
            },
            .local_data_folder = [this]() -> Result<fs::path> { return dir_.path(); },
            .shutting_down = [this] { return shutting_down_.load(); },
            .pick_files = pick_files_with_system_dialog};
        // The labels matter: tests name one of them as the calling window, and the attachment
        // commands accept or refuse a call by that label.
        app_ = std::make_unique<commands::testing::CommandApp>(
            [&](commands::CommandRegistry& r) {
                // The callback borrows ports, a local of start(), and moves it out. It can
                // therefore do its work once, and not after start() has returned.
                register_commands_over_fake_db(r, std::move(ports));
            },
            std::vector<std::string>{"main", "agent"});
        ASSERT_TRUE(app_->started());
        auto app = app_->handle();
        // The commands find their state through the application, so these have to be managed
        // before the first call.
        app.manage(runtime_);
        app.manage(bridge_);
        app.manage(registry_);
        app.manage(db_);
        app.manage(dialog_);
        app.listen("browser-file-dialog-event", [this](const Json& payload) {
            // Events may arrive on another thread than the test's, so a test takes the same mutex
            // before it reads dialog_events_.
            std::lock_guard lock(mutex_);
            dialog_events_.push_back(payload);
        });
    }
    // The full shape of a command's error. Tests compare the whole object, so an additional field
    // would fail them as well as a wrong code or message.
    Json error(int code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }
    // Answers every later request with a server-sent event stream: one chunk holding the whole
    // text, a blank line to end the event, then the [DONE] marker. The text is captured by value
    // because the handler outlives this call.
    void reply_text(std::string text) {
        server_.set_handler([text](const HttpServer::Received&) {
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/event-stream"}};
            reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
            return reply;
        });
    }

    // Declared first, so it is capturing before the other members exist and is destroyed after
    // them.
    merivane::testing::LogCapture log_;
    testing::AgentTempDir dir_;
    HttpServer server_;
    std::shared_ptr<AgentRuntime> runtime_;
    std::shared_ptr<AgentBridge> bridge_ = std::make_shared<AgentBridge>();
    std::shared_ptr<AgentAttachmentRegistry> registry_ = attachment_registry_new();
    std::shared_ptr<FakeDb> db_ = std::make_shared<FakeDb>();
    // The application's file-open dialog, where the tests play the user.
    std::shared_ptr<platform::shell::FileOpenDialog> dialog_ = std::make_shared<platform::shell::FileOpenDialog>();
    // Atomic because the port reads it while serving a command, possibly on another thread than
    // the test that sets it.
    std::atomic<bool> shutting_down_{false};
    std::mutex mutex_;
    std::vector<Json> dialog_events_;
    // Declared last, so it is destroyed first: the ports and the listener reach dir_,
    // shutting_down_, mutex_ and dialog_events_ through this, and those must outlive the
    // application.
    std::unique_ptr<commands::testing::CommandApp> app_;
};

TEST_F(AgentCommandsTest, ProviderModelsAreListedWithTheStoredKeyAndFiltered) {
    start();
    server_.set_handler([](const HttpServer::Received&) {
        HttpServer::Reply reply;
        Json data = Json::array();
        // "gpt-4o" is the one id that is filtered out. "GPT-5.5" and "gpt-5.5" both stay, each in
        // its own spelling, so the filter ignores case but does not merge ids that differ by case
        // alone.
        for (const char* id : {"GPT-5.5", "gpt-4o", "claude-haiku-4-5-20251001", "gpt-5.5"})
            data.push_back({{"id", id}, {"created", 1}, {"owned_by", "o"}});
        reply.body = Json{{"object", "list"}, {"data", data}}.dump();
        return reply;
    });
    auto listed = app_->call("agent_list_provider_models", {{"agentId", kAgent}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (Json::array({{{"id", "GPT-5.5"}, {"displayName", "GPT-5.5"}},
                                     {{"id", "claude-haiku-4-5-20251001"}, {"displayName", "claude-haiku-4-5-20251001"}},
                                     {{"id", "gpt-5.5"}, {"displayName", "gpt-5.5"}}})));
    auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/v1/models");
    // The header proves the path from the provider row's "ref-1" through the secret store to the
    // request.
    EXPECT_EQ(received[0].headers.at("authorization"), std::string("Bearer ") + kKey);

    // "x" fails uuid_form, so the query itself fails. The test fixes the prefix of the message and
    // leaves the database's own wording open.
    auto bad = app_->call("agent_list_provider_models", {{"agentId", "x"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error()["code"], 4615);
    EXPECT_TRUE(bad.error()["message"].get<std::string>().starts_with("Failed to load agent config: ")) << bad.error();
    // Well-formed but without a row: the query succeeds with no result, which gives 4616 and not
    // 4615.
    const std::string unknown = "00000000-0000-4000-8000-0000000000ff";
    EXPECT_EQ(app_->call("agent_list_provider_models", {{"agentId", unknown}}).error(), error(4616, "Agent " + unknown + " not found"));
    EXPECT_EQ(app_->call("agent_list_provider_models", {{"agentId", kNoKeyAgent}}).error(),
              error(4617, "Agent provider has no stored API key reference"));
    EXPECT_FALSE(log_.contains(kKey));
}

TEST_F(AgentCommandsTest, ChatTurnSendsHistoryAndPromptAsWritten) {
    start();
    reply_text("the answer");
    // Only the exact role "assistant" is kept. "Assistant" with a capital and "system" are both
    // sent as "user", so a history entry cannot reach the model as a system message.
    Json history = Json::array({{{"role", "assistant"}, {"content", "a1"}},
                                {{"role", "Assistant"}, {"content", "a2"}},
                                {{"role", "system"}, {"content", "s"}}});
    auto answer = app_->call("agent_ask_for_chat", {{"agentId", kAgent}, {"chatId", kChat}, {"prompt", " Hi "},
                                                    {"history", history}, {"attachments", Json::array()}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "the answer");
    auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/v1/chat/completions");
    Json body = Json::parse(received[0].body);
    EXPECT_EQ(body["model"], "gpt-chat");
    EXPECT_EQ(body["stream"], true);
    // The order is the system prompt, the history, then the question. The question keeps its outer
    // spaces: trimming serves the blank check, not the text that is sent.
    EXPECT_EQ(body["messages"], (Json::array({{{"role", "system"}, {"content", std::string(TOOL_MODE_SYSTEM_PROMPT)}},
                                              {{"role", "assistant"}, {"content", "a1"}},
                                              {{"role", "user"}, {"content", "a2"}},
                                              {{"role", "user"}, {"content", "s"}},
                                              {{"role", "user"}, {"content", " Hi "}}})));
    EXPECT_EQ(runtime_->active_requests.load(), 0u);
}

TEST_F(AgentCommandsTest, ChatTurnRefusals) {
    start();
    reply_text("unused");
    // Runs one turn with an empty history. The label names the calling window, and attachments are
    // tied to it.
    auto turn = [&](std::string prompt, Json attachments = Json::array(), std::string label = "agent") {
        return app_->call("agent_ask_for_chat", {{"agentId", kAgent}, {"chatId", kChat}, {"prompt", prompt},
                                                 {"history", Json::array()}, {"attachments", attachments}}, label);
    };
    // The no-break space counts as blank, so this prompt is empty although it has four characters.
    EXPECT_EQ(turn("  \u00a0\t").error(), error(4602, "Prompt is empty"));
    EXPECT_EQ(db_->queries.load(), 0) << "an empty prompt fails before the database";
    EXPECT_EQ(turn("q", Json::array({"nope"})).error(), error(4650, "Unknown or expired attachment"));

    auto file = dir_.text("drop.txt", "dropped");
    auto dropped = app_->call("agent_register_attachment_paths", {{"paths", Json::array({file.string()})}}, "main");
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_EQ(dropped->size(), 1u);
    EXPECT_EQ((*dropped)[0]["name"], "drop.txt");
    const std::string id = (*dropped)[0]["id"];
    // The file was registered through "main" but belongs to the agent window, so a turn from
    // "main" may not use it.
    EXPECT_EQ(turn("q", Json::array({id}), "main").error(), error(4651, "Attachment was not selected by this window"));

    shutting_down_ = true;
    // The same attachment from the right window is now refused for the shutdown alone. The flag is
    // cleared again so that the checks below do not fail for this reason.
    EXPECT_EQ(turn("q", Json::array({id})).error(), error(4628, "Application is shutting down"));
    shutting_down_ = false;
    // Every refusal so far came before a request to the model service.
    EXPECT_EQ(server_.request_count(), 0u);

    auto picked = app_->call("agent_pick_attachments", Json::object(), "main");
    EXPECT_EQ(picked.error(), error(4653, "Attachment picker is only available from the agent window"));
    EXPECT_TRUE(dialog_->shown_dialogs().empty()) << "no dialog from the main window";
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(dialog_events_.empty());
    }
    EXPECT_EQ(runtime_->active_requests.load(), 0u);
}

TEST_F(AgentCommandsTest, DroppedFileReachesTheModelFromTheAgentWindow) {
    start();
    reply_text("seen");
    auto file = dir_.text("drop.txt", "dropped content");
    // Of the three paths one is registered. The folder and the relative path are skipped without
    // failing the call, so one bad item does not lose the rest of a drop.
    auto dropped = app_->call("agent_register_attachment_paths",
                              {{"paths", Json::array({file.string(), dir_.path().string(), "relative.txt"})}}, "main");
    ASSERT_TRUE(dropped);
    ASSERT_EQ(dropped->size(), 1u) << "a folder and a relative path are skipped";
    EXPECT_TRUE(log_.contains("[attachments] not a file, skipping: " + dir_.path().string()));
    auto answer = app_->call("agent_ask_for_chat", {{"agentId", kAgent}, {"chatId", kChat}, {"prompt", "what?"},
                                                    {"history", Json::array()}, {"attachments", Json::array({(*dropped)[0]["id"]})}},
                             "agent");
    ASSERT_TRUE(answer) << answer.error();
    Json user = Json::parse(server_.received().back().body)["messages"].back();
    // With an attachment the content is a list of parts, the question first and then one text part
    // per file, headed by its name. Without attachments it is a plain string.
    EXPECT_EQ(user["content"], (Json::array({{{"type", "text"}, {"text", "what?"}},
                                             {{"type", "text"}, {"text", "Attached file: drop.txt\n\ndropped content"}}})));
    // The list is empty, yet the call fails: the window is checked whether or not there is
    // anything to register.
    EXPECT_EQ(app_->call("agent_register_attachment_paths", {{"paths", Json::array()}}, "agent").error(),
              error(4657, "Attachment registration is only available from the main window"));
}

TEST_F(AgentCommandsTest, ProviderFailureIsReportedWithoutTheKey) {
    start();
    server_.set_handler([](const HttpServer::Received& request) {
        HttpServer::Reply reply;
        reply.status = 500;
        // The service echoes the authorization header, the worst case for the error text: unless
        // the key is masked, it would travel to the page and into the log.
        reply.body = "upstream rejected " + request.headers.at("authorization");
        return reply;
    });
    auto answer = app_->call("agent_ask_for_chat", {{"agentId", kAgent}, {"chatId", kChat}, {"prompt", "q"},
                                                    {"history", Json::array()}, {"attachments", Json::array()}}, "agent");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error(4614, "OpenAI request failed: status 500: upstream rejected Bearer ***"));
    EXPECT_FALSE(log_.contains(kKey));
    // The data folder is searched too, because whatever the request left on disk must not hold the
    // key either. Files are read in binary so that their bytes are compared unchanged.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content.find(kKey), std::string::npos) << entry.path();
    }
    EXPECT_EQ(runtime_->active_requests.load(), 0u);
}

TEST_F(AgentCommandsTest, PickFromTheAgentWindowAnnouncesTheDialogAndCancels) {
    start();
    auto picked = app_->call("agent_pick_attachments", Json::object(), "agent");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, Json::array()) << "an unscripted dialog cancels";
    EXPECT_EQ(dialog_->shown_dialogs().size(), 1u);
    std::lock_guard lock(mutex_);
    // The pages are told when the dialog opens and again when it closes, also when the user
    // cancels.
    EXPECT_EQ(dialog_events_, (std::vector<Json>{{{"tabId", "agent-attachments"}, {"open", true}},
                                                 {{"tabId", "agent-attachments"}, {"open", false}}}));
}

TEST_F(AgentCommandsTest, PickedFilesAreRegisteredForTheAgentWindow) {
    start();
    const std::string context = "0a0b0c0d-0000-4000-8000-00000000abcd";
    // The context's folder has to exist under the data folder for the dialog to be expected to
    // start there.
    fs::create_directories(dir_.path() / context);
    db_->active_context = context;
    auto a = dir_.text("a.txt", "a");
    // The link and its target are picked together. Both resolve to a.txt, so they share a name,
    // yet each pick gets its own id.
    fs::create_symlink(a, dir_.path() / "link.txt");
    dialog_->script_pick(std::vector<fs::path>{dir_.path() / "link.txt", a});
    auto picked = app_->call("agent_pick_attachments", Json::object(), "agent");
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(picked->size(), 2u);
    EXPECT_EQ((*picked)[0]["name"], "a.txt") << "named after the canonical path";
    EXPECT_NE((*picked)[0]["id"], (*picked)[1]["id"]);
    ASSERT_EQ(dialog_->shown_dialogs().size(), 1u);
    EXPECT_EQ(dialog_->shown_dialogs()[0].owner_label, "agent");
    EXPECT_TRUE(dialog_->shown_dialogs()[0].multiple);
    EXPECT_EQ(dialog_->shown_dialogs()[0].start_folder, dir_.path() / context);
    // The registry holds the canonical path, so the link's id leads to a.txt. The comparison
    // relies on the temporary folder's path being canonical itself.
    EXPECT_EQ(*registry_->resolve((*picked)[0]["id"], "agent"), a);

    // A context id that is not a UUID never becomes a folder, whatever it points to.
    db_->active_context = "..";
    dialog_->script_pick(std::vector<fs::path>{dir_.path() / "missing.txt"});
    auto missing = app_->call("agent_pick_attachments", Json::object(), "agent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()["code"], 4656);
    // Only the start is compared, since the reason after the colon is the system's text.
    EXPECT_TRUE(missing.error()["message"].get<std::string>().starts_with("Failed to resolve " + (dir_.path() / "missing.txt").string() + ": "));
    ASSERT_EQ(dialog_->shown_dialogs().size(), 2u);
    EXPECT_EQ(dialog_->shown_dialogs()[1].start_folder, std::nullopt);
    std::lock_guard lock(mutex_);
    // Two picks with an open and a close event each make four.
    ASSERT_EQ(dialog_events_.size(), 4u);
    EXPECT_EQ(dialog_events_.back(), (Json{{"tabId", "agent-attachments"}, {"open", false}})) << "closed also after a failure";
}

TEST_F(AgentCommandsTest, DroppedRelativePathsAreRefused) {
    start();
    dir_.text("rel.txt", "r");
    const auto previous = fs::current_path();
    // With the working folder moved here, "rel.txt" would name a real file. Its refusal is
    // therefore due to the path being relative and not to a missing file.
    fs::current_path(dir_.path());
    auto dropped = app_->call("agent_register_attachment_paths", {{"paths", Json::array({"rel.txt", (dir_.path() / "rel.txt").string()})}}, "main");
    // The working folder belongs to the whole process. It is restored before the assertions,
    // because a failing ASSERT returns at once and would leave it changed for the tests that
    // follow.
    fs::current_path(previous);
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_EQ(dropped->size(), 1u);
    EXPECT_EQ(*registry_->resolve((*dropped)[0]["id"], "agent"), dir_.path() / "rel.txt");
    EXPECT_TRUE(log_.contains("[attachments] failed to canonicalize path: rel.txt"));
}

TEST_F(AgentCommandsTest, OneShotAskWithoutAKey) {
    start(agent_openai_settings([](const char*) { return std::optional<std::string>(); }));
    // The prompt is checked before the key: with both missing, the answer is 4602 and not 4601.
    EXPECT_EQ(app_->call("agent_ask", {{"prompt", ""}}).error(), error(4602, "Prompt is empty"));
    EXPECT_EQ(app_->call("agent_ask", {{"prompt", "hi"}}).error(),
              error(4601, "OPENAI_API_KEY is not set. Add it to the environment before starting the app."));
    EXPECT_EQ(runtime_->active_requests.load(), 0u);
}

TEST_F(AgentCommandsTest, OneShotAskUsesTheDefaultClientAndModel) {
    const std::string base = server_.base_url() + "/v1";
    // OPENAI_MODEL stays unset here, so the model expected below is the default one.
    start(agent_openai_settings([&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "OPENAI_API_KEY") return std::string(kKey);
        if (std::string_view(name) == "OPENAI_BASE_URL") return base;
        return std::nullopt;
    }));
    reply_text("pong");
    auto answer = app_->call("agent_ask", {{"prompt", "ping"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong");
    Json body = Json::parse(server_.received().back().body);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    ASSERT_EQ(body["messages"].size(), 2u) << "system prompt and question, no history";
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "ping"}}));
    EXPECT_EQ(server_.received().back().headers.at("authorization"), std::string("Bearer ") + kKey);

    server_.set_handler([](const HttpServer::Received&) { return HttpServer::Reply{.status = 503, .body = "down"}; });
    // The one-shot command reports a provider failure as 4603, where a chat turn uses 4614 with
    // the same message prefix.
    EXPECT_EQ(app_->call("agent_ask", {{"prompt", "ping"}}).error(), error(4603, "OpenAI request failed: status 503: down"));
    EXPECT_EQ(runtime_->active_requests.load(), 0u);
}

TEST(AgentRuntimeSettingsTest, EnvironmentDecidesModelsAndClient) {
    // Builds a runtime from a map in place of the process environment. The map is copied into the
    // lookup, and a name that is not in it counts as unset.
    auto from = [](std::map<std::string, std::string> vars) {
        return agent_openai_settings([vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        });
    };
    auto bare = from({});
    EXPECT_EQ(bare->model, "gpt-4o-mini");
    // Without a key there is no client, but that is no error either: client_error stays empty
    // until building a client has actually failed.
    EXPECT_FALSE(bare->default_client);
    EXPECT_FALSE(bare->embedding);
    EXPECT_FALSE(bare->client_error);

    auto empty_key = from({{"OPENAI_API_KEY", ""}, {"OPENAI_EMBEDDING_MODEL", "text-embedding-3-large"}, {"OPENAI_MODEL", "m"}});
    ASSERT_TRUE(empty_key->default_client) << "an empty key still builds the client";
    EXPECT_EQ(empty_key->default_client->base_url(), "https://api.openai.com/v1");
    EXPECT_EQ(empty_key->model, "m");
    // A known embedding model brings its vector size. An unknown name is still accepted, with 0
    // for the dimensions.
    EXPECT_EQ(empty_key->embedding->dimensions, 3072u);
    EXPECT_EQ(from({{"OPENAI_API_KEY", "k"}, {"OPENAI_EMBEDDING_MODEL", "other"}})->embedding->dimensions, 0u);

    // An address with an unsupported scheme does not stop the runtime from being built. The
    // failure is kept in client_error and the client stays empty.
    auto broken = from({{"OPENAI_API_KEY", "k"}, {"OPENAI_BASE_URL", "ftp://x"}});
    EXPECT_FALSE(broken->default_client);
    ASSERT_TRUE(broken->client_error);
}

TEST(AgentRuntimeSettingsTest, MalformedTextInAVariableCountsAsUnset) {
    // An overlong slash and a lone surrogate: bytes that are not UTF-8 for the wire either.
    for (const std::string& bad : {std::string("m\xC0\xAF"), std::string("m\xED\xA0\x80"), std::string("m\xF5\x80\x80\x80")}) {
        // The third value starts with F5, which would encode 0x140000, above the last Unicode code
        // point 0x10FFFF. One bad sequence discards the whole variable, including the valid "m"
        // before it.
        auto runtime = agent_openai_settings([&bad](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "OPENAI_MODEL") return bad;
            return std::nullopt;
        });
        EXPECT_EQ(runtime->model, "gpt-4o-mini") << ::testing::PrintToString(bad);
    }
}

TEST(AgentPromptTest, BlankAndSupportedModels) {
    EXPECT_TRUE(is_blank_prompt(""));
    // Blank goes beyond ASCII: the ideographic space and the no-break space count as well.
    EXPECT_TRUE(is_blank_prompt(" \t\n\u3000\u00a0"));
    EXPECT_FALSE(is_blank_prompt(" a "));
    // Matching ignores case but not spaces, so "gpt-5.5 " with its trailing space is dropped. A
    // model without a display name gets its id as one, while "Pro" is kept as given.
    const auto offered = types::filter_provider_models(
        {{"GPT-5.5", std::nullopt}, {"gpt-4o", std::nullopt}, {"Gemini-3.1-Pro-Preview", "Pro"}, {"gpt-5.5 ", std::nullopt}});
    EXPECT_EQ(offered, (std::vector<types::AgentProviderModel>{{"GPT-5.5", "GPT-5.5"}, {"Gemini-3.1-Pro-Preview", "Pro"}}));
}

} // namespace
} // namespace merivane::agent
