// The agent over the loopback transport with the program's own registration: provider rows in
// the private database, the key in the credential store under its reference, and the scripted
// model service. Shared by the loopback cases.
#pragma once

#include <fstream>
#include <functional>
#include <mutex>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/command_bodies.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "commands/install.hpp"
#include "framework/test_support.hpp"
#include "plugins/agent/agent_state.hpp"
#include "plugins/agent/runtime/prompts.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/db/db_test_server.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/keychain/secret_store.hpp"
#include "support/env.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/event_registry.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::agent {
namespace loopback_cases {

namespace fs = std::filesystem;
using framework::testing::WsClient;
using merivane::testing::HttpServer;

constexpr const char* kKey = "sk-loopback-key-1234567890";
const std::string kKeyRef = "00000000-0000-4000-8000-0000000000e1";
const std::string kProvider = "00000000-0000-4000-8000-0000000000a1";
const std::string kBareProvider = "00000000-0000-4000-8000-0000000000a2";
const std::string kAgent = "00000000-0000-4000-8000-0000000000b1";
const std::string kBareAgent = "00000000-0000-4000-8000-0000000000b2";
const std::string kChat = "00000000-0000-4000-8000-0000000000c1";

class AgentLoopback : public ::testing::Test {
protected:
    void SetUp() override { start(std::nullopt); }
    void TearDown() override { stop(); }

    void start(std::optional<std::string> default_base) {
        env::set("APP_DATA_DIR", (dir_.path() / "data").string());
        previous_xdg_ = env::get("XDG_DATA_HOME");
        env::set("XDG_DATA_HOME", (dir_.path() / "xdg").string());
        auto registry = std::make_shared<commands::CommandRegistry>();
        commands::Install install(*registry);
        auto browser_area = install.use<browser::BrowserArea>(); // the browser's state, for a case that starts its engine
        ASSERT_TRUE(commands::install_areas(install, app::program_areas()));
        browser_ = browser_area->state;
        installed_ = install.installed();
        framework::Builder builder;
        builder.manage(registry);
        builder.invoke_handler(commands::command_dispatcher(registry));
        // Chromium, when a case starts it, keeps its profiles in the test's folder.
        builder.engine_settings({.root_cache_path = (dir_.path() / "User Data").string()});
        running_ = framework::testing::RunningApp::start(
            std::move(builder), framework::testing::make_context({}, {framework::testing::window_config("main"),
                                                                      framework::testing::window_config("agent")}));
        ASSERT_TRUE(running_);
        auto app = running_->handle();
        merivane::testing::mount_event_registry(app);
        app.manage(std::make_shared<db::EmbeddingDebounceState>());
        store_ = std::make_shared<platform::credentials::CredentialStore>(dir_.path() / "keys", dir_.path() / "config" / "credentials.key");
        app.manage(std::make_shared<keychain::KeychainState>(store_));
        runtime_ = agent_openai_settings([default_base](const char* name) -> std::optional<std::string> {
            if (!default_base) return std::nullopt;
            if (std::string_view(name) == "OPENAI_API_KEY") return std::string(kKey);
            if (std::string_view(name) == "OPENAI_BASE_URL") return *default_base;
            return std::nullopt;
        });
        app.manage(runtime_);
        app.manage(agent_bridge_new());
        app.manage(attachment_registry_new());
        db::DbStateConfig config;
        config.worker.app = app;
        config.worker.start_engine = db::test::shared_server_migrated_host_for; // opened without migrating
        db_ = std::make_shared<db::DbState>(db::db_state_init(std::move(config)));
        app.manage(db_);
        main_ = connect("main");
        agent_ = connect("agent");

        const std::string secret = kKey;
        ASSERT_TRUE(keychain::keychain_store_secret(store_.get(), kKeyRef, std::vector<std::uint8_t>(secret.begin(), secret.end())));
        sql("INSERT INTO llm_provider (id, name, endpoint, api_key_ref) VALUES ($1::uuid, 'P', $2, $3::uuid) ON CONFLICT DO NOTHING",
            {kProvider, server_.base_url() + "/v1/", kKeyRef});
        sql("INSERT INTO llm_provider (id, name, endpoint) VALUES ($1::uuid, 'Bare', $2) ON CONFLICT DO NOTHING",
            {kBareProvider, server_.base_url() + "/v1"});
        sql("INSERT INTO ai_agent (id, provider_id, name, model) VALUES ($1::uuid, $2::uuid, 'A', 'gpt-chat') ON CONFLICT DO NOTHING",
            {kAgent, kProvider});
        sql("INSERT INTO ai_agent (id, provider_id, name) VALUES ($1::uuid, $2::uuid, 'B') ON CONFLICT DO NOTHING",
            {kBareAgent, kBareProvider});
    }
    void stop() {
        if (engine_started_) {
            browser::drain_browsers_for_exit(*browser_, std::chrono::steady_clock::now() + std::chrono::seconds(2));
            browser::end_browser_engine(*browser_);
        }
        if (db_) db::db_state_shutdown(*db_);
        db_.reset();
        main_.reset();
        agent_.reset();
        running_.reset();
        env::unset("APP_DATA_DIR");
        if (previous_xdg_) env::set("XDG_DATA_HOME", *previous_xdg_);
        else env::unset("XDG_DATA_HOME");
    }
    // Runs one area's steps of the start sequence, as the program's start does.
    void start_area(std::string_view area) {
        auto app = running_->handle();
        for (const auto& slot : installed_->slots(commands::Sequence::start)) {
            if (slot.area != area) continue;
            ASSERT_TRUE(slot.step(app)) << area;
        }
    }
    std::unique_ptr<WsClient> connect(const std::string& label) {
        const std::string url = *running_->handle().page_url(label);
        return MUST(WsClient::connect(running_->handle().ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6)));
    }
    // Sends one call from the window's page and reads up to its reply; events are kept.
    Json call(WsClient& page, const std::string& command, const Json& args = Json::object()) {
        const auto id = ++next_id_;
        MUST(page.send(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        for (;;) {
            auto message = MUST(page.read_json(std::chrono::seconds(30)));
            if (message.contains("event")) {
                events_.push_back(std::move(message));
                continue;
            }
            if (message.value("id", 0ull) == id) return message;
        }
    }
    void sql(std::string statement, std::vector<Json> params) {
        auto sender = MUST(db::db_state_worker_sender(*db_));
        MUST(db::db_worker_call<db::Rows>(sender, db::DbWorkerRequestKind::readonly_query, [&](db::DbWorkerSession& s) {
            return s.executor().db_query(statement, params);
        }));
    }
    Json chat_args(const std::string& prompt, Json history = Json::array(), Json attachments = Json::array()) {
        return {{"agentId", kAgent}, {"chatId", kChat}, {"prompt", prompt}, {"history", history}, {"attachments", attachments}};
    }
    void reply_text(const std::string& text) {
        server_.set_handler([text](const HttpServer::Received&) {
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/event-stream"}};
            reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
            return reply;
        });
    }
    static Json err(int code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }
    // A context of the default browser profile, made the active one.
    void activate_context(const std::string& id, const std::string& title) {
        sql("INSERT INTO context (id, title, color, cef_profile_id) SELECT $1::uuid, $2, '#112233', id FROM cef_profile "
            "WHERE is_default AND user_id IS NULL AND deleted = false ON CONFLICT DO NOTHING",
            {id, title});
        sql("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {id});
    }
    // Makes `id` the active context, with its folder made; answers the folder.
    fs::path active_context_folder(const std::string& id, const std::string& title) {
        activate_context(id, title);
        const fs::path folder = dir_.path() / "xdg" / "com.merivane.merivane" / id;
        fs::create_directories(folder);
        return folder;
    }
    // One streamed model answer carrying `delta`.
    static std::string sse(const Json& delta) {
        return "data: " + Json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\ndata: [DONE]\n\n";
    }
    // A streamed answer that calls the tool `name` once, without arguments.
    static std::string call_tool(const std::string& name) {
        return sse({{"tool_calls", {{{"index", 0}, {"id", "call-0"}, {"type", "function"}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}});
    }

    // One tool call of a scripted model answer: the tool's name and its argument text as sent.
    using ScriptedCall = std::pair<std::string, std::string>;
    struct ToolTurn {
        Json answer;
        std::vector<Json> asked;  // the approval requests, in order
        std::vector<Json> bodies; // the model requests, in order
        std::vector<Json> events;
    };
    // One chat turn in which the model asks for the calls of `script` (a list per model request),
    // then answers "done"; the re-ask without tools is answered "read it". `approve` answers each
    // approval request from the main window; `on_model` sees each model request first.
    ToolTurn run_tool_turn(std::vector<std::vector<ScriptedCall>> script, std::function<bool(const Json&)> approve,
                           std::function<void(const Json&)> on_model = {}) {
        auto mutex = std::make_shared<std::mutex>();
        auto bodies = std::make_shared<std::vector<Json>>();
        auto turn = std::make_shared<std::size_t>(0);
        server_.set_handler([=](const HttpServer::Received& received) {
            std::lock_guard lock(*mutex);
            const Json body = Json::parse(received.body);
            bodies->push_back(body);
            if (on_model) on_model(body);
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/event-stream"}};
            if (!body.contains("tools")) {
                reply.body = sse({{"content", "read it"}});
            } else if (*turn < script.size()) {
                Json calls = Json::array();
                for (std::size_t i = 0; i < script[*turn].size(); ++i)
                    calls.push_back({{"index", i},
                                     {"id", "call-" + std::to_string(*turn) + "-" + std::to_string(i)},
                                     {"type", "function"},
                                     {"function", {{"name", script[*turn][i].first}, {"arguments", script[*turn][i].second}}}});
                reply.body = sse({{"tool_calls", calls}});
                ++*turn;
            } else {
                reply.body = sse({{"content", "done"}});
            }
            return reply;
        });
        ToolTurn out;
        const auto id = ++next_id_;
        MUST(agent_->send(Json{{"id", id}, {"cmd", "agent_ask_for_chat"}, {"args", chat_args("files please")}}.dump()));
        while (out.answer.is_null()) {
            auto message = MUST(agent_->read_json(std::chrono::seconds(30)));
            if (!message.contains("event")) {
                if (message.value("id", 0ull) == id) out.answer = message;
                continue;
            }
            out.events.push_back(message);
            if (message["event"] != "agent-operation-request-event") continue;
            out.asked.push_back(message["payload"]);
            const bool approved = approve(message["payload"]);
            auto resolved = call(*main_, "agent_bridge_resolve",
                                 {{"requestId", message["payload"]["id"]},
                                  {"result", {{"type", "fsApproval"}, {"data", {{"approved", approved}}}}}});
            EXPECT_TRUE(resolved.contains("ok")) << resolved.dump();
        }
        std::lock_guard lock(*mutex);
        out.bodies = *bodies;
        return out;
    }
    // The tool results the model received in the request after the last tool calls.
    static std::vector<std::string> tool_results(const ToolTurn& turn) {
        std::vector<std::string> results;
        for (auto it = turn.bodies.rbegin(); it != turn.bodies.rend(); ++it) {
            if (!it->contains("tools")) continue;
            for (const auto& message : (*it)["messages"])
                if (message["role"] == "tool") results.push_back(message["content"]);
            break;
        }
        return results;
    }

    merivane::testing::LogCapture log_;
    db::test::TempDir dir_;
    HttpServer server_;
    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<platform::credentials::CredentialStore> store_;
    std::shared_ptr<AgentRuntime> runtime_;
    std::shared_ptr<db::DbState> db_;
    std::unique_ptr<WsClient> main_;
    std::unique_ptr<WsClient> agent_;
    std::uint64_t next_id_ = 0;
    std::vector<Json> events_;
    std::optional<std::string> previous_xdg_;
    bool engine_started_ = false;
    std::shared_ptr<browser::BrowserState> browser_;
    std::shared_ptr<commands::Installed> installed_;
};

// On a desktop of the test's own, the agent window's picker is the portal's file chooser: its
// files are the picks, announced open and then closed.
class AgentLoopbackOnDesktop : public AgentLoopback {
protected:
    void SetUp() override {
        bus_ = MUST(merivane::testing::PrivateSessionBus::start());
        portal_ = MUST(merivane::testing::FileChooserPortalPeer::start(bus_->address()));
        env::set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        start(std::nullopt);
        // The dialog as the agent's install makes it: the session bus's portal.
        auto dialog = std::make_shared<platform::shell::FileOpenDialog>();
        ASSERT_TRUE(dialog->on_desktop()) << dialog->choice();
        running_->handle().manage(dialog);
    }
    void TearDown() override {
        stop();
        env::unset("DBUS_SESSION_BUS_ADDRESS");
        portal_.reset();
        bus_.reset();
    }
    std::unique_ptr<merivane::testing::PrivateSessionBus> bus_;
    std::unique_ptr<merivane::testing::FileChooserPortalPeer> portal_;
};

} // namespace loopback_cases
} // namespace merivane::agent
