#include "sync_fixture.hpp"

#include <condition_variable>
#include <thread>

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "sync_peer.hpp"

namespace merivane::db::test {
namespace {

// A peer that sends its headers and then nothing: the client's total time-out (one second here,
// 35 in the program) ends the fetch as retryable, while the worker goes on answering.
class StalledPeerTest : public SyncDbTest {
protected:
    void adjust(DbStateConfig& c) override {
        c.build_sync_client = [](std::chrono::seconds) { return build_sync_http_client(std::chrono::seconds(1)); };
    }
    void TearDown() override {
        release();
        SyncDbTest::TearDown();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    SyncPeer peer_;
    framework::BlockingPool pool_{"stalled-fetch-test", 0, 4};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

TEST_F(StalledPeerTest, StalledFetchIsRetryableAndTheWorkerKeepsAnswering) {
    testing::HttpServer::Reply stalled{200, {{"content-type", "application/json"}}, ""};
    stalled.declared_length = 100;
    stalled.stream = [this](const std::function<bool(std::string_view)>&) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return released_; });
    };
    peer_.script("cef-profile", stalled);

    auto env = peer_tick_environment(peer_.api_url(), "stalled-peer-token", pool_);
    const auto generation = state_->with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        return s.generation;
    });

    std::optional<Result<DbSyncTickOutput>> output;
    std::thread tick([&] { output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env, generation); });
    ASSERT_TRUE(wait_for([&] { return !peer_.seen().empty(); }));
    // The worker is not held by the fetch.
    EXPECT_EQ(one("SELECT 41 + 1 AS answer")["answer"], 42);
    tick.join();
    release();
    ASSERT_TRUE(output && *output);
    EXPECT_EQ((*output)->status, DbSyncTickStatus::RetryableFailure);
    EXPECT_EQ((*output)->next_delay_ms, 30000u);
}

} // namespace
} // namespace merivane::db::test
