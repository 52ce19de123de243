#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

namespace merivane::analytics::testing {

// A local stand-in for the product-analytics collector: accepts "POST /batch/" and records
// every request. It can answer the first requests with a failure status, or hold every answer
// until released (a collector that does not respond).
class CollectorPeer {
public:
    CollectorPeer()
        : server_([this](const merivane::testing::HttpServer::Received& r) { return answer(r); }) {}
    ~CollectorPeer() { release(); }

    std::string host() const { return server_.base_url(); }
    std::vector<merivane::testing::HttpServer::Received> requests() const { return server_.received(); }

    // The events of every accepted batch, in arrival order.
    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& r : server_.received()) {
            auto body = Json::parse(r.body, nullptr, false);
            if (r.target != "/batch/" || body.is_discarded() || !body.contains("batch")) continue;
            for (auto& e : body["batch"]) out.push_back(e);
        }
        return out;
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events()) names.push_back(e["event"].get<std::string>());
        return names;
    }
    bool wait_for_events(std::size_t count) const {
        return merivane::testing::poll_until([&] { return events().size() >= count; });
    }

    void fail_first(int requests, int status) {
        std::lock_guard lock(mutex_);
        failures_ = requests;
        failure_status_ = status;
    }
    void hold_answers() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }

private:
    merivane::testing::HttpServer::Reply answer(const merivane::testing::HttpServer::Received&) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !holding_; });
        if (failures_ > 0) {
            --failures_;
            return {failure_status_, {}, "{}"};
        }
        return {200, {{"Content-Type", "application/json"}}, R"({"status":1})"};
    }

    std::mutex mutex_;
    std::condition_variable released_;
    int failures_ = 0;
    int failure_status_ = 500;
    bool holding_ = false;
    merivane::testing::HttpServer server_;
};

} // namespace merivane::analytics::testing
