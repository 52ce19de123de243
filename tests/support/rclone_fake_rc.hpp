#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/http_server.hpp"
#include "support/base64.hpp"

// A stand-in for an rclone daemon's remote control, for what the real one cannot be made to say
// (401, 503, a wrong pid, a foreign executeId, another version). It checks Basic authentication
// for the user "merivane" and the password it was given (401 otherwise; an empty password accepts
// any, for daemons whose password only the program knows), answers each endpoint
// with the reply scripted for it (404 when none) and records every request it got.
// Header-only: the shared support tests glob their folder's sources.
namespace merivane::testing {

class FakeRcServer {
public:
    struct Call {
        std::string endpoint;               // "job/status"
        std::string body;                   // as sent
        std::map<std::string, std::string> headers;
    };
    using Reply = HttpServer::Reply;
    // Gets the request body parsed (null when empty) and the number of earlier calls of the endpoint.
    using Script = std::function<Reply(const nlohmann::json& body, int earlier_calls)>;

    explicit FakeRcServer(std::string password) : password_(std::move(password)) {
        server_.set_handler([this](const HttpServer::Received& request) { return answer(request); });
    }

    unsigned short port() const { return server_.port(); }

    void on(const std::string& endpoint, Script script) {
        std::lock_guard lock(mutex_);
        scripts_[endpoint] = std::move(script);
    }
    // Always the same JSON answer with status 200.
    void on_json(const std::string& endpoint, nlohmann::json value) {
        on(endpoint, [value](const nlohmann::json&, int) { return json_reply(value); });
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> calls_of(const std::string& endpoint) const {
        std::vector<Call> out;
        for (auto& call : calls())
            if (call.endpoint == endpoint) out.push_back(call);
        return out;
    }

    static Reply json_reply(const nlohmann::json& value, int status = 200) {
        Reply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = value.dump();
        return reply;
    }
    static Reply text_reply(std::string body, int status = 200) {
        Reply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", "application/json"}};
        reply.body = std::move(body);
        return reply;
    }

private:
    Reply answer(const HttpServer::Received& request) {
        const std::string endpoint = request.target.size() > 1 ? request.target.substr(1) : "";
        Script script;
        int earlier = 0;
        {
            std::lock_guard lock(mutex_);
            for (const auto& call : calls_)
                if (call.endpoint == endpoint) ++earlier;
            calls_.push_back({endpoint, request.body, request.headers});
            if (auto it = scripts_.find(endpoint); it != scripts_.end()) script = it->second;
        }
        auto auth = request.headers.find("authorization");
        const bool accepted = auth != request.headers.end() &&
                              (password_.empty() ? auth->second.starts_with("Basic " + base64::encode("merivane:"))
                                                 : auth->second == "Basic " + base64::encode("merivane:" + password_));
        if (!accepted)
            return text_reply("{\"error\":\"unauthorized\"}", 401);
        if (!script) return text_reply("{}", 404);
        const auto body = request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body, nullptr, false);
        return script(body, earlier);
    }

    std::string password_;
    HttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::vector<Call> calls_;
};

} // namespace merivane::testing
