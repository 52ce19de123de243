#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::analytics {

// One event in the collector's form. `properties` already holds the common properties; the
// collector adds none of its own.
struct PreparedEvent {
    std::string event;
    std::string distinct_id;
    Json properties = Json::object();
    // When the event was prepared; sent as RFC 3339 UTC text beside an id of its own that the
    // sender makes (a retried batch carries the same ids), off the capturing thread.
    std::chrono::system_clock::time_point captured_at = std::chrono::system_clock::now();
};

struct CollectorOptions {
    std::string api_key;
    std::string host;  // base URL without a trailing "/"
    std::chrono::milliseconds request_timeout{3000};
    std::chrono::milliseconds shutdown_timeout{2000};
    std::size_t max_batch = 100;
    std::size_t max_queue = 10000;  // further events are dropped until the sender catches up
};

// The product-analytics client: capture only queues; one sender thread ("analytics-sender")
// posts batches to "{host}/batch/" as {"api_key", "batch": [...]}, each request bounded by the
// request timeout and retried once. Delivery failures stay inside. The key is never logged.
// Thread-safe.
class Collector {
public:
    // Refuses a host that is not an http or https URL, and an empty key.
    static Result<std::unique_ptr<Collector>> create(CollectorOptions options);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Queues the event and returns at once; dropped when the queue is full or after shutdown.
    void capture(PreparedEvent event);
    // Delivers what is queued for at most the shutdown timeout and drops the rest. A request
    // still out at the deadline is left to end on its own time-out, and the destructor joins the
    // sender then. Later captures are dropped. Idempotent.
    void shutdown();

private:
    struct Sender;
    explicit Collector(std::shared_ptr<Sender> sender);

    std::shared_ptr<Sender> sender_;
    std::mutex join_mutex_;  // the exit thread and the owner's destructor may both shut down
    std::thread thread_;
};

} // namespace merivane::analytics
