// The floor of one connection grouping queued writes as the database worker does, on bare libpq:
// callers queue their writes and wait; one thread takes what is queued (at most 32 at a time),
// sends BEGIN, each write's own statements in a savepoint of its own and one COMMIT in one
// pipeline, then answers each caller. A write taken alone is written as the worker writes a lone
// one: BEGIN, its statements and COMMIT, no savepoint. With one caller it is the floor of a single
// write handed to the connection's own thread and answered from there, as every write of the
// program is. None of the program's code is involved.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_libpq.hpp"

namespace merivane::db::bench {

class GroupingFloor {
public:
    using Statements = std::vector<std::pair<const char*, std::vector<std::string>>>;
    static constexpr std::size_t kGroupLimit = 32;

    // `write` gives one write's statements (fresh values each call); `session` sets the connection
    // up before the first write.
    GroupingFloor(const PgEndpoint& endpoint, std::function<Statements()> write, const std::vector<std::string>& session = {})
        : conn_(endpoint), write_(std::move(write)) {
        for (const auto& statement : session) conn_.exec(statement.c_str());
        for (std::size_t i = 0; i < kGroupLimit; ++i) {
            savepoints_.push_back("SAVEPOINT bench_write_" + std::to_string(i));
            releases_.push_back("RELEASE SAVEPOINT bench_write_" + std::to_string(i));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~GroupingFloor() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        queued_.notify_one();
        thread_.join();
    }
    GroupingFloor(const GroupingFloor&) = delete;
    GroupingFloor& operator=(const GroupingFloor&) = delete;

    // One write: queued, written with those queued beside it, answered once its COMMIT is back.
    void write() {
        Waiter me;
        std::unique_lock lock(mutex_);
        queue_.push_back(&me);
        queued_.notify_one();
        me.answered.wait(lock, [&] { return me.done; });
    }
    // The server process serving the floor's connection.
    int backend_pid() const { return conn_.backend_pid(); }
    // Writes a group held, on average, so far.
    double mean_group() const {
        std::lock_guard lock(mutex_);
        return groups_ ? static_cast<double>(writes_) / static_cast<double>(groups_) : 0.0;
    }

private:
    struct Waiter {
        std::condition_variable answered;
        bool done = false;
    };

    void run() {
        for (;;) {
            std::vector<Waiter*> group;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                const std::size_t n = std::min(queue_.size(), kGroupLimit);
                group.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
            }
            Statements all{{"BEGIN", {}}};
            const bool alone = group.size() == 1;
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (!alone) all.push_back({savepoints_[i].c_str(), {}});
                for (auto& statement : write_()) all.push_back(std::move(statement));
                if (!alone) all.push_back({releases_[i].c_str(), {}});
            }
            all.push_back({"COMMIT", {}});
            conn_.pipelined(all);
            std::lock_guard lock(mutex_);
            ++groups_;
            writes_ += static_cast<long>(group.size());
            for (Waiter* waiter : group) {
                waiter->done = true;
                waiter->answered.notify_one();
            }
        }
    }

    RawPq conn_;
    std::function<Statements()> write_;
    std::vector<std::string> savepoints_, releases_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<Waiter*> queue_;
    bool stop_ = false;
    long groups_ = 0, writes_ = 0;
    std::thread thread_;
};

} // namespace merivane::db::bench
