/*
 * Queues prepared events and posts them in batches from one background thread. Capture only
 * appends and wakes that thread, which takes a batch under the lock, then builds and sends it with
 * the lock released. Shutdown sets a flag and a deadline that both the loop and the request
 * time-outs follow, then waits for the thread to report that it is done. The mutex in Sender
 * guards the queue, both flags and the deadline; the options are constant and read without it.
 */
#include "analytics/collector.hpp"

#include <pthread.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "support/http/http.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::analytics {

namespace {

constexpr std::string_view kBatchPath = "/batch/";

// "2026-01-02T03:04:05.678Z": UTC, whatever the machine's time zone.
std::string rfc3339(std::chrono::system_clock::time_point at) {
    // 1767323045678 ms splits into 1767323045 whole seconds for the calendar fields and a
    // remainder of 678 for the fraction.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
}

// No response, a server error or 429 (too many requests) may pass on a second try; another 4xx
// would be refused again.
bool worth_retrying(const http::HttpResult<http::Response>& r) { return !r || r->status >= 500 || r->status == 429; }

} // namespace

// The queue and the sending loop, shared by the collector and its thread.
struct Collector::Sender {
    explicit Sender(CollectorOptions o) : options(std::move(o)) {}

    void run();
    // One batch; false when it was not accepted.
    bool deliver(const std::string& body);
    // `limit`, cut to what is left of the shutdown deadline once shutdown has begun.
    std::chrono::milliseconds time_left(std::chrono::milliseconds limit);

    const CollectorOptions options;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<PreparedEvent> queue;
    bool stopping = false;
    // Set once run has returned, so a join after seeing it waits only for the thread's last few
    // steps.
    bool done = false;
    // Has a meaning only while stopping is true; both are written under the mutex.
    std::chrono::steady_clock::time_point deadline{};
};

Result<std::unique_ptr<Collector>> Collector::create(CollectorOptions options) {
    // Only the prefix is compared, and in lower case: a scheme written in capitals is refused.
    if (!options.host.starts_with("http://") && !options.host.starts_with("https://"))
        return fail("host must be an http or https URL");
    if (options.api_key.empty()) return fail("project key is empty");
    return std::unique_ptr<Collector>(new Collector(std::make_shared<Sender>(std::move(options))));
}

Collector::Collector(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {
    // The thread holds its own reference to the Sender.
    thread_ = std::thread([sender = sender_] {
        pthread_setname_np(pthread_self(), "analytics-sender");
        sender->run();
        {
            std::lock_guard lock(sender->mutex);
            sender->done = true;
        }
        sender->finished.notify_all();
    });
}

Collector::~Collector() {
    shutdown();
    // A request still out at the deadline ends within its own time-out.
    std::lock_guard joining(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void Collector::capture(PreparedEvent event) {
    {
        std::lock_guard lock(sender_->mutex);
        // Events already taken into a batch no longer count towards max_queue.
        if (sender_->stopping || sender_->queue.size() >= sender_->options.max_queue) return;
        sender_->queue.push_back(std::move(event));
    }
    sender_->wake.notify_one();
}

void Collector::shutdown() {
    std::unique_lock lock(sender_->mutex);
    // Only the first call sets the deadline; a later one, such as the destructor's, waits for the
    // same moment and does not extend it.
    if (!sender_->stopping) {
        sender_->stopping = true;
        sender_->deadline = std::chrono::steady_clock::now() + sender_->options.shutdown_timeout;
    }
    sender_->wake.notify_one();
    bool done = sender_->finished.wait_until(lock, sender_->deadline, [&] { return sender_->done; });
    lock.unlock();
    // Two callers could both find the thread joinable, and joining twice is an error, so the check
    // and the join share one lock. The queue's mutex is released first because the thread still
    // needs it to finish.
    std::lock_guard joining(join_mutex_);
    if (done && thread_.joinable()) thread_.join();
}

void Collector::Sender::run() {
    for (;;) {
        std::vector<PreparedEvent> taken;
        Json batch = Json::array();
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            // Stopping alone does not end the loop: events left before the deadline still go out
            // batch by batch, and those left after it are discarded.
            if (stopping && (queue.empty() || std::chrono::steady_clock::now() >= deadline)) {
                queue.clear();
                return;
            }
            // With max_batch at 100, 250 waiting events go out as 100, 100 and 50.
            while (!queue.empty() && taken.size() < options.max_batch) {
                taken.push_back(std::move(queue.front()));
                queue.pop_front();
            }
        }
        for (auto& e : taken)
            batch.push_back(Json{{"event", std::move(e.event)},
                                 {"distinct_id", std::move(e.distinct_id)},
                                 {"properties", std::move(e.properties)},
                                 {"timestamp", rfc3339(e.captured_at)},
                                 {"uuid", random::uuid_v4()}});
        Json body{{"api_key", options.api_key}, {"batch", std::move(batch)}};
        // Texts from the pages may hold bytes that are not UTF-8; they must not stop the sender.
        if (!deliver(body.dump(-1, ' ', false, Json::error_handler_t::replace)))
            log::debug("[analytics] a batch of events was not delivered");
    }
}

bool Collector::Sender::deliver(const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.url = options.host + std::string(kBatchPath);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    // The second attempt follows at once: 503 then 200 is delivered, 503 twice is not, and 400
    // ends after one request. A batch that fails is not queued again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto timeout = time_left(options.request_timeout);
        if (timeout <= std::chrono::milliseconds::zero()) return false;
        request.timeout = timeout;
        request.connect_timeout = timeout;
        auto response = http::send(request);
        if (!worth_retrying(response)) return response->status < 400;
    }
    return false;
}

// Takes the mutex, so it must be called without holding it. With a limit of 3000 ms and 500 ms
// left it returns 500; past the deadline it returns zero or less, and deliver stops.
std::chrono::milliseconds Collector::Sender::time_left(std::chrono::milliseconds limit) {
    // A shutdown that begins while a batch is out bounds the rest of the delivery.
    std::lock_guard lock(mutex);
    if (!stopping) return limit;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::min(limit, left);
}

} // namespace merivane::analytics
