#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/url/url.hpp"
#include "support/env.hpp"
#include "support/json.hpp"
#include "testing/http_server.hpp"

namespace merivane::db::test {

// A scripted sync backend over HTTPS (its own CA, handed to the client through SSL_CERT_FILE):
// shapes below "<base>/api/sync/shapes/<name>". Each shape answers its scripted replies in turn,
// then an empty up-to-date page; every answer carries a handle and an offset, a schema when not
// live and a cursor when live, as the protocol has them.
class SyncPeer {
public:
    struct Seen {
        std::string shape; // the shape name, e.g. "canvas-note"
        std::map<std::string, std::string> query;
        std::string authorization;
    };

    SyncPeer() : server_(testing::HttpServer::https()) {
        env::set("SSL_CERT_FILE", server_->ca_file());
        server_->set_handler([this](const testing::HttpServer::Received& r) { return answer(r); });
    }
    ~SyncPeer() { env::unset("SSL_CERT_FILE"); }

    std::string api_url() const { return server_->base_url() + "/api"; }

    // The next answer of `shape`: rows (JSON messages) or a whole reply.
    void script(const std::string& shape, testing::HttpServer::Reply reply) {
        std::lock_guard lock(mutex_);
        scripted_[shape].push_back(std::move(reply));
    }
    void rows(const std::string& shape, Json messages, bool up_to_date = true) {
        testing::HttpServer::Reply reply;
        reply.body = messages.dump();
        reply.headers = {{"content-type", "application/json"}};
        if (up_to_date) reply.headers.emplace_back("electric-up-to-date", "true");
        script(shape, std::move(reply));
    }
    // Takes the requests it answers (the write endpoint) before the shapes see them.
    using Other = std::function<std::optional<testing::HttpServer::Reply>(const testing::HttpServer::Received&)>;
    void set_other(Other other) {
        std::lock_guard lock(mutex_);
        other_ = std::move(other);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    testing::HttpServer::Reply answer(const testing::HttpServer::Received& r) {
        if (auto other = [&] { std::lock_guard lock(mutex_); return other_; }(); other)
            if (auto reply = other(r)) return std::move(*reply);
        const std::string prefix = "/api/sync/shapes/";
        const auto question = r.target.find('?');
        const std::string path = r.target.substr(0, question);
        Seen seen;
        if (path.starts_with(prefix)) seen.shape = path.substr(prefix.size());
        if (question != std::string::npos) {
            std::string_view rest = std::string_view(r.target).substr(question + 1);
            while (!rest.empty()) {
                const auto amp = rest.find('&');
                const auto pair = rest.substr(0, amp);
                const auto eq = pair.find('=');
                seen.query[url::percent_decode(pair.substr(0, eq))] =
                    eq == std::string_view::npos ? "" : url::percent_decode(pair.substr(eq + 1));
                if (amp == std::string_view::npos) break;
                rest.remove_prefix(amp + 1);
            }
        }
        if (auto it = r.headers.find("authorization"); it != r.headers.end()) seen.authorization = it->second;

        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        if (seen.shape.empty()) return {404, {}, "{}"};
        testing::HttpServer::Reply reply{200, {{"content-type", "application/json"}, {"electric-up-to-date", "true"}}, "[]"};
        if (auto& queue = scripted_[seen.shape]; !queue.empty()) {
            reply = std::move(queue.front());
            queue.pop_front();
        }
        const bool live = seen.query.contains("live");
        const int next = ++offsets_[seen.shape];
        reply.headers.emplace_back("electric-handle", "handle-" + seen.shape);
        reply.headers.emplace_back("electric-offset", std::to_string(next) + "_0");
        if (live) reply.headers.emplace_back("electric-cursor", "cursor-" + std::to_string(next));
        else reply.headers.emplace_back("electric-schema", "{}");
        return reply;
    }

    std::unique_ptr<testing::HttpServer> server_;
    std::mutex mutex_;
    std::map<std::string, std::deque<testing::HttpServer::Reply>> scripted_;
    std::map<std::string, int> offsets_;
    std::vector<Seen> seen_;
    Other other_;
};

} // namespace merivane::db::test
