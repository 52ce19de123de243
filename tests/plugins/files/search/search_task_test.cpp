/*
 * Runs the task wrapper and the search service with a scripted worker, so what gets tested is how
 * a worker's result turns into end events, not the search itself. Both suites go through
 * kTaskOutcomes and gather events as short strings in a TaskEventLog. The first suite lets the
 * unregister callback write to that same log, which puts the unregistering in order with the
 * events. The second cannot see that callback, so it leaves the last entry out and looks at the
 * running count instead.
 */
#include "plugins/files/search/search_task.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "plugins/files/queued_spawner.hpp"
#include "plugins/files/search/commands.hpp"
#include "support/json.hpp"
#include "support/json/wire.hpp"

namespace merivane::files {
namespace {

using types::SearchEventData;

// Every event and the unregistering, in order: "<type>" or "<type>:<path or message>", each end
// event checked to carry the task's root path and query.
struct TaskEventLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::string root_path = "/shown/root";
    std::string query = "needle";

    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // The returned sink points back to this log, so the log must outlive whatever holds the sink.
    // The entry is built before add() takes the mutex, which is not recursive.
    SearchEventSink sink() {
        return [this](const SearchEventData& event) {
            auto json = Json::parse(wire::to_text(event));
            std::string entry = json["type"];
            const auto& data = json["data"];
            if (data.contains("path")) entry += ":" + data["path"].get<std::string>();
            if (data.contains("message")) entry += ":" + data["message"].get<std::string>();
            // A wrong scope is marked in the entry, not asserted here, so it surfaces as a
            // mismatch with the expected list and shows which event carried it.
            if (data["root_path"] != root_path || data["query"] != query) entry += " (wrong scope)";
            add(std::move(entry));
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so a later take() shows just what came after this one.
        return std::exchange(entries, {});
    }
};

// What the scripted worker does: its own hit, then maybe a cancel, then its answer.
struct TaskOutcome {
    const char* name;
    bool cancel_before_return;
    bool succeed;
    std::vector<std::string> log;
};

void PrintTo(const TaskOutcome& c, std::ostream* os) { *os << c.name; }

Result<> scripted_search(const FileSearchRequest& request, const TaskOutcome& outcome) {
    request.on_event(SearchEventData(std::in_place_index<SearchEventData::Filename>,
                                     types::SearchNameMatch{"/r/hit", std::nullopt, request.root_path, request.query}));
    // The flag is shared through the request, so the task finds it set once the worker returns.
    if (outcome.cancel_before_return) request.cancel->store(true);
    if (outcome.succeed) return {};
    return fail(Error::wrap("disk gone", Error("EIO")));
}

// Each log must end in "unregister": the service suite cuts off the last entry without looking at
// it.
const TaskOutcome kTaskOutcomes[] = {
    {"success", false, true, {"filename:/r/hit", "finished", "unregister"}},
    // The flag only chooses between cancelled and error: a late cancel leaves finished.
    {"success_cancelled_late", true, true, {"filename:/r/hit", "finished", "unregister"}},
    {"failure", false, false, {"filename:/r/hit", "error:disk gone: EIO", "finished", "unregister"}},
    {"failure_after_cancel", true, false, {"filename:/r/hit", "cancelled", "unregister"}},
};

class FileSearchTaskTest : public ::testing::TestWithParam<TaskOutcome> {
protected:
    TaskEventLog log;
    FileSearchRequest request() {
        // The folder to walk ("/r") and the root to report ("/shown/root") differ, so an event
        // naming the former would be logged as wrong scope.
        return {"/r", log.query, true, true, std::nullopt, log.sink(), log.root_path, {},
                std::make_shared<std::atomic<bool>>(false)};
    }
};

TEST_P(FileSearchTaskTest, ReportsTheEndOnceThenUnregisters) {
    const auto& outcome = GetParam();
    int runs = 0;
    run_file_search_task(
        [&](const FileSearchRequest& r) {
            ++runs;
            EXPECT_TRUE(r.scan_contents && r.index_directories);
            return scripted_search(r, outcome);
        },
        request(), [&] { log.add("unregister"); });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.take(), outcome.log);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FileSearchTaskTest, ::testing::ValuesIn(kTaskOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });


class FileSearchTaskServiceTest : public ::testing::TestWithParam<TaskOutcome> {
protected:
    TaskEventLog log;
    testing::QueuedSpawner spawn;
    // Declared last: it is built from the spawner and the log's sink, and is destroyed before
    // them.
    FileSearchService service{spawn.spawner(), log.sink(),
                              [this](const FileSearchRequest& r) { return scripted_search(r, GetParam()); }};
};

TEST_P(FileSearchTaskServiceTest, KeyIsFreeAgainAfterTheTask) {
    service.start(log.root_path, log.query, std::nullopt, {});
    EXPECT_EQ(service.running(), 1u);
    spawn.run_all();
    EXPECT_EQ(service.running(), 0u);
    auto first = log.take();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "started");
    // Drops "started" in front and "unregister" at the end; for "failure" the hit, the error and
    // "finished" remain.
    EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.end()),
              std::vector<std::string>(GetParam().log.begin(), GetParam().log.end() - 1));

    // The same root and query start again, not refused as still running.
    service.start(log.root_path, log.query, std::nullopt, {});
    EXPECT_EQ(log.take(), std::vector<std::string>{"started"});
    EXPECT_EQ(service.running(), 1u);
    spawn.run_all();
    EXPECT_EQ(service.running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FileSearchTaskServiceTest, ::testing::ValuesIn(kTaskOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::files
